// Pictures of one item without a network: a table of bodies stands in for
// the picture servers, so each rule of the naming, the entries, the type
// detection and the description rewrite shows on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/md5.h"
#include "base/text.h"
#include "engine/description_pictures.h"
#include "engine/picture_download.h"
#include "engine/picture_type.h"
#include "engine/vbscript_regex.h"
#include "platform/files.h"
#include "support/tempdir.h"

namespace fenlio::engine {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;

// The length is spelled out so that the signature bytes are taken as a counted block, and the
// readable tail gives the file a body the tests can compare byte for byte after saving.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg body";
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "png body";
const std::string kHtml = "<html><body>404</body></html>";

// ---------------------------------------------------------------- types

TEST(PictureType, FirstMatchingSignatureRuleDecides) {
  struct Case {
    std::string bytes;
    std::string type;
  };
  // Bytes built with a length keep their zeros, while a bare literal ends at its first zero:
  // "MM\x00\x2A" arrives as just "MM" and "FORM\x00\x01" as "FORM", so those rules need no more
  // than the letters. When no rule matches, the type is the hex of at most the first five bytes
  // plus ".JPG": "<html" gives 3C 68 74 6D 6C, and the four bytes of "GIF8" give 47494638. Empty
  // input leaves the bare ".JPG".
  const std::vector<Case> cases = {
      {kJpeg, "jpg"},
      {std::string("GIF89a\x01\x00", 8), "gif"},
      {std::string("GIF87a\x01\x00", 8), "gif"},
      {kPng, "png"},
      {"BM\x36\x10", "bmp"},
      {"MM\x00\x2A", "tiff"},
      {"II\x2A\x00", "tiff"},
      {std::string("\x00\x00\x10\x00\x00\x00", 6), "tga"},
      {std::string("\x00\x00\x01\x00\x01\x00\x20\x20", 8), "ico"},
      {"FORM\x00\x01", "iff"},
      {"RIFF\x10\x00", "ani"},
      {kHtml, "3C68746D6C.JPG"},
      {"", ".JPG"},
      {"\x0A", "A.JPG"},
      {"GIF8", "47494638.JPG"},
  };
  for (const auto& c : cases) EXPECT_EQ(pictureType(c.bytes), c.type) << text::hexUpper(c.bytes);
}

TEST(PictureType, SignatureWritesZeroAsTwoDigitsAndOthersWithoutLeadingZero) {
  // Byte by byte: 00 gives "00", 0A gives "A", 89 gives "89" and 10 gives "10", joined to
  // "00A8910". The digits therefore have no fixed width per byte and cannot be split back into
  // bytes.
  EXPECT_EQ(pictureSignature(std::string("\x00\x0A\x89\x10", 4)), "00A8910");
  // Only the first ten bytes count.
  EXPECT_EQ(pictureSignature(std::string(12, '\xFF')), std::string(20, 'F'));
}

// ---------------------------------------------------------------- entries and names

TEST(PictureEntries, KindsFollowTheLayout) {
  // The second argument is the layout and the third the picture's position. Layout 4 numbers main
  // pictures as kind 0 and sale-property pictures as kind 1; layout 5 shifts both up by one. A
  // property entry has position 0 and puts its property pair before the bar, where a main entry
  // has nothing.
  EXPECT_EQ(mainPictureEntry("H", 4, 0), "H:0:0:|;");
  EXPECT_EQ(mainPictureEntry("H", 5, 2), "H:1:2:|;");
  EXPECT_EQ(propPictureEntry("H", 4, "1627207:28341"), "H:1:0:1627207:28341|;");
  EXPECT_EQ(propPictureEntry("H", 5, "1627207:28341"), "H:2:0:1627207:28341|;");
}

TEST(PictureNames, SameMillisecondGivesNewNames) {
  // The clock is frozen, so a name can only differ by what claim() does itself. The second claim
  // for the same title and id moves the clock text on by one, from ...123 to ...124, and digests
  // the GBK bytes of clock, title and id joined in that order.
  PictureNames names([] { return std::string("1392000000123"); });
  const std::string first = names.claim("裙子", "1000001");
  const std::string second = names.claim("裙子", "1000001");
  EXPECT_EQ(first, md5HexLower(text::utf8ToGbk("1392000000123裙子1000001")));
  EXPECT_EQ(second, md5HexLower(text::utf8ToGbk("1392000000124裙子1000001")));
  // Another item at the same moment has a name of its own anyway.
  EXPECT_EQ(names.claim("裙子", "1000002"), md5HexLower(text::utf8ToGbk("1392000000123裙子1000002")));
}

TEST(PictureNames, ABurstInOneMillisecondFromManyThreadsGivesNoNameTwice) {
  // With the clock standing still, 6 threads times 40 claims must be spread over 240 clock texts,
  // from ...123 up to ...362 (123 + 239). The two counts at the end look for the digests of
  // exactly those ends.
  PictureNames names([] { return std::string("1392000000123"); });
  constexpr int kThreads = 6;
  constexpr int kEach = 40;
  // Sized before the threads start, so the outer vector does not move while they run, and each
  // thread appends to its own slot. That is why the results need no lock; claim() is the one thing
  // the threads share.
  std::vector<std::vector<std::string>> given(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) given[static_cast<std::size_t>(t)].push_back(names.claim("裙子", "1000001"));
    });
  }
  // The lists may be read only after the join. A name given twice would fall together in the set
  // and make it smaller than 240.
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : given) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  // Still the name's form: the digest of a clock text, the title and the id.
  EXPECT_EQ(all.count(md5HexLower(text::utf8ToGbk("1392000000123裙子1000001"))), 1u);
  EXPECT_EQ(all.count(md5HexLower(text::utf8ToGbk("1392000000362裙子1000001"))), 1u);
}

// ---------------------------------------------------------------- description helpers

