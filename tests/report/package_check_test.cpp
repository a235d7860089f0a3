// The limits of the import, row by row: one case breaks each limit once, and
// a row that breaks none gives no finding.
#include "report/package_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/text.h"
#include "engine/data_package.h"
#include "engine/picture_download.h"
#include "run/csv_row.h"
#include "support/tempdir.h"

namespace fenlio::report {
namespace {

using engine::ItemRecord;

// Signature bytes with filler behind them, enough to pass for a picture. Its 13 bytes enter into
// the size the 3 MB case expects.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg body";
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "png body";
const std::string kGif = "GIF89a gif body";
// 31 characters, so that one digit more makes the 32 of a picture's file name.
constexpr char kMain[] = "0123456789abcdef0123456789abcde";  // + one digit

// Builds an item that breaks no limit, lets a case spoil it and checks the resulting row. The
// picture files are real ones in a temporary folder, as some limits concern the files a row names.
class PackageCheck : public ::testing::Test {
 public:
  std::string folder() const { return temp_.path() + "/p"; }
  // A picture file of the folder named by `digit`, and the entry naming it.
  std::string picture(char digit, const std::string& bytes, int layout, int position) {
    // No error when the folder is already there, so a case may add one picture after another.
    std::filesystem::create_directories(testing::fsPath(folder()));
    const std::string hash = std::string(kMain) + digit;
    testing::writeFile(folder() + "/" + hash + ".tbi", bytes);
    return engine::mainPictureEntry(hash, layout, position);
  }
  // An item no limit finds fault with.
  ItemRecord clean(int layout) {
    // The values hang together: the stock of 120 is 70 + 50 from the two combinations in skus, and
    // num_iid is the id limits() expects in each finding. Changing the stock or skus alone adds a
    // finding to cases that expect none.
    ItemRecord r;
    r.title = "春装 新款 连衣裙";
    r.cid = "50010850";
    r.price = "35.00";
    r.num = "120";
    r.post_fee = "5.00";
    r.ems_fee = "20.00";
    r.express_fee = "10.00";
    // The tags must count as characters too: the text between them is just 5, which alone would be
    // a finding.
    r.desc = "<p>好看，舒服</p>";
    r.skus = "35.00:70:A:1627207:28341;20509:28314;36.00:50:B:1627207:28338;20509:28315;;";
    r.num_iid = "1000001";
    r.picture = picture('1', kJpeg, layout, 0) + picture('2', kPng, layout, 1) + picture('3', kGif, layout, 2);
    return r;
  }
  std::vector<std::string> limits(const ItemRecord& r, int layout) {
    std::vector<std::string> fields;
    // The lengths are limits on GBK bytes, so the row is converted before it is split and checked.
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(engine::splitCsvRow(text::utf8ToGbk(engine::DataPackage::buildRow(r, layout, "detail.test")), fields));
    std::vector<std::string> out;
    for (const Finding& f : checkRow(fields, layout, folder())) {
      EXPECT_EQ(f.id, "1000001");
      out.push_back(f.limit);
    }
    return out;
  }
  testing::TempDir temp_;
};

struct Case {
  const char* name;
  std::function<void(ItemRecord&, PackageCheck&, int layout)> change;
  // Cases whose text holds the run's folder leave this empty and are looked up in pictureFindings
  // by name, so a name must be changed in both places.
  const char* finding;  // the one finding's text; empty: none
};

TEST_F(PackageCheck, EachLimitIsFoundOnceAndACleanRowHasNone) {
  const std::string f = folder();
  const Case cases[] = {
      {"clean", [](ItemRecord&, PackageCheck&, int) {}, ""},
      {"title of 60 bytes",
       [](ItemRecord& r, PackageCheck&, int) {
         // 30 characters of two GBK bytes each make exactly 60; the same text is 90 bytes in
         // UTF-8.
         r.title = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
       },
       ""},
      {"title of 61 bytes",
       [](ItemRecord& r, PackageCheck&, int) {
         r.title = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十a";
       },
       "标题 61 字节，超过 60 字节（30 个汉字）"},
      {"description of 5", [](ItemRecord& r, PackageCheck&, int) { r.desc = "一二三四五"; },
       "描述 5 个字符，应多于 5 个、少于 25000 个"},
      {"description of 6", [](ItemRecord& r, PackageCheck&, int) { r.desc = "一二三四五六"; }, ""},
      {"description of 25000", [](ItemRecord& r, PackageCheck&, int) { r.desc = std::string(25000, 'a'); },
       "描述 25000 个字符，应多于 5 个、少于 25000 个"},
      {"price 0", [](ItemRecord& r, PackageCheck&, int) { r.price = "0"; },
       "价格 0 不是 0.01 到 100000000 之间、至多两位小数的数"},
      {"price of three decimals", [](ItemRecord& r, PackageCheck&, int) { r.price = "1.005"; },
       "价格 1.005 不是 0.01 到 100000000 之间、至多两位小数的数"},
      {"price above the most", [](ItemRecord& r, PackageCheck&, int) { r.price = "100000000.01"; },
       "价格 100000000.01 不是 0.01 到 100000000 之间、至多两位小数的数"},
      {"price at the most", [](ItemRecord& r, PackageCheck&, int) { r.price = "100000000"; }, ""},
      {"sale-property price", [](ItemRecord& r, PackageCheck&, int) { r.skus = "35.00:70:A:1:2;-1:50:B:1:3;;"; },
       "第 2 个销售属性组合的价格 -1 不是 0.01 到 100000000 之间、至多两位小数的数"},
      {"stock too large",
       [](ItemRecord& r, PackageCheck&, int) {
         r.num = "1000000";
         // Leaves no combinations to add up; with the clean ones, 1000000 against 120 would be a
         // second finding.
         r.skus = ";";
       },
       "库存 1000000 不是 0 到 999999 之间的整数"},
      {"stock not the sum", [](ItemRecord& r, PackageCheck&, int) { r.num = "121"; },
       "库存 121 与销售属性组合的库存之和 120 不等"},
      {"postage", [](ItemRecord& r, PackageCheck&, int) { r.ems_fee = "999.01"; },
       "EMS费用 999.01 不是 0 到 999.00 之间、至多两位小数的数"},
      {"six main pictures",
       [](ItemRecord& r, PackageCheck& t, int layout) {
         // Positions 3 to 5 join the clean item's 0 to 2. The digits run a, b, c, apart from the
         // 1, 2, 3 already written.
         for (int i = 3; i < 6; ++i) r.picture += t.picture(static_cast<char>('a' + i - 3), kJpeg, layout, i);
       },
       "主图 6 张，超过 5 张"},
      {"empty picture", [](ItemRecord& r, PackageCheck& t, int layout) { r.picture += t.picture('7', "", layout, 3); },
       ""},
      {"not a picture",
       [](ItemRecord& r, PackageCheck& t, int layout) { r.picture += t.picture('8', "<html>404</html>", layout, 3); },
       ""},
      {"picture over 3 MB",
       [](ItemRecord& r, PackageCheck& t, int layout) {
         // 3 * 1024 * 1024 = 3145728 filler bytes after the 13 of kJpeg give the 3145741 of the
         // expected text.
         r.picture += t.picture('9', kJpeg + std::string(3 * 1024 * 1024, 'x'), layout, 3);
       },
       ""},
      {"picture missing",
       [](ItemRecord& r, PackageCheck&, int layout) {
         // Makes the entry without picture(), so no file is written; no other case writes digit 0
         // either.
         r.picture += engine::mainPictureEntry(std::string(kMain) + "0", layout, 3);
       },
       ""},
      {"description picture missing",
       [f](ItemRecord& r, PackageCheck&, int) { r.desc = "<p>看图<img src=\"\"file://" + f + "/D/gone.jpg\"\"></p>"; },
       ""},
  };
  // The picture cases name their files, which hold per-run names.
  const std::map<std::string, std::string> pictureFindings = {
      {"empty picture", "图片文件是空的：" + f + "/" + kMain + "7.tbi"},
      {"not a picture", "图片文件不是 JPG、PNG 或 GIF 图片：" + f + "/" + kMain + "8.tbi"},
      {"picture over 3 MB", "图片文件 3145741 字节，超过 3 MB：" + f + "/" + kMain + "9.tbi"},
      {"picture missing", "图片文件不存在：" + f + "/" + kMain + "0.tbi"},
      {"description picture missing", "描述中的本地图片不存在：" + f + "/D/gone.jpg"},
  };
  for (const int layout : {4, 5}) {
    for (const Case& c : cases) {
      // A fresh item each time, since change works on it in place. Files of earlier cases stay in
      // the folder, so each case needs digits of its own.
      ItemRecord r = clean(layout);
      c.change(r, *this, layout);
      std::vector<std::string> expected;
      if (*c.finding != '\0') expected.push_back(c.finding);
      if (const auto it = pictureFindings.find(c.name); it != pictureFindings.end()) expected.push_back(it->second);
      // Whole lists are compared: an extra finding or another order fails as a missing one does.
      EXPECT_EQ(limits(r, layout), expected) << c.name << ", layout " << layout;
    }
  }
}

// A title's folder keeps its apostrophes (only blanks and path characters go).
TEST_F(PackageCheck, ADescriptionPictureInAFolderWithAnApostropheIsFound) {
  ItemRecord r = clean(5);
  const std::string dir = folder() + "/Levi's李维斯511";
  std::filesystem::create_directories(testing::fsPath(dir));
  testing::writeFile(dir + "/a.jpg", kJpeg);
  // The path runs to the closing double quotes; ended at the apostrophe, it would name no file and
  // give a finding.
  r.desc = "<p>好看的<img src=\"\"file://" + dir + "/a.jpg\"\" align=\"\"absmiddle\"\"></p>";
  EXPECT_EQ(limits(r, 5), std::vector<std::string>{});
}

TEST_F(PackageCheck, ARowOfAnotherWidthIsOneFinding) {
  // One column short of the 48 of layout 5. A column's place then no longer tells what it holds,
  // so the width is the single finding expected.
  std::vector<std::string> fields(47, "1");
  const auto found = checkRow(fields, 5, folder());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].limit, "这一行有 47 列，淘宝助理5.X 的数据包每行 48 列");
}

// Lengths are in GBK bytes: 31 Chinese characters make 62 and lose the last one, while 59 letters
// and a two-byte character make 61 and end at 59, not on half a character.
TEST(CutTitle, EndsOnACharacterWithinSixtyBytes) {
  const struct {
    std::string title, cut;
  } cases[] = {
      {"短标题", "短标题"},
      {std::string(60, 'a'), std::string(60, 'a')},
      {std::string(61, 'a'), std::string(60, 'a')},
      // 59 single bytes, then a character of two: it does not fit.
      {std::string(59, 'a') + "汉字", std::string(59, 'a')},
      {"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一",
       "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cutTitle(c.title), c.cut) << c.title;
    EXPECT_LE(gbkBytes(cutTitle(c.title)), kTitleMaxGbkBytes);
  }
}

}  // namespace
}  // namespace fenlio::report
