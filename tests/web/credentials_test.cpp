/*
 * Checks how a rotated text is put back in order, and how an XML document is read as a list of
 * numbered children with attributes. The reader is loaded first and then asked by index, counting
 * from 1; what is not there reads as empty text. The last test builds a large document and bounds
 * the time for loading it and reading it by index.
 */
#include "web/credentials.h"

#include <gtest/gtest.h>

#include <chrono>

#include "web/credential_xml.h"

namespace fenlio::web {
namespace {

TEST(RestoreRotated, MovesTheStoredTextsHeadToItsEnd) {
  struct Case {
    const char* stored;
    int rotation;
    int width;
    const char* expected;
  };
  // All rows follow one rule: the last (width - rotation) characters, then the first (rotation)
  // characters, each count cut to the text's length and taken as zero when negative. "AB" with 3
  // and 8 gives its last 5 and its first 3, both the whole text, hence "ABAB". A rotation of 11
  // gives -3, so nothing, and then the whole text once.
  const Case cases[] = {
      {"ABCDEFGH", 3, 8, "DEFGHABC"},
      {"ABCDEFGH", 0, 8, "ABCDEFGH"},
      {"ABCDEFGH", 8, 8, "ABCDEFGH"},
      {"ABCDEFGHIJ", 3, 8, "FGHIJABC"},  // longer than its width: the same rule, no check
      {"AB", 3, 8, "ABAB"},              // shorter than the counts: never fails
      {"", 3, 8, ""},
      {"ABCDEFGH", 11, 8, "ABCDEFGH"},  // count beyond the width
      {"ABCDEFGH", -2, 8, "ABCDEFGH"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restoreRotated(c.stored, c.rotation, c.width), c.expected)
        << c.stored << " n=" << c.rotation << " w=" << c.width;
  }
}

TEST(CredentialXml, CountsRootChildrenAndReadsTheirAttributes) {
  CredentialXml xml;
  ASSERT_TRUE(
      xml.load("<?xml version=\"1.0\"?><r><!-- c --><a appkey=\"k1\" appsecret=\"s1\"/>text<b appkey=\"k2\">"
               "<inner appkey=\"no\"/></b><c/></r>"));
  // Only elements directly under the root count: a, b and c. The comment, the loose text and the
  // nested element do not.
  EXPECT_EQ(xml.childCount(), 3);
  EXPECT_EQ(xml.childAttribute(1, "appkey"), "k1");
  EXPECT_EQ(xml.childAttribute(1, "appsecret"), "s1");
  EXPECT_EQ(xml.childAttribute(2, "appkey"), "k2");
  EXPECT_EQ(xml.childAttribute(2, "appsecret"), "");
  EXPECT_EQ(xml.childAttribute(3, "appkey"), "");
  EXPECT_EQ(xml.childAttribute(4, "appkey"), "");
  EXPECT_EQ(xml.childAttribute(0, "appkey"), "");
}

TEST(CredentialXml, BodiesThatAreNoDocumentHaveNoChildren) {
  for (const char* body : {"", "not xml at all", "<r><a appkey=\"k\"></r>", "<r/>", "\xEF\xBB\xBF<r></r>"}) {
    CredentialXml xml;
    // The result is not compared, as the list mixes broken documents with well-formed ones whose
    // root is just empty.
    xml.load(body);
    EXPECT_EQ(xml.childCount(), 0) << body;
    EXPECT_EQ(xml.childAttribute(1, "appkey"), "") << body;
  }
}

std::string documentOf(int pairs) {
  std::string doc = "<?xml version=\"1.0\"?><r>";
  for (int i = 1; i <= pairs; ++i) {
    // Adding 10000000 and dropping the leading 1 pads the number to seven digits: 42 becomes
    // 10000042, then "0000042". Each key so has 8 characters.
    doc += "<p appkey=\"k" + std::to_string(10000000 + i).substr(1) + "\" appsecret=\"" + std::string(32, 's') + "\"/>";
  }
  return doc + "</r>";
}

TEST(CredentialXml, FiftyThousandPairsAreReadWellUnderASecond) {
  // Walking the list from its start for every pair took 37 s here; one pass
  // takes some 30 ms. The bound leaves room for any loaded machine.
  const std::string doc = documentOf(50000);
  const auto start = std::chrono::steady_clock::now();
  CredentialXml xml;
  ASSERT_TRUE(xml.load(doc));
  ASSERT_EQ(xml.childCount(), 50000);
  std::size_t bytes = 0;
  for (int i = 1; i <= xml.childCount(); ++i) {
    bytes += xml.childAttribute(i, "appkey").size() + xml.childAttribute(i, "appsecret").size();
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Each pair gives 8 bytes of key and 32 of secret.
  EXPECT_EQ(bytes, 50000u * 40u);
  EXPECT_EQ(xml.childAttribute(50000, "appkey"), "k0050000");
  EXPECT_LT(took, 1.0);
}

}  // namespace
}  // namespace fenlio::web