TEST(DescriptionHelpers, FolderNameFromTitle) {
  struct Case {
    std::string title, id, name;
  };
  // Separators, dots, blanks, control characters and quotation marks are dropped rather than
  // replaced, so "a/b.c d" becomes "abcd". If the title comes out empty the id takes its place and
  // goes through the same cleaning: the id "../" also leaves nothing, and "_" is the last resort,
  // so the name is not empty even then.
  const std::vector<Case> cases = {
      {"a/b.c d", "1", "abcd"},
      {"x\\y%z:w", "1", "xyzw"},
      {"tab\there\x01\x7F", "1", "tabhere"},
      {"../..", "1000001", "1000001"},  // nothing left: the item's own folder
      {"", "../", "_"},
      {"连衣裙 2014", "1", "连衣裙2014"},
      {"14\" 笔记本包", "1", "14笔记本包"},  // a quotation mark would end the package field
  };
  for (const auto& c : cases) EXPECT_EQ(descriptionFolderName(c.title, c.id), c.name) << c.title;
  // Long titles are cut on a character boundary.
  std::string longTitle;
  // Each of these characters takes three bytes in UTF-8, 600 in all. A cut of at most 200 bytes
  // that also divides by three can be 198 at the longest; a cut at 200 itself would split a
  // character, and the trip through GBK and back would no longer give the same text.
  for (int i = 0; i < 200; ++i) longTitle += "裙";
  const std::string cut = descriptionFolderName(longTitle, "1");
  EXPECT_LE(cut.size(), 200u);
  EXPECT_GT(cut.size(), 100u);
  EXPECT_EQ(cut.size() % 3, 0u);
  EXPECT_EQ(text::gbkToUtf8(text::utf8ToGbk(cut)), cut);
}

TEST(DescriptionHelpers, HashIsTheMiddleOfTheReferenceDigest) {
  // The hash is taken from the reference without its scheme, so http and https forms of one
  // address get the same hash. Chinese characters go in as written, not percent-encoded. The
  // result is sixteen hex digits and serves as the file's name, so changing it would change the
  // name of each saved description picture.
  EXPECT_EQ(descriptionPictureHash("img.taobao.com/a/p.jpg"), "d53653fcad0cc83e");
  EXPECT_EQ(descriptionPictureHash("img.taobao.com/图片/a.jpg"), "1ac16538b49d9c19");
}

TEST(DescriptionHelpers, PercentEncodingTakesOnlyTheChineseRange) {
  // Encoding works on the GBK bytes, two for each character: 图 becomes %CD%BC and 片 becomes
  // %C6%AC. The slashes, the dots and the ASCII letters pass through unchanged.
  EXPECT_EQ(percentEncodeChinese("img.taobao.com/图片/a.jpg"), "img.taobao.com/%CD%BC%C6%AC/a.jpg");
  // Full-width punctuation lies outside U+4E00..U+9FA5 and stays.
  EXPECT_EQ(percentEncodeChinese("a，b"), "a，b");
  EXPECT_TRUE(containsChinese("x中"));
  EXPECT_FALSE(containsChinese("x，y"));
}

TEST(DescriptionHelpers, ReplaceReferenceTakesOnlyWholeReferencesInAnyCase) {
  struct Case {
    std::string desc, reference, with, out;
  };
  // Quotation marks are doubled here because a description is held as it stands in the package
  // field. A match counts if a quotation mark, a closing bracket or the end of the text follows;
  // "?w=2" or a further letter means a longer address, which must stay. An empty replacement
  // removes the address but leaves the element and its quotes.
  const std::vector<Case> cases = {
      {"<a src=\"\"http://h/p.jpg\"\">HTTP://H/P.JPG", "http://h/p.jpg", "L", "<a src=\"\"L\"\">L"},
      {"\"http://h/p.jpg?w=2\" \"http://h/p.jpgx\" \"http://h/p.jpg\"", "http://h/p.jpg", "L",
       "\"http://h/p.jpg?w=2\" \"http://h/p.jpgx\" \"L\""},
      {"<IMG src=\"\"http://h/p.jpg\"\">", "http://h/p.jpg", "", "<IMG src=\"\"\"\">"},
      {"url(http://h/p.jpg) and http://h/p.jpg", "http://h/p.jpg", "L", "url(L) and L"},
      // A scheme-less reference is not the tail of one with a scheme.
      {"\"//h/p.jpg\" \"http://h/p.jpg\" \"HTTPS://h/p.jpg\"", "//h/p.jpg", "", "\"\" \"http://h/p.jpg\" \"HTTPS://h/p.jpg\""},
  };
  for (const auto& c : cases) {
    // The replacement is made in place, so it runs on a copy and the case's own text stays
    // available for the failure message.
    std::string desc = c.desc;
    replaceReference(desc, c.reference, c.with);
    EXPECT_EQ(desc, c.out) << c.desc;
  }
}

TEST(DescriptionHelpers, FileReferenceOfAnAbsolutePathHasThreeSlashes) {
  // A path that starts with a slash brings the third one itself, while a drive path gets all three
  // in front. Backslashes are kept, but a quotation mark becomes %22, since a raw one would end
  // the attribute and the package field around it.
  EXPECT_EQ(fileReference("/tmp/p/d/h.jpg"), "file:///tmp/p/d/h.jpg");
  EXPECT_EQ(fileReference("C:\\p\\h.jpg"), "file:///C:\\p\\h.jpg");
  EXPECT_EQ(fileReference("/tmp/a\"b/d/h.jpg"), "file:///tmp/a%22b/d/h.jpg");
}

// ---------------------------------------------------------------- the regex adapter

TEST(VbRegex, ChineseRangeMatchesWholeCharacters) {
  const VbRegex re("([\\u4e00-\\u9fa5])");
  ASSERT_TRUE(re.valid()) << re.error();
  // Positions are byte offsets in the UTF-8 text, not character counts: a is at 0, 中 takes 1 to 3,
  // b is at 4, so 文 starts at 5. The full-width comma and 〇 (U+3007) fall outside the range and
  // are not found.
  const auto m = re.findAll("a中b文，〇");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].value, "中");
  EXPECT_EQ(m[0].position, 1u);
  EXPECT_EQ(m[1].groups.at(0), "文");
  EXPECT_EQ(m[1].position, 5u);
  EXPECT_EQ(VbRegex::translatePattern("[\\u4e00-\\u9fa5]"), "[\\x{4e00}-\\x{9fa5}]");
  // An escaped backslash before "u" is not a code point.
  EXPECT_EQ(VbRegex::translatePattern("\\\\u4e00"), "\\\\u4e00");
}

