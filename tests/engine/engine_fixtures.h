/*
 * Gives the mapping tests and the command-line tests one shared item to check against. Saved
 * answers are found below FENLIO_SOURCE_DIR, so the tests do not depend on the working directory.
 * The record and the two rows are views of the same answer at different stages: the mapping tests
 * compare the record field by field, the command tests compare the rows byte for byte after
 * conversion to GBK. A change to the saved answer has to be carried into all three.
 */
#pragma once
// Shared by the engine tests: the saved answers under fixtures/ and what the
// item they describe becomes.
#include <string>

#include "base/filesys.h"
#include "engine/item_record.h"

namespace fenlio::testing {

inline std::string fixturePath(const std::string& name) {
  return std::string(FENLIO_SOURCE_DIR) + "/tests/engine/fixtures/" + name;
}

// A file that cannot be read gives the same empty string as an empty file, so a test should assert
// that the body is not empty before it maps it.
inline std::string fixture(const std::string& name) { return files::readAll(fixturePath(name)).value_or(""); }

constexpr const char* kItemId = "123456789";
// The same host is written out in the link that ends kGbkItemRow4 and in the deploy.ini of the
// command tests; the three have to agree.
constexpr const char* kMallHost = "detail.example.test";

// fixtures/item_gbk.xml mapped under layout 4 without price or stock
// settings, with the list row's id kItemId.
inline engine::ItemRecord gbkItemLayout4() {
  engine::ItemRecord r;
  r.title = "春装 新款 连衣裙 修身&lt;韩版&gt; ";
  r.cid = "50010850";
  r.seller_cids = ",123,456,";
  r.location_state = "浙江";
  r.location_city = "杭州";
  r.price = "35.00";
  r.num = "120";
  r.valid_thru = "14";
  r.freight_payer = "2";
  r.post_fee = "5.00";
  r.ems_fee = "20.00";
  r.express_fee = "10.00";
  r.has_warranty = "1";
  r.list_time = "2013-01-01 10:00:00";
  // The quotation marks inside are already doubled, so a row can put this text between one outer
  // pair as it stands.
  r.desc = "<p>好看，舒服<img src=\"\"http://img01.example/a.jpg\"\"></p>第二行 “引”";
  r.props = "20000:3275069;1627207:28341;";
  r.modified = "2013-02-01 11:00:00";
  r.approve_status = "200";
  r.picture = "";
  // Two entries of price:quantity:outer id:properties, then a closing ";". The properties contain
  // ";" themselves, so the first entry runs up to "20509:28314;". The second has no outer id,
  // hence "0::1627207".
  r.skus = "35.00:10:A1:1627207:28341;20509:28314;36.50:0::1627207:28341;20509:28315;;";
  r.input_pids = "20000";
  r.input_str = "品牌";
  r.outer_id = "X-9";
  // The row for layout 4 ends this field with ";;", the row for layout 5 with the single ";" held
  // here.
  r.property_alias = "1627207:28341:大红;";
  r.num_iid = kItemId;
  r.food_security =
      "contact:张三，李四;design_code:;factory:;factory_site:;food_additive:;mix:;period:365;plan_storage:;"
      "prd_license_no:;product_date_end:;product_date_start:;stock_date_end:;stock_date_start:;supplier:;";
  r.features = "mall_v:1";
  r.item_size = "bulk:0.5";
  r.item_weight = "1.2";
  return r;
}

// Its package rows, with kMallHost as the mall's item-page host.
constexpr const char* kGbkItemRow4 =
    "\"春装 新款 连衣裙 修身&lt;韩版&gt; \",50010850,\",123,456,\",0,\"浙江\",\"杭州\",\"1\",35.00,0,120,14,2,"
    "5.00,20.00,10.00,,,0,1,1,0,1,\"2013-01-01 10:00:00\",,"
    "\"<p>好看，舒服<img src=\"\"http://img01.example/a.jpg\"\"></p>第二行 “引”\",,"
    "\"20000:3275069;1627207:28341;\",,,0,0,\"2013-02-01 11:00:00\",200,,0,\"\",\"\","
    "\"35.00:10:A1:1627207:28341;20509:28314;36.50:0::1627207:28341;20509:28315;;\",\"20000\",\"品牌\",\"X-9\","
    "\"1627207:28341:大红;;\",0,\"123456789\",123456789,\"http://detail.example.test/item.htm?id=123456789&\"\r\n";

// Under layout 5 the same item pays its freight with the code "1".
constexpr const char* kGbkItemRow5 =
    "\"春装 新款 连衣裙 修身&lt;韩版&gt; \",50010850,\",123,456,\",1,\"浙江\",\"杭州\",1,35.00,0,120,14,1,"
    "5.00,20.00,10.00,0,1,1,0,\"2013-01-01 10:00:00\","
    "\"<p>好看，舒服<img src=\"\"http://img01.example/a.jpg\"\"></p>第二行 “引”\","
    "\"20000:3275069;1627207:28341;\",0,0,\"2013-02-01 11:00:00\",200,,0,\"\",\"\","
    "\"35.00:10:A1:1627207:28341;20509:28314;36.50:0::1627207:28341;20509:28315;;\",\"20000\",\"品牌\",\"X-9\","
    "\"1627207:28341:大红;\",0,123456789,0,2,,1,0,0,"
    "contact:张三，李四;design_code:;factory:;factory_site:;food_additive:;mix:;period:365;plan_storage:;"
    "prd_license_no:;product_date_end:;product_date_start:;stock_date_end:;stock_date_start:;supplier:;,"
    "\"mall_v:1\",bulk:0.5,1.2,\"\"\r\n";

}  // namespace fenlio::testing
