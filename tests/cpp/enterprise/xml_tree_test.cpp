#include "enterprise/xml/xml_tree.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::enterprise::xml {
namespace {

constexpr std::string_view kAssertionNs = "urn:oasis:names:tc:SAML:2.0:assertion";

XmlElement parse_ok(std::string_view text) {
  auto root = parse_xml_tree(text);
  if (!root) {
    ADD_FAILURE() << "parse failed: " << root.error().message << " for " << text;
    return {};
  }
  return std::move(root).value();
}

std::string parse_error(std::string_view text) {
  auto root = parse_xml_tree(text);
  if (root) return "<parsed>";
  return (root.error().kind == TreeError::Kind::TooLarge ? "too large: " : "") + root.error().message;
}

std::string nested(std::size_t depth, std::string_view inner = "") {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += "<e>";
  s += inner;
  for (std::size_t i = 0; i < depth; ++i) s += "</e>";
  return s;
}

TEST(XmlTree, DeclarationCommentsAndProcessingInstructionsLeaveNoTrace) {
  const XmlElement root = parse_ok("\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- c --><r>a<!-- x -->b<?pi data?>"
                                   "<![CDATA[<&>]]></r><!-- after -->");
  EXPECT_EQ(root.local_name, "r");
  ASSERT_EQ(root.children.size(), 3u);  // "a", "b", CDATA: the comment split the text
  EXPECT_EQ(*root.children[0].text(), "a");
  EXPECT_EQ(*root.children[1].text(), "b");
  EXPECT_EQ(*root.children[2].text(), "<&>");
  EXPECT_EQ(root.text(), "ab<&>");
}

TEST(XmlTree, ReferencesAndAttributeNormalisation) {
  const XmlElement root = parse_ok("<r a=\"x\ty\nz\" b=\"x&#9;y\" c='&lt;&#x3C;&amp;&quot;&apos;&gt;'>&amp;&#60;&#x3c;&#x1F600;</r>");
  EXPECT_EQ(root.attribute("a"), "x y z");
  EXPECT_EQ(root.attribute("b"), "x\ty");
  EXPECT_EQ(root.attribute("c"), "<<&\"'>");
  EXPECT_EQ(root.text(), "&<<\xF0\x9F\x98\x80");
  EXPECT_EQ(root.children.size(), 4u);  // each reference is its own text node
}

TEST(XmlTree, RefusalsCarryTheirMessages) {
  struct Case {
    std::string xml;
    std::string want;  // exact message, or a prefix ending in "*"
  };
  const Case cases[] = {
      {"<!DOCTYPE r><r/>", "DOCTYPE/DTD is not permitted in SAML responses"},
      {"<r/><!DOCTYPE r>", "DOCTYPE/DTD is not permitted in SAML responses"},
      {"<!-- c --><!doctype r [<!ENTITY x 'y'>]><r>&x;</r>", "DOCTYPE/DTD is not permitted in SAML responses"},
      {"<r>&x;</r>", "unknown entity '&x;'"},
      {"<r a='&x;'/>", "attribute 'a': unknown entity '&x;'"},
      {"<r>a & b</r>", "'&' does not start a reference"},
      {"<r>&#0;</r>", "character reference '&#0;' is not a Unicode scalar value"},
      {"<r>&#xD800;</r>", "character reference '&#xD800;' is not a Unicode scalar value"},
      {"<r>&#xZZ;</r>", "invalid character reference '&#xZZ;'"},
      {"", "no root element"},
      {"   text only ", "no root element"},
      {"<r>", "no root element"},
      {"</r>", "end tag </r> without an open element"},
      {"<a></b>", "end tag </b> does not match <a>"},
      {"<r a='1' a='2'/>", "duplicate attribute 'a'"},
      {"<r a='1'b='2'/>", "expected white space before an attribute in <r>"},
      {"<r a/>", "attribute 'a' has no value"},
      {"<r a='1/>", "unclosed attribute value of 'a'"},
      {"<r a='<'/>", "attribute 'a': '<' in attribute value"},
      {"<r", "unclosed tag <r>"},
      {"<r><!-- x", "unclosed comment"},
      {"<r><![CDATA[x", "unclosed CDATA section"},
      {"<1r/>", "tag: invalid name '1r'"},
      {"<r>\xFF</r>", "text: invalid utf-8 sequence of 1 bytes from index 0"},
      {"<r\xC3/>", "tag: name: incomplete utf-8 byte sequence from index 1"},
      {"<r><!ELEMENT x ANY></r>", "unknown markup '<!'"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.xml), c.want) << c.xml;
}

TEST(XmlTree, NestingStopsAtOneHundredOpenElements) {
  EXPECT_EQ(parse_ok(nested(100)).local_name, "e");
  EXPECT_EQ(parse_ok(nested(100, "<leaf/>")).local_name, "e");  // a self-closing tag does not count
  EXPECT_EQ(parse_error(nested(101)), "too large: element nesting exceeds depth 100");
  // Refused at the 101st start tag, before the rest is even read.
  EXPECT_EQ(parse_error(nested(101).substr(0, 101 * 3) + "\xFF"), "too large: element nesting exceeds depth 100");
}

TEST(XmlTree, ASecondTopLevelElementReplacesTheFirst) {
  EXPECT_EQ(parse_ok("<first/><second>x</second>").local_name, "second");
  EXPECT_EQ(parse_ok("<first></first><second/>").local_name, "second");
  EXPECT_EQ(parse_ok("<only/>").local_name, "only");
}

TEST(XmlTree, NamesSplitAtTheFirstColonAndResolveThroughTheirScope) {
  const XmlElement root = parse_ok(
      "<r xmlns='urn:d' xmlns:s='urn:one'>"
      "<s:Assertion/>"
      "<saml:Assertion xmlns:saml='urn:oasis:names:tc:SAML:2.0:assertion' x:ID='i1'/>"
      "<Assertion/>"
      "<q xmlns=''><Assertion/></q>"
      "<a:b:c xmlns:a='urn:a'/>"
      "<s:x xmlns:s='urn:two'><s:y xmlns:s='urn:three'/></s:x>"
      "</r>");
  const auto element = [&](std::size_t i) { return root.children.at(i).element(); };
  EXPECT_TRUE(root.is_named("urn:d", "r"));
  EXPECT_TRUE(element(0)->is_named("urn:one", "Assertion"));
  EXPECT_TRUE(element(1)->is_named(kAssertionNs, "Assertion"));
  EXPECT_EQ(element(1)->attribute("ID"), "i1");
  EXPECT_EQ(element(1)->attributes[0].prefix, "x");
  EXPECT_TRUE(element(2)->is_named("urn:d", "Assertion"));
  EXPECT_FALSE(element(2)->is_named(kAssertionNs, "Assertion"));
  const XmlElement* undeclared = element(3)->children.at(0).element();
  EXPECT_FALSE(undeclared->is_named("urn:d", "Assertion"));
  EXPECT_EQ(element(4)->prefix, "a");
  EXPECT_EQ(element(4)->local_name, "b:c");
  const XmlElement* rebound = element(5)->children.at(0).element();
  EXPECT_TRUE(element(5)->is_named("urn:two", "x"));
  EXPECT_TRUE(rebound->is_named("urn:three", "y"));  // the nearest declaration wins
  const std::vector<NamespaceBinding> want{{std::nullopt, "urn:d"}, {"s", "urn:one"}, {"s", "urn:two"}, {"s", "urn:three"}};
  EXPECT_EQ(rebound->namespaces(), want);
  // Without any binding an unprefixed element matches no namespace.
  EXPECT_FALSE(parse_ok("<Assertion/>").is_named(kAssertionNs, "Assertion"));
  EXPECT_FALSE(parse_ok("<saml:Assertion/>").is_named(kAssertionNs, "Assertion"));
}

TEST(XmlTree, LookupsOverChildrenAndDescendants) {
  const XmlElement root = parse_ok(
      "<a xmlns='urn:x'>  a<b id='1'><b id='2'/></b>c<o:b xmlns:o='urn:o'/><b id='3'/>  </a>");
  EXPECT_EQ(root.text(), "ac");
  EXPECT_EQ(root.first_child("urn:x", "b")->attribute("id"), "1");
  EXPECT_EQ(root.children_named("urn:x", "b").size(), 2u);
  std::string order;
  for (const XmlElement* e : root.descendants_named("urn:x", "b")) order += *e->attribute("id");
  EXPECT_EQ(order, "123");
  EXPECT_EQ(root.descendants_named("urn:x", "a").size(), 1u);  // the element itself counts
  EXPECT_EQ(root.first_child("urn:x", "none"), nullptr);
  EXPECT_EQ(root.attribute("none"), std::nullopt);
}

// Attack shapes a hostile IdP or a man in the middle could post: each is a
// clear refusal or an ordinary tree, in bounded time and memory.
TEST(XmlTreeSecurity, HostileDocumentsStayBounded) {
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">]>"
      "<lolz>&lol2;</lolz>";
  EXPECT_EQ(parse_error(laughs), "DOCTYPE/DTD is not permitted in SAML responses");
  EXPECT_EQ(parse_error("<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>"),
            "DOCTYPE/DTD is not permitted in SAML responses");
  EXPECT_EQ(parse_error("<!DOCTYPE r [<!ENTITY % p SYSTEM \"http://x/\"> %p;]><r/>"),
            "DOCTYPE/DTD is not permitted in SAML responses");
  EXPECT_EQ(parse_error("<r>&lol;</r>"), "unknown entity '&lol;'");

  std::string wide = "<r";
  for (int i = 0; i < 100000; ++i) wide += " a" + std::to_string(i) + "='v'";
  wide += "/>";
  EXPECT_EQ(parse_ok(wide).attributes.size(), 100000u);
  EXPECT_EQ(parse_error(wide.substr(0, wide.size() - 2) + " a99999='w'/>"), "duplicate attribute 'a99999'");

  // 30,000 declarations over 120,000 children: the children share one scope.
  std::string many = "<r";
  for (int i = 0; i < 30000; ++i) many += " xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(i) + "'";
  many += ">";
  for (int i = 0; i < 120000; ++i) many += "<p7:c/>";
  many += "</r>";
  const XmlElement root = parse_ok(many);
  ASSERT_EQ(root.children.size(), 120000u);
  EXPECT_EQ(root.children.back().element()->scope.get(), root.scope.get());
  EXPECT_TRUE(root.children.back().element()->is_named("urn:7", "c"));

  EXPECT_EQ(parse_error("<a><b></a></b>"), "end tag </a> does not match <b>");
}

}  // namespace
}  // namespace quorvel::enterprise::xml