TEST(VbRegex, IgnoreCaseGlobalAndDotStopsAtLineBreaks) {
  // Group 0 is the scheme with its slashes and group 1 the rest of the address; the hash and the
  // file name are made from that second part. Matching ignores letter case, and one call returns
  // all matches in the text.
  const VbRegex img(kDescriptionPicturePattern);
  const auto m = img.findAll("<img src=\"http://a/1.jpg\"><IMG src=\"http://b/2.gif\" alt=x>");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].groups.at(0), "http://");
  EXPECT_EQ(m[0].groups.at(1), "a/1.jpg");
  EXPECT_EQ(m[1].groups.at(1), "b/2.gif");
  // The dot does not cross a line feed, so an element broken before its address is not a match.
  // The caret, on the other hand, does match after a line feed: "^b" finds the b on the second
  // line.
  EXPECT_TRUE(img.findAll("<IMG src=\n\"http://a/1.jpg\">").empty());
  EXPECT_EQ(VbRegex("^b").findAll("a\nb").size(), 1u);

  // https and scheme-less addresses too, each match keeping its own start.
  const auto s = img.findAll("<IMG src=\"HTTPS://c/3.png\"><IMG data=\"x\" src=\"//d/4.jpg\"><IMG src=\"ftp://e/5\">");
  // Three elements give two matches: the ftp one is left out. The scheme comes back in the letter
  // case it was written in, and a bare "//" counts as a scheme of its own.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].groups.at(0), "HTTPS://");
  EXPECT_EQ(s[0].groups.at(1), "c/3.png");
  EXPECT_EQ(s[1].groups.at(0), "//");
  EXPECT_EQ(s[1].groups.at(1), "d/4.jpg");

  // A pattern that cannot be compiled does not throw. The object reports itself as not valid, and
  // findAll() then returns nothing, even for a text identical to the pattern.
  const VbRegex broken("(unclosed");
  EXPECT_FALSE(broken.valid());
  EXPECT_TRUE(broken.findAll("(unclosed").empty());
}

// ---------------------------------------------------------------- one item's pictures

// Answers each address with the next body of its list (the last one repeats)
// and records every address asked for.
class FakeServers {
 public:
  // This takes no lock, unlike the other methods, so the bodies have to be set before fetches run
  // on other threads. It also leaves the served count of the address alone; reset() is what makes
  // a list start again from its first body.
  void set(const std::string& url, std::vector<std::string> bodies) { bodies_[url] = std::move(bodies); }
  std::string fetch(const std::string& url) {
    std::lock_guard lock(mutex_);
    asked_.push_back(url);
    auto it = bodies_.find(url);
    // An address without bodies answers with an empty string, which is how the tests stage a
    // missing picture. The check for an empty list also keeps size() - 1 below from wrapping
    // round. Addresses are compared byte for byte, letter case included.
    if (it == bodies_.end() || it->second.empty()) return {};
    // The count is read before it is raised. With three bodies, the first three calls take indexes
    // 0, 1 and 2, and a fourth is held at 2 by the minimum.
    const std::size_t n = served_[url]++;
    return it->second[std::min(n, it->second.size() - 1)];
  }
  void reset() {
    std::lock_guard lock(mutex_);
    bodies_.clear();
    served_.clear();
    asked_.clear();
  }
  // Returns a copy made under the lock, so the caller can compare it while fetches may still be
  // adding to the list.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> bodies_;
  std::map<std::string, std::size_t> served_;
  std::vector<std::string> asked_;
};

class ItemPictures : public ::testing::Test {
 protected:
  // The worker, row and total set here are the 2, 3 and 9 that the expected log lines show. The
  // callbacks capture the fixture, so a job must not outlive its test. Names, pool, layout and the
  // stop hooks are left at their defaults; a test that needs them sets them on the returned job.
  PictureJob job(int policy = 1, bool taobaoOnly = false) {
    PictureJob j;
    j.folder = folder;
    j.workerIndex = 2;
    j.rowNumber = 3;
    j.total = 9;
    j.downloadDescription = true;
    j.taobaoOnly = taobaoOnly;
    j.failurePolicy = policy;
    // The job expects a fetch that hands bytes to a sink. wholeBodyFetch() adapts one that returns
    // the body in one piece, which is all the fake servers offer.
    j.fetch = wholeBodyFetch([this](const std::string& url) { return servers.fetch(url); });
    j.log = [this](const std::string& m) {
      messages.push_back(m);
      return true;
    };
    return j;
  }
  ItemRecord record(const std::string& desc, const std::string& title = "t") {
    ItemRecord r;
    r.title = title;
    r.num_iid = "1000001";
    r.desc = desc;
    return r;
  }
  // Holds only for records with the default title "t", since the folder name comes from the title.
  std::string descFile(const std::string& name) const { return folder + "/t/" + name; }

  TempDir temp;
  // Must stay declared after temp: members are initialised in order of declaration, and this one
  // reads temp's path.
  std::string folder = temp.path() + "/pkg";
  FakeServers servers;
  std::vector<std::string> messages;

  // Creates the package folder alone. The folder for description pictures is left to the download,
  // which makes it even if no picture ends up in it.
  void SetUp() override { fs::create_directory(testing::fsPath(folder)); }
};

