#include "engine/data_package.h"

#include "base/filesys.h"
#include "base/text.h"

namespace fenlio::engine {
namespace {

// Every value but 4 means layout 5, so a caller's 0 becomes 5. A normalized layout is therefore
// never 0, which leaves 0 free in rowLayout_ to mean that no row has been added yet.
int normalLayout(int layout) { return layout == 4 ? 4 : 5; }

// Assembles one row. Quoted columns double their quotation marks so that a
// mark, a comma or a line break inside a value reads back as part of it.
class RowWriter {
 public:
  // The row is taken in one piece: the description can be tens of
  // megabytes, and a growing row would need its old and new buffer at once.
  explicit RowWriter(const ItemRecord& r) { row_.reserve(r.desc.size() + r.picture.size() + r.skus.size() + 4096); }
  // An unquoted column keeps the plain bytes unless its value would split or
  // shift the row; then it is quoted like the others.
  RowWriter& plain(std::string_view value) {
    if (value.find_first_of(",\"\r\n") != std::string_view::npos) return quoted(value);
    separate();
    row_.append(value);
    return *this;
  }
  RowWriter& quoted(std::string_view value) {
    separate();
    row_ += '"';
    row_ += text::replaceAll(value, "\"", "\"\"");
    row_ += '"';
    return *this;
  }
  // A value whose quotation marks are doubled already (the description).
  RowWriter& quotedAsIs(std::string_view value) {
    separate();
    row_ += '"';
    row_.append(value);
    row_ += '"';
    return *this;
  }
  std::string finish() {
    row_ += "\r\n";
    return std::move(row_);
  }

