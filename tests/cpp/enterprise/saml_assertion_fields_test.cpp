/*
 * Checks how the fields of a SAML assertion are read out of a parsed XML tree. Each test gives
 * `read` the inner XML, which it wraps in a namespaced root, parses and passes to
 * read_assertion_fields together with an assertion ID chosen by the caller. The first test pins
 * what is collected from elements in the right place, the second what is passed over because of
 * its place or namespace. No signature is involved here.
 */
#include "enterprise/sso/saml/assertion_fields.hpp"

#include <gtest/gtest.h>

namespace quorvel::enterprise::sso::saml {
namespace {

AssertionFields read(const std::string& inner, const std::string& attributes = "") {
  // The ID in the XML differs from the "the-id" passed below, so a reader that took the ID from
  // the element would fail the first test.
  const std::string xml = "<saml:Assertion xmlns:saml='urn:oasis:names:tc:SAML:2.0:assertion' ID='x'" + attributes +
                          ">" + inner + "</saml:Assertion>";
  auto root = xml::parse_xml_tree(xml);
  if (!root) ADD_FAILURE() << root.error().message;
  // ADD_FAILURE records a failed parse without leaving the function, so a default value has to be
  // returned.
  return root ? read_assertion_fields(*root, "the-id") : AssertionFields{};
}

TEST(SamlAssertionFields, ReadsDirectChildrenInTheAssertionNamespace) {
  const AssertionFields f = read(
      "<saml:Issuer> idp </saml:Issuer>"
      "<saml:Subject><saml:NameID Format='fmt'> bob </saml:NameID></saml:Subject>"
      "<saml:Conditions NotBefore='nb' NotOnOrAfter='na'>"
      "<saml:AudienceRestriction><saml:Audience>a1</saml:Audience><saml:Audience/></saml:AudienceRestriction>"
      "<saml:AudienceRestriction><saml:Audience>a2</saml:Audience></saml:AudienceRestriction></saml:Conditions>"
      "<saml:Conditions NotBefore='second'/>"
      "<saml:AuthnStatement/><saml:AuthnStatement SessionIndex='s2'/><saml:AuthnStatement SessionIndex='s3'/>"
      "<saml:AttributeStatement>"
      "<saml:Attribute Name='g'><saml:AttributeValue> x </saml:AttributeValue><saml:AttributeValue>y</saml:AttributeValue>"
      "<saml:AttributeValue><b/></saml:AttributeValue></saml:Attribute>"
      "<saml:Attribute><saml:AttributeValue>nameless</saml:AttributeValue></saml:Attribute>"
      "<saml:Attribute Name='empty'/></saml:AttributeStatement>"
      "<saml:AttributeStatement><saml:Attribute Name='g'><saml:AttributeValue>z</saml:AttributeValue></saml:Attribute>"
      "<saml:Attribute Name='empty'/><saml:Attribute Name='a'><saml:AttributeValue>1</saml:AttributeValue></saml:Attribute>"
      "</saml:AttributeStatement>",
      " IssueInstant='ii'");
  EXPECT_EQ(f.assertion_id, "the-id");
  EXPECT_EQ(f.issuer, "idp");
  EXPECT_EQ(f.name_id, "bob");
  EXPECT_EQ(f.name_id_format, "fmt");
  EXPECT_EQ(f.not_before, "nb");  // only the first Conditions counts
  EXPECT_EQ(f.not_on_or_after, "na");
  // The empty Audience is kept as "", and both restrictions are joined into one list in document
  // order.
  EXPECT_EQ(f.audiences, (std::vector<std::string>{"a1", "", "a2"}));
  // The first AuthnStatement has no SessionIndex, so the search goes on to the next one; s3 comes
  // too late.
  EXPECT_EQ(f.session_index, "s2");
  EXPECT_EQ(f.issue_instant, "ii");
  // "g" gathers values across both statements: trimmed "x", "y", "" for the value that holds just
  // an element, then "z". The Attribute without a Name leaves no entry.
  const std::map<std::string, std::vector<std::string>> want{{"a", {"1"}}, {"empty", {}}, {"g", {"x", "y", "", "z"}}};
  EXPECT_EQ(f.attributes, want);
}

TEST(SamlAssertionFields, IgnoresWhatIsNotADirectChildInTheNamespace) {
  const AssertionFields f = read(
      "<saml:Other><saml:Issuer>nested</saml:Issuer></saml:Other>"
      "<saml:NameID>outside subject</saml:NameID>"
      "<saml:Subject><x:NameID xmlns:x='urn:other'>other ns</x:NameID></saml:Subject>"
      "<Issuer>no namespace</Issuer>");
  // Absent issuer and name ID read as empty strings, while the attributes checked below stay
  // nullopt.
  EXPECT_EQ(f.issuer, "");
  EXPECT_EQ(f.name_id, "");
  EXPECT_EQ(f.name_id_format, std::nullopt);
  EXPECT_TRUE(f.audiences.empty());
  EXPECT_EQ(f.not_before, std::nullopt);
  EXPECT_EQ(f.not_on_or_after, std::nullopt);
  EXPECT_EQ(f.session_index, std::nullopt);
  EXPECT_EQ(f.issue_instant, std::nullopt);
  EXPECT_TRUE(f.attributes.empty());
}

}  // namespace
}  // namespace quorvel::enterprise::sso::saml