TEST_F(ItemPictures, ReferenceRewrittenToTheLocalFileInEveryLetterCase) {
  const std::string ref = "img.taobao.com/a/p.jpg";
  servers.set("http://" + ref, {kJpeg});
  // The second occurrence is plain text, not an element. It is not counted, so the log says 1/1,
  // yet it is rewritten as well, because the replacement goes over the whole description and
  // ignores letter case.
  ItemRecord r = record("<IMG src=\"\"http://img.taobao.com/a/p.jpg\"\">see HTTP://IMG.TAOBAO.COM/A/P.JPG");
  ASSERT_TRUE(downloadDescriptionPictures(r, job()));
  const std::string local = fileReference(descFile("d53653fcad0cc83e.jpg"));
  EXPECT_EQ(r.desc, "<IMG src=\"\"" + local + "\"\">see " + local);
  EXPECT_EQ(readFile(descFile("d53653fcad0cc83e.jpg")), kJpeg);
  // A type probe and the content: two fetches of one address.
  EXPECT_EQ(servers.asked(), (std::vector<std::string>{"http://" + ref, "http://" + ref}));
  EXPECT_EQ(messages, (std::vector<std::string>{" 线程：2  正在下载第:3/9 个宝贝 描述图片 1/1\r\n"}));
}

TEST_F(ItemPictures, EmptyPictureFollowsThePolicy) {
  const std::string img = "<IMG src=\"\"http://h.taobao.com/p.jpg\"\">";
  const std::string bg = "<td background=\"\"http://h.taobao.com/p.jpg\"\">";
  const std::string fetchLine = " 线程：2  正在下载第:3/9 个宝贝 描述图片 1/1\r\n";
  const std::string deleted = " 线程：2  第:3/9 个宝贝 描述图片 字节集为0 已经删除 1/1\r\n";
  const std::string again = " 线程：2  第:3/9 个宝贝 描述图片 字节集为0 正在重新下载 1/1\r\n";
  const std::string stillEmpty = " 线程：2  第:3/9 个宝贝 描述图片 字节集为0 重新下载失败===已经删除图片 1/1\r\n";
  const std::string failed =
      "  图片下载失败！第：3/9 个宝贝 t（ID 1000001）  地址：http://h.taobao.com/p.jpg  原因：内容为空\r\n";
  struct Case {
    int policy;
    std::vector<std::string> bodies;  // probe, content, content again
    bool rewritten;
    bool deleted;
    std::vector<std::string> lines;
  };
  // The probe succeeds in each row, so the type is known and just the content is empty. Policies 1
  // and 0 keep the web address, 2 removes it, and 3 asks once more and removes it if that is empty
  // too. Each row that ends without a picture also logs the failure line with its cause, whatever
  // the policy did to the description.
  const std::vector<Case> cases = {
      {1, {kJpeg, ""}, false, false, {fetchLine, failed}},
      {0, {kJpeg, ""}, false, false, {fetchLine, failed}},  // settings never loaded
      {2, {kJpeg, ""}, false, true, {fetchLine, deleted, failed}},
      {3, {kJpeg, "", kJpeg}, true, false, {fetchLine, again}},
      {3, {kJpeg, "", ""}, false, true, {fetchLine, again, stillEmpty, failed}},
  };
  for (const std::string& element : {img, bg}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(element + " policy " + std::to_string(c.policy) + " bodies " + std::to_string(c.bodies.size()));
      // Clears the served counts too; otherwise the next row would start in the middle of its list
      // and take a content body for its probe.
      servers.reset();
      messages.clear();
      // A file saved by an earlier row has the same name, and would make the check that no file
      // exists fail for a later one.
      fs::remove_all(testing::fsPath(folder + "/t"));
      servers.set("http://h.taobao.com/p.jpg", c.bodies);
      ItemRecord r = record(element);
      ASSERT_TRUE(downloadDescriptionPictures(r, job(c.policy)));
      const std::string file = descFile(descriptionPictureHash("h.taobao.com/p.jpg") + ".jpg");
      if (c.rewritten) {
        EXPECT_EQ(r.desc, text::replaceAll(element, "http://h.taobao.com/p.jpg", fileReference(file)));
        EXPECT_EQ(readFile(file), kJpeg);
      } else {
        EXPECT_FALSE(fs::exists(testing::fsPath(file))) << "an empty body is never saved as a picture";
        EXPECT_EQ(r.desc, c.deleted ? text::replaceAll(element, "http://h.taobao.com/p.jpg", "") : element);
      }
      EXPECT_EQ(messages, c.lines);
    }
  }
}

TEST_F(ItemPictures, TaobaoOnlySkipsOtherHostsAndFetchesWithoutAmp) {
  servers.set("http://img.taobao.com/p.jpg?a=1&b=2", {kPng});
  // The skipped picture still counts in the numbering, so the log runs 1/2 and 2/2. In the second
  // address "&amp;" is turned into "&" for the fetch alone: the file name below is the hash of the
  // reference as it is written in the description, with "&amp;".
  ItemRecord r =
      record("<IMG src=\"\"http://other.com/x.jpg\"\"><IMG src=\"\"http://img.taobao.com/p.jpg?a=1&amp;b=2\"\">");
  ASSERT_TRUE(downloadDescriptionPictures(r, job(1, true)));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], " 线程：2  正在下载第:3/9 个宝贝 描述图片 1/2  非淘宝空间图片 已跳过\r\n");
  EXPECT_EQ(messages[1], " 线程：2  正在下载第:3/9 个宝贝 描述图片 2/2\r\n");
  EXPECT_EQ(servers.asked(),
            (std::vector<std::string>{"http://img.taobao.com/p.jpg?a=1&b=2", "http://img.taobao.com/p.jpg?a=1&b=2"}));
  const std::string file = descFile(descriptionPictureHash("img.taobao.com/p.jpg?a=1&amp;b=2") + ".png");
  EXPECT_EQ(readFile(file), kPng);
  EXPECT_NE(r.desc.find("http://other.com/x.jpg"), std::string::npos);
  EXPECT_NE(r.desc.find(fileReference(file)), std::string::npos);
}

