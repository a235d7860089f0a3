/*
 * Tests the reader that turns the bytes of an answer into a tree and answers path queries on it.
 * Loading picks the encoding from the declaration, replaces broken bytes and either builds the
 * whole tree or leaves the document empty. Queries do not fail: a path that leads nowhere gives an
 * empty text or a count of 0, so empty() is what tells a missing node from an unreadable answer.
 * Very deep and very large inputs are covered as well.
 */
#include "engine/response_document.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace fenlio::engine {
namespace {

std::string gbk(std::string_view utf8) { return text::utf8ToGbk(utf8); }

TEST(ResponseDocument, EncodingFollowsTheDeclaration) {
  struct Case {
    const char* what;
    std::string body;
    std::string title;
  };
  const std::string name = "连衣裙";
  // The declaration decides, whatever the letter case, quotes or blanks around it, and a
  // byte-order mark before it does no harm. Without a declaration the bytes count as GBK.
  const Case cases[] = {
      {"GBK declared", gbk("<?xml version=\"1.0\" encoding=\"GBK\"?><r><title>连衣裙</title></r>"), name},
      {"no declaration is GBK", gbk("<r><title>连衣裙</title></r>"), name},
      {"utf-8 lower case", "<?xml version=\"1.0\" encoding=\"utf-8\"?><r><title>连衣裙</title></r>", name},
      {"UTF-8 upper case, single quotes", "<?xml version='1.0' encoding='UTF-8'?><r><title>连衣裙</title></r>", name},
      {"blanks around =", "<?xml version=\"1.0\" encoding = \"Utf-8\" ?><r><title>连衣裙</title></r>", name},
      {"byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><r><title>连衣裙</title></r>", name},
      // Undeclared UTF-8 is read as GBK: the six bytes become three other characters.
      {"undeclared UTF-8 is read as GBK", "<r><title>连衣裙</title></r>", text::gbkToUtf8("连衣裙")},
  };
  for (const auto& c : cases) {
    ResponseDocument doc;
    doc.load(c.body);
    EXPECT_EQ(doc.text("r/title"), c.title) << c.what;
  }
}

TEST(ResponseDocument, BrokenBytesBecomeStandIns) {
  ResponseDocument doc;
  doc.load("<?xml version=\"1.0\" encoding=\"utf-8\"?><r><t>a\xFF\xC3z</t></r>");
  EXPECT_EQ(doc.text("r/t"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
  doc.load(std::string("<r><t>a\x81") + "</t></r>");  // a GBK lead byte without its trail
  // The "<" after the lone lead byte must not be swallowed as its trail, or the end tag would be
  // lost and the document would load empty.
  ASSERT_FALSE(doc.empty());
  EXPECT_EQ(doc.text("r/t"), "a\xEF\xBF\xBD");
  // A zero byte is no character of either encoding: it must not reach a package.
  for (const std::string head : {"", "<?xml version=\"1.0\" encoding=\"utf-8\"?>"}) {
    // The length of 17 keeps the zero byte in the string; a plain literal would stop there.
    doc.load(head + std::string("<r><t>a\0b</t></r>", 17));
    EXPECT_EQ(doc.text("r/t"), "a\xEF\xBF\xBD" "b") << head;
  }
}

TEST(ResponseDocument, TextsStayAsTheyStand) {
  ResponseDocument doc;
  // References are left undecoded, which the mapping relies on to do its own decoding. Comments
  // and processing instructions vanish and the text around them is joined, while CDATA content is
  // taken literally. Text made of blanks alone reads as empty.
  doc.load(
      "<r a=\"1&amp;2\" b='x'>\r\n  <t>A &amp; B &lt;i&gt; &quot;q&quot;</t>"
      "<blank> \t\r\n </blank><self/><mixed>head<c>inner</c>tail</mixed>"
      "<commented>one<!-- note -->two</commented>"
      "<cdata>x<![CDATA[<b>&amp;</b>]]>y</cdata><pi>a<?proc x?>b</pi></r>");
  ASSERT_FALSE(doc.empty());
  EXPECT_EQ(doc.text("r/t"), "A &amp; B &lt;i&gt; &quot;q&quot;");
  EXPECT_EQ(doc.text("r/blank"), "");
  EXPECT_EQ(doc.text("r"), "");
  EXPECT_EQ(doc.text("r/self"), "");
  EXPECT_EQ(doc.text("r/mixed"), "head");  // up to the next tag only
  EXPECT_EQ(doc.text("r/mixed/c"), "inner");
  EXPECT_EQ(doc.text("r/commented"), "onetwo");
  EXPECT_EQ(doc.text("r/cdata"), "x<b>&amp;</b>y");
  EXPECT_EQ(doc.text("r/pi"), "ab");
  EXPECT_EQ(doc.attribute("r", "a"), "1&amp;2");
  EXPECT_EQ(doc.attribute("@1", "b"), "x");
  EXPECT_EQ(doc.attribute("r", "c"), "");
  EXPECT_EQ(doc.attribute("r/none", "a"), "");
}

TEST(ResponseDocument, PathQueries) {
  ResponseDocument doc;
  doc.load(
      "<?xml version=\"1.0\"?><root><msg>first</msg><msg>second</msg>"
      "<list><e><v>1</v></e><e><v>2</v></e><e><v>3</v></e></list><Msg>case</Msg></root>");
  struct Case {
    const char* path;
    const char* text;
    int children;
  };
  // A name picks the first child so called, with case counting; "@n" picks the nth child of any
  // name, counted from 1, so "root/@2" is the second msg. A step that is empty, zero, too large or
  // not purely a number matches nothing, even when the number would overflow an integer.
  const Case cases[] = {
      {"root", "", 4},
      {"@1", "", 4},
      {"@1/msg", "first", 0},
      {"root/@2", "second", 0},
      {"root/Msg", "case", 0},
      {"root/MSG", "", 0},
      {"ROOT/msg", "", 0},
      {"other/msg", "", 0},
      {"@2/msg", "", 0},
      {"root/list", "", 3},
      {"root/list/@3/v", "3", 0},
      {"root/list/@1/v", "1", 0},
      {"root/list/@0/v", "", 0},
      {"root/list/@4/v", "", 0},
      {"root/list/@99999999999999999999999/v", "", 0},
      {"root/list/@/v", "", 0},
      {"root/list/@2x/v", "", 0},
      {"root/list/e/v", "1", 0},
      {"root//msg", "", 0},
      {"root/msg/", "", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(doc.text(c.path), c.text) << c.path;
    EXPECT_EQ(doc.childCount(c.path), c.children) << c.path;
  }
}

TEST(ResponseDocument, WhatIsNotADocumentLoadsEmpty) {
  const char* bodies[] = {
      "",
      "just text",
      "<?xml version=\"1.0\"?>",
      "<r><a></b></r>",  // end tag of another element
      "<r><a></r>",      // closes the outer one first
      "<r><a>text</a>",  // never closed
      "</r>",            // end tag first
      "<r><!-- open comment</r>",
      "<r><![CDATA[open</r>",
      "<r a=1></r>",    // attribute without quotes
      "<r a=\"1></r>",  // attribute quote never closed
      "<r",             // start tag never closed
      "< r></r>",       // no name
      "<r></ r>",
  };
  for (const char* body : bodies) {
    ResponseDocument doc;
    // Loading a good document first shows that a failed load also clears what was there before.
    doc.load("<ok/>");
    ASSERT_FALSE(doc.empty());
    doc.load(body);
    EXPECT_TRUE(doc.empty()) << body;
    EXPECT_EQ(doc.text("@1"), "") << body;
    EXPECT_EQ(doc.childCount("@1"), 0) << body;
  }
}

TEST(ResponseDocument, WhatFollowsTheRootIsIgnored) {
  ResponseDocument doc;
  // Reading ends with the root's end tag, so the mismatched x and y after it do not make the
  // document empty.
  doc.load("<r><m>1</m></r>\r\n<!-- tail --><x></y>");
  ASSERT_FALSE(doc.empty());
  EXPECT_EQ(doc.text("@1/m"), "1");
}

TEST(ResponseDocument, LoadReplacesThePreviousDocument) {
  ResponseDocument doc;
  doc.load("<a><m>1</m></a>");
  doc.load("<b><n>2</n></b>");
  EXPECT_EQ(doc.text("a/m"), "");
  EXPECT_EQ(doc.text("@1/n"), "2");
  // The cut-off body names the same elements as the document before it, so an old tree left in
  // place would still answer "2".
  doc.load("<b><n>");
  EXPECT_EQ(doc.text("@1/n"), "");
}

TEST(ResponseDocument, DeepNestingNeitherCrashesNorOverflows) {
  // Deep enough that a function calling itself once per level could exhaust the stack, be it while
  // parsing, following a path or freeing the tree.
  constexpr int kDepth = 200000;
  std::string body;
  body.reserve(kDepth * 8);
  for (int i = 0; i < kDepth; ++i) body += "<a>";
  body += "deep";
  for (int i = 0; i < kDepth; ++i) body += "</a>";
  {
    ResponseDocument doc;
    doc.load(body);
    ASSERT_FALSE(doc.empty());
    EXPECT_EQ(doc.childCount("a/a"), 1);
    // Reaching the innermost element walks the whole chain.
    std::string path = "a";
    // The path has 200000 steps: "a" for the root and 199999 times "@1".
    for (int i = 1; i < kDepth; ++i) path += "/@1";
    EXPECT_EQ(doc.text(path), "deep");
  }                              // the tree goes here
  // Takes off the four bytes of the last "</a>", so the root stays open and the whole document is
  // rejected.
  body.resize(body.size() - 4);  // one element left open
  ResponseDocument doc;
  doc.load(body);
  EXPECT_TRUE(doc.empty());
}

TEST(ResponseDocument, LongTextsAndManyChildren) {
  std::string desc(6 * 1024 * 1024, 'x');
  // Commas at regular places show that the reader returns them unchanged; making them full-width
  // is left to the description cleanup.
  for (std::size_t i = 0; i < desc.size(); i += 1000) desc[i] = ',';
  ResponseDocument doc;
  doc.load("<?xml version=\"1.0\" encoding=\"utf-8\"?><r><desc>" + desc + "</desc></r>");
  EXPECT_EQ(doc.text("r/desc"), desc);

  std::string many = "<r><skus>";
  for (int i = 1; i <= 5000; ++i) many += "<sku><price>" + std::to_string(i) + "</price></sku>";
  many += "</skus></r>";
  doc.load(many);
  EXPECT_EQ(doc.childCount("r/skus"), 5000);
  // The prices equal their positions, so asking for entry 4321 would reveal a count that is off by
  // one.
  EXPECT_EQ(doc.text("r/skus/@4321/price"), "4321");
}

}  // namespace
}  // namespace fenlio::engine
