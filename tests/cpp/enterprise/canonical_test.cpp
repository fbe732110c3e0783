#include "enterprise/xml/canonical.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/hash.hpp"
#include "token_test_support.hpp"

namespace quorvel::enterprise::xml {
namespace {

struct Case {
  std::string xml;
  std::vector<int> path;  // element children from the root down to the apex
  std::string prefixes;   // a PrefixList value
};

const XmlElement& apex_of(const XmlElement& root, const std::vector<int>& path) {
  const XmlElement* e = &root;
  for (const int want : path) {
    int seen = 0;
    for (const XmlNode& c : e->children) {
      if (const XmlElement* child = c.element()) {
        if (seen++ == want) {
          e = child;
          break;
        }
      }
    }
  }
  return *e;
}

std::string canonical(const Case& c) {
  auto root = parse_xml_tree(c.xml);
  if (!root) {
    ADD_FAILURE() << root.error().message << " for " << c.xml;
    return {};
  }
  std::string out;
  canonicalize_exclusive(apex_of(*root, c.path), parse_prefix_list(c.prefixes), out);
  return out;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // The apex uses a prefix bound on its parent only.
      {"<r xmlns:saml='urn:s'><saml:A><saml:B/></saml:A></r>", {0}, ""},
      // A child repeating its parent's binding writes nothing; a re-binding is declared again.
      {"<p:a xmlns:p='urn:1'><p:b xmlns:p='urn:1'/><p:c xmlns:p='urn:2'><p:d/></p:c></p:a>", {}, ""},
      // Declared on the apex but unused: dropped there, declared where first used.
      {"<a xmlns:u='urn:u' xmlns:v='urn:v'><b><u:c/><u:d/></b><v:e/></a>", {}, ""},
      // The inclusive list declares a prefix in scope even unused; an unbound one is skipped.
      {"<a xmlns:u='urn:u' xmlns:w='urn:w'><b/></a>", {}, "u nothere"},
      {"<a xmlns='urn:d' xmlns:u='urn:u'><u:b/><c/></a>", {0}, "u"},
      // Below the apex an inclusive prefix is declared again only where it is re-bound.
      {"<a xmlns:u='urn:1'><b xmlns:u='urn:2'><c/></b><d xmlns:u='urn:1'/><e xmlns:v='urn:v'/></a>", {}, "u v"},
      // Default namespaces: declared where used; an empty one under a non-empty one.
      {"<a xmlns='urn:d'><b><c xmlns=''><e/></c></b></a>", {}, ""},
      {"<r xmlns='urn:d'><a xmlns=''><b/></a></r>", {0}, ""},
      {"<r><a xmlns=''/></r>", {0}, ""},
      // Attribute order: empty namespace by local name, then by namespace URI.
      {"<a z='1' a='2' q:b='3' p:b='4' p:a='5' xmlns:q='urn:a' xmlns:p='urn:b'/>", {}, ""},
      {"<a xmlns:q='urn:z' xmlns:p='urn:a' q:x='1' p:y='2' p:x='3'/>", {}, ""},
      // Escaping: text and attribute values, CR, tab and line feed by reference.
      {"<a t='&gt;&amp;&lt;&quot;&#9;&#10;&#13;'>&gt; &amp; &lt; \" ' &#13; &#9;</a>", {}, ""},
      // CDATA and comments.
      {"<a><![CDATA[<x> & ]]><!-- c -->tail</a>", {}, ""},
      // A SAML-shaped assertion deep inside a response, with the usual prefixes.
      {"<samlp:Response xmlns:samlp='urn:oasis:names:tc:SAML:2.0:protocol' "
       "xmlns:saml='urn:oasis:names:tc:SAML:2.0:assertion' ID='r1'><saml:Issuer>idp</saml:Issuer>"
       "<saml:Assertion ID='a1' Version='2.0' xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
       "<saml:Issuer>idp</saml:Issuer><saml:AttributeStatement><saml:Attribute Name='role'>"
       "<saml:AttributeValue xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xsi:type='xs:string'>admin"
       "</saml:AttributeValue></saml:Attribute></saml:AttributeStatement></saml:Assertion></samlp:Response>",
       {1}, "xs"},
  };
  return all;
}

TEST(ExclusiveCanonical, FixedFormsOfTheRules) {
  const auto at = [](std::size_t i) { return canonical(cases()[i]); };
  EXPECT_EQ(at(0), "<saml:A xmlns:saml=\"urn:s\"><saml:B></saml:B></saml:A>");
  EXPECT_EQ(at(1), "<p:a xmlns:p=\"urn:1\"><p:b></p:b><p:c xmlns:p=\"urn:2\"><p:d></p:d></p:c></p:a>");
  EXPECT_EQ(at(2), "<a><b><u:c xmlns:u=\"urn:u\"></u:c><u:d xmlns:u=\"urn:u\"></u:d></b><v:e xmlns:v=\"urn:v\"></v:e></a>");
  EXPECT_EQ(at(3), "<a xmlns:u=\"urn:u\"><b></b></a>");
  EXPECT_EQ(at(5), "<a xmlns:u=\"urn:1\"><b xmlns:u=\"urn:2\"><c></c></b><d></d><e xmlns:v=\"urn:v\"></e></a>");
  EXPECT_EQ(at(6), "<a xmlns=\"urn:d\"><b><c xmlns=\"\"><e></e></c></b></a>");
  EXPECT_EQ(at(7), "<a><b></b></a>");  // never an empty default at the apex
  EXPECT_EQ(at(9), "<a xmlns:p=\"urn:b\" xmlns:q=\"urn:a\" a=\"2\" z=\"1\" q:b=\"3\" p:a=\"5\" p:b=\"4\"></a>");
  EXPECT_EQ(at(11), "<a t=\">&amp;&lt;&quot;&#x9;&#xA;&#xD;\">&gt; &amp; &lt; \" ' &#xD; \t</a>");
  EXPECT_EQ(at(12), "<a>&lt;x&gt; &amp; tail</a>");
  // Where the tree differs from libxml2 on purpose: "#default" names the
  // default namespace in the inclusive list, and processing instructions are
  // not in the tree at all.
  EXPECT_EQ(canonical({"<a xmlns='urn:d' xmlns:u='urn:u'><u:b/></a>", {0}, "#default u"}),
            "<u:b xmlns=\"urn:d\" xmlns:u=\"urn:u\"></u:b>");
  EXPECT_EQ(canonical({"<a>x<?pi data?>y</a>", {}, ""}), "<a>xy</a>");
}

// The same bytes as the XML library most Python services sign and verify
// with (lxml over libxml2), for every case of the table.
TEST(ExclusiveCanonical, MatchesLxml) {
  std::string input;
  for (const Case& c : cases()) {
    std::string path;
    for (const int i : c.path) path += std::to_string(i) + ",";
    input += common::base64_encode(c.xml) + " " + common::base64_encode(path) + " " +
             common::base64_encode(c.prefixes) + "\n";
  }
  const std::string script = R"(
import base64, os
from lxml import etree
for line in open(os.environ['CASES']).read().splitlines():
    xml, path, prefixes = (base64.b64decode(p).decode() for p in line.split(' '))
    el = etree.fromstring(xml.encode())
    for i in [int(x) for x in path.split(',') if x]:
        el = [c for c in el if isinstance(c.tag, str)][i]
    out = etree.tostring(el, method='c14n', exclusive=True, with_comments=False,
                         inclusive_ns_prefixes=prefixes.split() or None)
    print(base64.b64encode(out).decode())
)";
  const auto out = tokens::testing::run_python(script, {{"CASES", input}});
  ASSERT_TRUE(out.has_value());
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = out->find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(out->substr(start, nl - start));
  ASSERT_EQ(lines.size(), cases().size()) << *out;
  for (std::size_t i = 0; i < cases().size(); ++i)
    EXPECT_EQ(canonical(cases()[i]), common::base64_decode(lines[i]).value_or("?")) << cases()[i].xml;
}

TEST(ExclusiveCanonical, WideAndDeepDocumentsStayLinear) {
  // 20,000 inclusive prefixes written on the apex, over 60,000 children:
  // without the re-declaration rule this is 1.2 billion lookups.
  std::string xml = "<r";
  for (int i = 0; i < 20000; ++i) xml += " xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(i) + "'";
  xml += ">";
  for (int i = 0; i < 60000; ++i) xml += "<p" + std::to_string(i % 20000) + ":c/>";
  xml += "</r>";
  auto root = parse_xml_tree(xml);
  ASSERT_TRUE(root);
  InclusivePrefixes all;
  for (int i = 0; i < 20000; ++i) all.emplace_back("p" + std::to_string(i));
  std::string out;
  canonicalize_exclusive(*root, all, out);
  EXPECT_TRUE(out.ends_with("<p19999:c></p19999:c></r>"));
  EXPECT_EQ(out.find("xmlns", out.find('>')), std::string::npos);  // no child repeats a declaration
}

}  // namespace
}  // namespace quorvel::enterprise::xml