TEST_F(ItemPictures, TaobaoOnlyEmptyPictureIsNotSavedNorRewrittenUnderAnyPolicy) {
  // No bodies are set, so probe and content both come back empty. In this mode the policy has no
  // say: the address stays under 2 and 3 as under 1, and policy 3 makes no third request.
  for (const int policy : {1, 2, 3}) {
    SCOPED_TRACE(policy);
    messages.clear();
    servers.reset();
    ItemRecord r = record("<IMG src=\"\"http://img.taobao.com/gone.jpg\"\">");
    ASSERT_TRUE(downloadDescriptionPictures(r, job(policy, true)));
    EXPECT_EQ(r.desc, "<IMG src=\"\"http://img.taobao.com/gone.jpg\"\">");
    EXPECT_TRUE(fs::is_empty(testing::fsPath(folder + "/t")));
    EXPECT_EQ(servers.asked().size(), 2u);  // the probe and the content, no second try
    EXPECT_EQ(messages, (std::vector<std::string>{
                            " 线程：2  正在下载第:3/9 个宝贝 描述图片 1/1\r\n",
                            "  图片下载失败！第：3/9 个宝贝 t（ID 1000001）  地址：http://img.taobao.com/gone.jpg  "
                            "原因：内容为空\r\n",
                        }));
  }
}

TEST_F(ItemPictures, ChineseReferenceFetchedPercentEncodedAfterARawProbe) {
  const std::string ref = "img.taobao.com/图片/a.jpg";
  const std::string encoded = "http://img.taobao.com/%CD%BC%C6%AC/a.jpg";
  // The fake servers compare raw bytes, so the probe's address has to be registered in GBK, while
  // the encoded one is plain ASCII and needs no conversion.
  servers.set(text::utf8ToGbk("http://" + ref), {kHtml});
  servers.set(encoded, {kJpeg});
  ItemRecord r = record("<IMG src=\"\"http://" + ref + "\"\">");
  ASSERT_TRUE(downloadDescriptionPictures(r, job()));
  // The probe goes out as GBK bytes, like every address.
  EXPECT_EQ(servers.asked(), (std::vector<std::string>{text::utf8ToGbk("http://" + ref), encoded}));
  // The type comes from the probe (an error page here), the bytes from the content.
  const std::string file = descFile("1ac16538b49d9c19.3C68746D6C.JPG");
  EXPECT_EQ(readFile(file), kJpeg);
  EXPECT_EQ(r.desc, "<IMG src=\"\"" + fileReference(file) + "\"\">");
}

TEST_F(ItemPictures, ReferenceNeverDecidesWhereAFileGoes) {
  const std::string ref = "../../../../escape/p.jpg";
  servers.set("http://" + ref, {kJpeg});
  // Both inputs try to climb out of the package. The title cleans to nothing, so the item's id
  // names the folder, and the reference reaches the file name just as a hash, in which its dots
  // and slashes are gone.
  ItemRecord r = record("<IMG src=\"\"http://" + ref + "\"\">", "../..");
  ASSERT_TRUE(downloadDescriptionPictures(r, job()));
  std::vector<std::string> written;
  // Lists the whole temporary folder and not just the package, and expects exactly one file in it,
  // so a second copy beside the package would show as well.
  for (const auto& e : fs::recursive_directory_iterator(temp.path())) {
    if (e.is_regular_file()) written.push_back(platform::utf8FromPath(fs::relative(e.path(), testing::fsPath(temp.path()))));
  }
  EXPECT_EQ(written, (std::vector<std::string>{"pkg/1000001/" + descriptionPictureHash(ref) + ".jpg"}));
}

TEST_F(ItemPictures, RepeatedReferenceIsFetchedAgainAndSwitchOffKeepsTheWeb) {
  servers.set("http://h.taobao.com/p.jpg", {kJpeg});
  const std::string desc = "<IMG src=\"\"http://h.taobao.com/p.jpg\"\"><IMG src=\"\"http://h.taobao.com/p.jpg\"\">";
  ItemRecord r = record(desc);
  ASSERT_TRUE(downloadDescriptionPictures(r, job()));
  // Two elements with a probe and a content each make four requests: an address already saved is
  // not reused. The count is still four after the second run, which shows that switching
  // descriptions off prevents even the probes.
  EXPECT_EQ(servers.asked().size(), 4u);
  EXPECT_EQ(r.desc.find("http://"), std::string::npos);

  PictureJob off = job();
  off.downloadDescription = false;
  ItemRecord untouched = record(desc);
  ASSERT_TRUE(downloadDescriptionPictures(untouched, off));
  EXPECT_EQ(untouched.desc, desc);
  EXPECT_EQ(servers.asked().size(), 4u);
}

TEST_F(ItemPictures, StopAbandonsTheItemAtTheNextCheckpoint) {
  servers.set("http://h.taobao.com/p.jpg", {kJpeg});
  PictureJob j = job();
  // The question is asked before the first probe, so a refusal there ends the item with false and
  // no request at all.
  j.proceed = [] { return false; };
  ItemRecord r = record("<IMG src=\"\"http://h.taobao.com/p.jpg\"\">");
  EXPECT_FALSE(downloadDescriptionPictures(r, j));
  EXPECT_TRUE(servers.asked().empty());
}

