#include "web/credentials.h"

#include <gtest/gtest.h>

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
    xml.load(body);
    EXPECT_EQ(xml.childCount(), 0) << body;
    EXPECT_EQ(xml.childAttribute(1, "appkey"), "") << body;
  }
}

}  // namespace
}  // namespace fenlio::web