 private:
  void separate() {
    // A flag rather than a test for an empty row_: after plain("") the row is still empty, yet the
    // next column needs its comma, as in ",a".
    if (!first_) row_ += ',';
    first_ = false;
  }
  std::string row_;
  bool first_ = true;
};

std::string layout4Row(const ItemRecord& r, const std::string& host) {
  RowWriter w(r);
  w.quoted(r.title).plain(r.cid).quoted(r.seller_cids).plain("0");
  w.quoted(r.location_state).quoted(r.location_city).quoted("1").plain(r.price);
  w.plain("0").plain(r.num).plain(r.valid_thru).plain(r.freight_payer);
  w.plain(r.post_fee).plain(r.ems_fee).plain(r.express_fee).plain("").plain("");
  w.plain("0").plain(r.has_warranty).plain("1").plain("0").plain("1");
  w.quoted(r.list_time).plain("").quotedAsIs(r.desc).plain("").quoted(r.props);
  w.plain("").plain("").plain("0").plain("0").quoted(r.modified);
  w.plain(r.approve_status).plain("").plain("0").quoted(r.picture).quoted("");
  w.quoted(r.skus).quoted(r.input_pids).quoted(r.input_str).quoted(r.outer_id);
  w.quoted(r.property_alias + ";").plain("0").quoted(r.num_iid).plain(r.num_iid);
  w.quoted("http://" + host + "/item.htm?id=" + r.num_iid + "&");
  return w.finish();
}

std::string layout5Row(const ItemRecord& r) {
  RowWriter w(r);
  w.quoted(r.title).plain(r.cid).quoted(r.seller_cids).plain("1");
  w.quoted(r.location_state).quoted(r.location_city).plain("1").plain(r.price);
  w.plain("0").plain(r.num).plain(r.valid_thru).plain(r.freight_payer);
  w.plain(r.post_fee).plain(r.ems_fee).plain(r.express_fee).plain("0");
  w.plain(r.has_warranty).plain("1").plain("0").quoted(r.list_time);
  w.quotedAsIs(r.desc).quoted(r.props).plain("0").plain("0").quoted(r.modified);
  w.plain(r.approve_status).plain("").plain("0").quoted(r.picture).quoted("");
  w.quoted(r.skus).quoted(r.input_pids).quoted(r.input_str).quoted(r.outer_id);
  w.quoted(r.property_alias).plain("0").plain(r.num_iid).plain("0").plain("2");
  w.plain("").plain("1").plain("0").plain("0").plain(r.food_security);
  w.quoted(r.features).plain(r.item_size).plain(r.item_weight).quoted("");
  return w.finish();
}

std::string finishedLine(int workerIndex, int rowNumber, int total) {
  return " 线程：" + std::to_string(workerIndex) + " 第：" + std::to_string(rowNumber) + "/" + std::to_string(total) +
         " 个宝贝 下载完成！";
}

}  // namespace

DataPackage::DataPackage(std::string mallItemHost) : mallItemHost_(std::move(mallItemHost)) {}

void DataPackage::setMallItemHost(std::string host) {
  std::lock_guard lock(mutex_);
  mallItemHost_ = std::move(host);
}

void DataPackage::reset() {
  std::lock_guard lock(mutex_);
  body_.clear();
  rowCount_ = 0;
  failureCount_ = 0;
  bannedCount_ = 0;
  leftOut_ = 0;
  bannedIds_.clear();
  rowLayout_ = 0;
  losses_.clear();
}

bool DataPackage::appendRecord(ItemRecord record, int layout, std::string* rowBytes, std::string* lost) {
  if (record.title.empty()) return false;
  layout = normalLayout(layout);
  std::string host;
  {
    std::lock_guard lock(mutex_);
    host = mallItemHost_;
  }
  // Built and converted outside the lock; only the append is shared.
  std::string lostHere;
  std::string utf8 = buildRow(record, layout, host);
  const std::string itemId = record.num_iid;
  // Neither the record nor the UTF-8 row is held beside the GBK one.
  record = ItemRecord();
  std::string row = text::utf8ToGbk(utf8, &lostHere);
  std::string().swap(utf8);
  lostHere = text::repairUtf8(lostHere);
  if (!appendBuiltRow(row, lostHere, itemId, layout)) return false;
  if (rowBytes != nullptr) *rowBytes = std::move(row);
  if (lost != nullptr) *lost = std::move(lostHere);
  return true;
}

bool DataPackage::appendBuiltRow(const std::string& rowBytes, const std::string& lost, const std::string& itemId,
                                 int layout) {
  layout = normalLayout(layout);
  std::lock_guard lock(mutex_);
  // The first row fixes the layout. Test, assignment and append happen under one lock, so two
  // workers starting with different layouts cannot both succeed.
  if (rowLayout_ != 0 && rowLayout_ != layout) return false;
  rowLayout_ = layout;
  body_ += rowBytes;
  ++rowCount_;
  if (!lost.empty()) losses_.push_back({itemId, lost});
  return true;
}

int DataPackage::rowCount() const {
  std::lock_guard lock(mutex_);
  return rowCount_;
}

void DataPackage::countBanned(const std::string& itemId) {
  std::lock_guard lock(mutex_);
  ++bannedCount_;
  bannedIds_.push_back(itemId);
}

std::vector<std::string> DataPackage::bannedIds() const {
  std::lock_guard lock(mutex_);
  return bannedIds_;
}

int DataPackage::bannedCount() const {
  std::lock_guard lock(mutex_);
  return bannedCount_;
}

void DataPackage::setLeftOut(int rows) {
  std::lock_guard lock(mutex_);
  leftOut_ = rows;
}

int DataPackage::failureCount() const {
  std::lock_guard lock(mutex_);
  return failureCount_;
}

std::string DataPackage::header(int layout) {
  if (normalLayout(layout) == 4) {
    return "宝贝名称,宝贝类目,店铺类目,新旧程度,省,城市,出售方式,宝贝价格,加价幅度,宝贝数量,有效期,运费承担,平邮,EMS,"
           "快递,"
           "付款方式,支付宝,发票,保修,自动重发,放入仓库,橱窗推荐,开始时间,心情故事,宝贝描述,宝贝图片,宝贝属性,团购价,"
           "最小团购件数,邮费模版ID,会员打折,修改时间,上传状态,图片状态,返点比例,新图片,视频,销售属性组合,用户输入ID串,"
           "用户输入名-值对,商家编码,销售属性别名,代充类型,宝贝编号,数字ID,宝贝链接 \r\n";
  }
  // The first line is the version text followed by 47 commas, which gives it the same 48 columns
  // as the two lines of names below it.
  return "version 1.00" + std::string(47, ',') +
         "\r\n"
         "title,cid,seller_cids,stuff_status,location_state,location_city,item_type,price,auction_increment,num,"
         "valid_thru,freight_payer,post_fee,ems_fee,express_fee,has_invoice,has_warranty,approve_status,has_showcase,"
         "list_time,description,cateProps,postage_id,has_discount,modified,upload_fail_msg,picture_status,auction_"
         "point,"
         "picture,video,skuProps,inputPids,inputValues,outer_id,propAlias,auto_fill,num_id,local_cid,navigation_type,"
         "user_name,syncStatus,is_lighting_consigment,is_xinpin,foodparame,features,item_size,item_weight,wireless_desc"
         "\r\n"
         "宝贝名称,宝贝类目,店铺类目,新旧程度,省,城市,出售方式,宝贝价格,加价幅度,宝贝数量,有效期,运费承担,平邮,EMS,"
         "快递,"
         "发票,保修,放入仓库,橱窗推荐,开始时间,宝贝描述,宝贝属性,邮费模版ID,会员打折,修改时间,上传状态,图片状态,"
         "返点比例,"
         "新图片,视频,销售属性组合,用户输入ID串,用户输入名-值对,商家编码,销售属性别名,代充类型,数字ID,本地ID,宝贝分类,"
         "账户名称,宝贝状态,闪电发货,新品,食品专项,尺码库,物流体积,物流重量,无线详情\r\n";
}

std::string DataPackage::buildRow(const ItemRecord& record, int layout, const std::string& mallItemHost) {
  return normalLayout(layout) == 4 ? layout4Row(record, mallItemHost) : layout5Row(record);
}

void DataPackage::itemFinished(RunLog& log, int workerIndex, int rowNumber, int total) {
  log.append(finishedLine(workerIndex, rowNumber, total) + "\r\n");
}

std::string DataPackage::lossLine(const std::string& itemId, const std::string& characters) {
  return " 宝贝 " + itemId + " 含有GBK无法表示的字符，已换成“?”：" + text::repairUtf8(characters) + "\r\n";
}

std::string DataPackage::fileBytes(int layout) const {
  // The header needs no lock because it depends on the layout alone; the lock covers only the copy
  // of the shared body.
  std::string bytes = text::utf8ToGbk(header(layout));
  std::lock_guard lock(mutex_);
  bytes += body_;
  return bytes;
}

std::vector<DataPackage::Loss> DataPackage::logTotals(RunLog& log, int workerIndex, int lastRowNumber, int total,
                                                      const char* ending) {
  int rows = 0;
  int failures = 0;
  int banned = 0;
  std::vector<Loss> losses;
  {
    std::lock_guard lock(mutex_);
    failureCount_ = total - rowCount_ - leftOut_;
    rows = rowCount_;
    banned = bannedCount_;
    failures = failureCount_ - banned;
    losses = losses_;
  }
  log.append(finishedLine(workerIndex, lastRowNumber, total) + "成功： " + std::to_string(rows) + " 失败：" +
             std::to_string(failures) + (banned > 0 ? " 屏蔽：" + std::to_string(banned) : std::string()) + ending +
             "\r\n");
  return losses;
}

void DataPackage::endWithoutFile(RunLog& log, int workerIndex, int lastRowNumber, int total) {
  logTotals(log, workerIndex, lastRowNumber, total, "");
}

DataPackage::Outcome DataPackage::complete(RunLog& log, int workerIndex, int lastRowNumber, int total,
                                           const std::string& path, int layout, files::Existing existing) {
  layout = normalLayout(layout);
  int rowLayout = 0;
  {
    std::lock_guard lock(mutex_);
    rowLayout = rowLayout_;
  }
  for (const Loss& loss : logTotals(log, workerIndex, lastRowNumber, total, " 正在写文件...")) {
    log.append(lossLine(loss.itemId, loss.characters));
  }
  Outcome outcome;
  if (rowLayout != 0 && rowLayout != layout) {
    outcome.error =
        "宝贝行是淘宝助理" + std::to_string(rowLayout) + ".X格式，表头却是" + std::to_string(layout) + ".X格式";
  } else if (files::writeAtomically(path, fileBytes(layout), &outcome.error, existing, &outcome.appeared)) {
    outcome.ok = true;
    log.append(" 文件写成功！\r\n");
    return outcome;
  }
  log.append(" 文件写失败！" + outcome.error + "\r\n");
  return outcome;
}

}  // namespace fenlio::engine