TEST_F(ItemPictures, MainAndSalePropertyPicturesNamedListedAndWritten) {
  ResponseDocument doc;
  doc.load(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><item_get_response><item>"
      "<item_imgs><item_img><url>http://i/1.jpg</url></item_img><item_img><url>http://i/2.png</url></item_img>"
      "<item_img><url>file:///etc/passwd</url></item_img></item_imgs>"
      "<prop_imgs><prop_img><properties>1627207:28341</properties><url>http://i/red.jpg</url></prop_img></prop_imgs>"
      "</item></item_get_response>");
  // Four pictures of one item share a frozen clock, so their names run from 5000 to 5003: the
  // three main pictures first, then the sale-property one. The name table is made anew for each
  // layout, otherwise the second round would go on from 5004.
  for (const int layout : {4, 5}) {
    SCOPED_TRACE(layout);
    servers.reset();
    servers.set("http://i/1.jpg", {kJpeg});
    servers.set("http://i/2.png", {kPng});
    servers.set("http://i/red.jpg", {kJpeg + "red"});
    messages.clear();
    PictureNames names([] { return std::string("5000"); });
    PictureJob j = job();
    j.layout = layout;
    j.names = &names;
    ItemRecord r = record("", "裙");
    ASSERT_TRUE(downloadItemPictures(r, doc, j));
    auto h = [](const char* clock) { return md5HexLower(text::utf8ToGbk(std::string(clock) + "裙1000001")); };
    const std::string m = layout == 4 ? "0" : "1";
    const std::string p = layout == 4 ? "1" : "2";
    EXPECT_EQ(r.picture, h("5000") + ":" + m + ":0:|;" + h("5001") + ":" + m + ":1:|;" + h("5002") + ":" + m + ":2:|;" +
                             h("5003") + ":" + p + ":0:1627207:28341|;");
    // These files end in ".tbi" whatever the bytes are, so no type is needed. That is why each web
    // address below is asked for once, without the probe that description pictures get.
    EXPECT_EQ(readFile(folder + "/" + h("5000") + ".tbi"), kJpeg);
    EXPECT_EQ(readFile(folder + "/" + h("5001") + ".tbi"), kPng);
    // Listed and written (empty) all the same, but a local file is never read.
    EXPECT_TRUE(fs::exists(testing::fsPath(folder + "/" + h("5002") + ".tbi")));
    // The refused address still takes a name, an entry and an empty file, so the positions of the
    // pictures after it do not shift and each entry in the row has a file.
    EXPECT_EQ(readFile(folder + "/" + h("5002") + ".tbi"), "");
    EXPECT_EQ(readFile(folder + "/" + h("5003") + ".tbi"), kJpeg + "red");
    EXPECT_EQ(servers.asked(), (std::vector<std::string>{"http://i/1.jpg", "http://i/2.png", "http://i/red.jpg"}));
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "  开始下载 第：3/9  个宝贝   宝贝主图数据！\r\n",
                  "  正在下载 第：1/3  张 宝贝主图数据... \r\n",
                  "  正在下载 第：2/3  张 宝贝主图数据... \r\n",
                  "  正在下载 第：3/3  张 宝贝主图数据... \r\n",
                  "  图片下载失败！第：3/9 个宝贝 裙（ID 1000001）  地址：file:///etc/passwd  原因：不是网页地址\r\n",
                  "  下载完毕 第：3/9  个宝贝   宝贝主图数据！\r\n",
                  "  开始下载 第：3/9  个宝贝   销售属性图片数据！\r\n",
                  "  正在下载 第：1/1  张 销售属性图片数据... \r\n",
                  "  下载完毕 第：3/9  个宝贝   销售属性图片数据！\r\n",
              }));
  }
}

TEST_F(ItemPictures, AnErrorStatusIsAFailedPictureWhateverTheBody) {
  // A server's error page (or even picture bytes under an error status) is
  // no picture: it is named in the log with its status and counted.
  ResponseDocument doc;
  doc.load(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><item_get_response><item>"
      "<item_imgs><item_img><url>http://i/1.jpg</url></item_img></item_imgs></item></item_get_response>");
  struct Case {
    long status;
    std::string body;
    bool fails;
  };
  // The rows keep status and body apart: picture bytes under 500 fail, the same bytes under 200 or
  // 204 pass, and for 503 without a body the log has to name the status, not the emptiness.
  const std::vector<Case> cases = {
      {404, kHtml, true}, {500, kJpeg, true}, {503, "", true}, {200, kJpeg, false}, {204, kJpeg, false}};
  for (const bool description : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE((description ? "description, HTTP " : "main picture, HTTP ") + std::to_string(c.status));
      messages.clear();
      std::atomic<int> failedPictures{0};
      PictureJob j = job();
      j.failedPictures = &failedPictures;
      // Replaces the adapted fetch, since the status can only be set by answering in the sink
      // form. An empty body counts as complete without calling the sink; otherwise the sink's own
      // answer decides.
      j.fetch = [&](const std::string&, const PictureSink& sink) {
        PictureFetchResult result;
        result.complete = c.body.empty() || sink(c.body);
        result.status = c.status;
        return result;
      };
      ItemRecord r = record(description ? "<IMG src=\"\"http://h.taobao.com/p.jpg\"\">" : "");
      const bool done = description ? downloadDescriptionPictures(r, j) : downloadItemPictures(r, doc, j);
      ASSERT_TRUE(done);
      const std::string url = description ? "http://h.taobao.com/p.jpg" : "http://i/1.jpg";
      const std::string cause = "HTTP " + std::to_string(c.status);
      const auto named = std::count_if(messages.begin(), messages.end(), [&](const std::string& m) {
        return m.find("图片下载失败！") != std::string::npos && m.find("地址：" + url) != std::string::npos &&
               m.find("原因：" + cause) != std::string::npos;
      });
      // A description picture meets the error twice, at the probe and at the content, yet it must
      // be logged and counted as one failed picture.
      EXPECT_EQ(named, c.fails ? 1 : 0);
      EXPECT_EQ(failedPictures.load(), c.fails ? 1 : 0);
    }
  }
}

TEST_F(ItemPictures, AnErrorAnswerHasOnlyTheFrameMessages) {
  ResponseDocument doc;
  doc.load("<error_response><code>7</code><msg>App Call Limited</msg></error_response>");
  ItemRecord r = record("");
  ASSERT_TRUE(downloadPictures(r, doc, job()));
  // There is no item in the answer, so no entries are made. The four messages are the start and
  // end lines of the main pictures and of the sale-property pictures; the empty description adds
  // none.
  EXPECT_EQ(r.picture, "");
  EXPECT_EQ(messages.size(), 4u);
}

TEST_F(ItemPictures, HttpsAndSchemelessDescriptionPicturesAreSavedAndReferenced) {
  servers.set("https://img.taobao.com/a.jpg", {kJpeg});
  servers.set("https://img.alicdn.com/bg.png", {kPng});
  servers.set("http://img.alicdn.com/b.png", {kPng});
  // "//img.alicdn.com/b.png" is fetched over https, where it comes back empty.
  const std::string desc =
      "<IMG src=\"\"HTTPS://img.taobao.com/a.jpg\"\"><IMG src=\"\"//img.alicdn.com/b.png\"\">"
      "<IMG src=\"\"http://img.alicdn.com/b.png\"\"><td background=\"\"https://img.alicdn.com/bg.png\"\">";
  ItemRecord r = record(desc);
  ASSERT_TRUE(downloadDescriptionPictures(r, job(2)));
  const std::string a = descFile(descriptionPictureHash("img.taobao.com/a.jpg") + ".jpg");
  const std::string b = descFile(descriptionPictureHash("img.alicdn.com/b.png") + ".png");
  const std::string bg = descFile(descriptionPictureHash("img.alicdn.com/bg.png") + ".png");
  EXPECT_EQ(readFile(a), kJpeg);
  EXPECT_EQ(readFile(b), kPng);
  EXPECT_EQ(readFile(bg), kPng);
  // The empty scheme-less picture is deleted under policy 2 without touching
  // the http reference that ends the same way; that one got its own copy.
  EXPECT_EQ(r.desc, "<IMG src=\"\"" + fileReference(a) + "\"\"><IMG src=\"\"\"\"><IMG src=\"\"" + fileReference(b) +
                        "\"\"><td background=\"\"" + fileReference(bg) + "\"\">");
  EXPECT_EQ(servers.asked(), (std::vector<std::string>{
                                 "https://img.taobao.com/a.jpg", "https://img.alicdn.com/b.png",
                                 "http://img.alicdn.com/b.png", "https://img.taobao.com/a.jpg",
                                 "https://img.alicdn.com/b.png", "http://img.alicdn.com/b.png",
                                 "https://img.alicdn.com/bg.png", "https://img.alicdn.com/bg.png"}));

  // "只下载淘宝空间图片" holds for them as for http.
  servers.reset();
  messages.clear();
  servers.set("https://img.taobao.com/a.jpg", {kJpeg});
  ItemRecord only = record(desc);
  ASSERT_TRUE(downloadDescriptionPictures(only, job(1, true)));
  // Of the four elements just the one on img.taobao.com counts as Taobao space. The three on
  // img.alicdn.com are logged as skipped and keep their web addresses.
  EXPECT_EQ(servers.asked(),
            (std::vector<std::string>{"https://img.taobao.com/a.jpg", "https://img.taobao.com/a.jpg"}));
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.find("非淘宝空间图片 已跳过") != std::string::npos; }),
            3);
  EXPECT_EQ(only.desc.find("HTTPS://img.taobao.com"), std::string::npos);
  EXPECT_NE(only.desc.find("//img.alicdn.com/b.png"), std::string::npos);
}

// An answer with `main` and `sale` picture addresses.
std::string answerWith(const std::vector<std::string>& main, const std::vector<std::string>& sale) {
  // The addresses are put into the XML as they are, so they must not contain "&" or "<". All sale
  // pictures get the same property pair, which leaves the clock text as the one thing that tells
  // their names apart.
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><item_get_response><item><item_imgs>";
  for (const auto& url : main) xml += "<item_img><url>" + url + "</url></item_img>";
  xml += "</item_imgs><prop_imgs>";
  for (const auto& url : sale) xml += "<prop_img><properties>1627207:1</properties><url>" + url + "</url></prop_img>";
  return xml + "</prop_imgs></item></item_get_response>";
}

TEST_F(ItemPictures, TogetherGiveTheLogFilesAndRowOfOneAfterTheOther) {
  const std::string empty3 = "http://h.taobao.com/empty-then-jpeg.jpg";  // probe, empty content, then a picture
  struct Case {
    std::string name;
    std::vector<std::string> main, sale;
    std::string desc;
    int policy;
    bool taobaoOnly;
  };
  const std::vector<Case> cases = {
      {"no pictures", {}, {}, "", 1, false},
      {"one main picture", {"http://i/1.jpg"}, {}, "", 1, false},
      {"failures in the middle",
       {"http://i/1.jpg", "http://i/missing.jpg", "file:///etc/passwd", "http://i/2.png", "https://i/3.jpg"},
       {"http://i/red.jpg", "http://i/missing-red.jpg", "http://i/blue.jpg"},
       "<IMG src=\"\"http://h.taobao.com/1.jpg\"\"><IMG src=\"\"http://h.taobao.com/gone.jpg\"\">"
       "<IMG src=\"\"https://h.taobao.com/2.png\"\"><IMG src=\"\"//h.taobao.com/3.jpg\"\">",
       1, false},
      {"policy 2 with a background",
       {"http://i/1.jpg"},
       {},
       "<IMG src=\"\"http://h.taobao.com/gone.jpg\"\"><IMG src=\"\"http://h.taobao.com/1.jpg\"\">"
       "<td background=\"\"http://h.taobao.com/gone2.jpg\"\"><td background=\"\"http://h.taobao.com/2.png\"\">",
       2, false},
      {"policy 3, one second try good and one not",
       {"http://i/1.jpg", "http://i/2.png"},
       {"http://i/red.jpg"},
       "<IMG src=\"\"http://h.taobao.com/gone.jpg\"\"><IMG src=\"\"" + empty3 +
           "\"\"><IMG src=\"\"http://h.taobao.com/1.jpg\"\">",
       3, false},
      {"marketplace space only, skips in the middle",
       {"http://i/1.jpg"},
       {},
       "<IMG src=\"\"http://other.com/x.jpg\"\"><IMG src=\"\"http://h.taobao.com/1.jpg\"\">"
       "<IMG src=\"\"https://other.com/y.jpg\"\"><IMG src=\"\"http://h.taobao.com/gone.jpg\"\">",
       2, true},
  };
  struct Outcome {
    std::vector<std::string> log;
    std::string desc, picture;
    std::map<std::string, std::string> files;
  };
  // Each run starts from the same state: served counts, messages, folder and name table are all
  // set up again. The pool is then the one difference between two runs of a case, and the outcomes
  // can be compared field by field, file names included.
  const auto runOnce = [&](const Case& c, web::FetchPool* pool) {
    servers.reset();
    // The address is part of the body, so bytes saved under another picture's name would show up
    // when the files are compared.
    for (const char* url : {"http://i/1.jpg", "http://h.taobao.com/1.jpg", "https://i/3.jpg"}) {
      servers.set(url, {kJpeg + url});
    }
    for (const char* url : {"http://i/2.png", "https://h.taobao.com/2.png", "http://h.taobao.com/2.png"}) {
      servers.set(url, {kPng + url});
    }
    servers.set("http://i/red.jpg", {kJpeg + "red"});
    servers.set("http://i/blue.jpg", {kJpeg + "blue"});
    servers.set("https://h.taobao.com/3.jpg", {kJpeg + "3"});
    servers.set(empty3, {kJpeg, "", kJpeg + "late"});
    messages.clear();
    fs::remove_all(testing::fsPath(folder));
    fs::create_directory(testing::fsPath(folder));
    PictureNames names([] { return std::string("7000"); });
    PictureJob j = job(c.policy, c.taobaoOnly);
    j.names = &names;
    j.pool = pool;
    // Later pictures answer sooner, so that together they finish out of order.
    j.fetch = wholeBodyFetch([this](const std::string& url) {
      // The wait is 1 to 12 milliseconds and depends on the address alone, so both runs of a case
      // get the same delays.
      std::this_thread::sleep_for(std::chrono::milliseconds(1 + static_cast<int>(std::hash<std::string>{}(url) % 12)));
      return servers.fetch(url);
    });
    ItemRecord r = record(c.desc);
    ResponseDocument doc;
    doc.load(answerWith(c.main, c.sale));
    EXPECT_TRUE(downloadPictures(r, doc, j));
    Outcome o{messages, r.desc, r.picture, {}};
    // Files are keyed by their path inside the package folder, description subfolder included, so
    // a missing, extra or misplaced file makes the maps differ.
    for (const auto& e : fs::recursive_directory_iterator(testing::fsPath(folder))) {
      if (e.is_regular_file()) o.files[platform::utf8FromPath(fs::relative(e.path(), testing::fsPath(folder)))] =
          readFile(platform::utf8FromPath(e.path()));
    }
    return o;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome alone = runOnce(c, nullptr);
    // Made anew for each case, so that the peak read below belongs to this case and not to a
    // busier one before it.
    web::FetchPool pool(web::FetchPool::Limits{24, 6});
    const Outcome together = runOnce(c, &pool);
    EXPECT_EQ(together.log, alone.log);
    EXPECT_EQ(together.desc, alone.desc);
    EXPECT_EQ(together.picture, alone.picture);
    EXPECT_EQ(together.files, alone.files);
    // Every main and sale-property picture has its file; the run really
    // fetched more than one at a time where there was more than one.
    EXPECT_GE(alone.files.size(), c.main.size() + c.sale.size());
    // Applies to the two cases with 8 and 3 such pictures. The others have at most one, and may
    // well never have two requests under way.
    if (c.main.size() + c.sale.size() > 2) {
      EXPECT_GT(pool.peakInFlight(), 1);
    }
  }
}

TEST_F(ItemPictures, StopDuringABurstWritesNothingOfTheUnfinishedPictures) {
  // Both are atomic because the fetches, the stopping thread and the stop hook of the job use them
  // at the same time.
  std::atomic<bool> stop{false};
  std::atomic<int> slowStarted{0};
  PictureJob j = job();
  j.downloadDescription = false;
  j.stopped = [&] { return stop.load(); };
  // "slow" pictures send half their bytes, then wait for the stop.
  j.fetch = [&](const std::string& url, const PictureSink& sink) {
    PictureFetchResult result;
    result.status = 200;
    if (url.find("slow") == std::string::npos) {
      result.complete = sink(kJpeg + url);
      return result;
    }
    // A sink that returns false wants no more bytes, so the fetch gives up at once. The counter
    // goes up only after the first half was accepted, so that the stopping thread can rely on
    // those bytes having been handed over.
    if (!sink(kJpeg)) return result;
    ++slowStarted;
    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The rest is sent after the stop on purpose: a transfer that could still finish must not turn
    // into a saved picture once the run is stopped.
    result.complete = sink("the rest");
    return result;
  };
  ResponseDocument doc;
  doc.load(answerWith({"http://i/fast1.jpg", "http://i/slow1.jpg", "http://i/fast2.jpg", "http://j/slow2.jpg"},
                      {"http://k/slow3.jpg"}));
  // Stop once the fast pictures stand on disk and the slow ones are half way.
  const auto fastOnDisk = [&] {
    int n = 0;
    // Unfinished files carry ".part" in their name. The comparison adds 1 for each entry without
    // it, so n counts the pictures that have their final name.
    for (const auto& e : fs::directory_iterator(testing::fsPath(folder))) n += e.path().string().find(".part") == std::string::npos;
    return n;
  };
  // Waits for a state rather than a time: all three slow pictures half sent and both fast ones
  // under their final names. The stop then falls at the same point on a slow machine as on a fast
  // one.
  std::thread stopper([&] {
    while (slowStarted.load() < 3 || fastOnDisk() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
  });
  // The limits must let the three slow pictures run at once. They hold their places until the
  // stop, and the stop waits for all three, so with fewer places the test would not end.
  web::FetchPool pool(web::FetchPool::Limits{24, 6});
  j.pool = &pool;
  std::vector<std::string> written;
  j.written = [&](const std::string& path, std::uint64_t, const std::string&) { written.push_back(path); };
  ItemRecord r = record("");
  EXPECT_FALSE(downloadPictures(r, doc, j));
  // Joined before the folder is read and before the locals that the thread refers to go out of
  // scope.
  stopper.join();
  // The two pictures that had arrived stand whole; of the three under way
  // nothing is left, not even a temporary file, and nothing was logged.
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(testing::fsPath(folder))) files.push_back(readFile(e.path().string()));
  // A directory is listed in no fixed order, and the names depend on the clock here, so the files
  // are compared by content, sorted. Each content ends in its address and tells which picture it
  // is.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{kJpeg + "http://i/fast1.jpg", kJpeg + "http://i/fast2.jpg"}));
  // Neither hook was called, not even for the two pictures that are on disk: an item that is
  // stopped reports nothing of what it had already saved.
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(written.empty());
}

}  // namespace
}  // namespace fenlio::engine
