// Fuzz targets for the SAML XML reader and the signature verifier. The
// reader: whatever the bytes, parsing returns a tree or a TreeError, and the
// canonical form of any tree it returns reads back to the same canonical
// form. The verifier: a changed signed response is either refused or
// yields exactly the genuine assertion's fields. In the test suite both run
// a fixed corpus and seeded random inputs; for long runs build them with
// libFuzzer as key_set_fuzz_test.cpp says, with -DQUORVEL_SAML_XML_LIBFUZZER
// (the verifier needs the xmlsec1 fixtures and runs in the suite only).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "enterprise/xml/canonical.hpp"

namespace quorvel::enterprise::xml {
namespace {

std::string check_xml_input(std::string_view bytes) {
  auto tree = parse_xml_tree(bytes);
  if (!tree) return tree.error().message.empty() ? "an error without a message" : "";
  std::string once;
  canonicalize_exclusive(*tree, {}, once);
  auto again = parse_xml_tree(once);
  if (!again) return "the canonical form does not read back: " + again.error().message + " in " + once;
  std::string twice;
  canonicalize_exclusive(*again, {}, twice);
  if (twice != once) return "the canonical form changed on a second pass: " + once + " / " + twice;
  return {};
}

}  // namespace
}  // namespace quorvel::enterprise::xml

#ifdef QUORVEL_SAML_XML_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!quorvel::enterprise::xml::check_xml_input(std::string_view(reinterpret_cast<const char*>(data), size)).empty())
    std::abort();
  return 0;
}
#else
#include <gtest/gtest.h>

#include "enterprise/sso/saml/signature_verify.hpp"
#include "saml_test_support.hpp"

namespace quorvel::enterprise::xml {
namespace {

TEST(SamlXmlFuzz, CorpusAndRandomDocuments) {
  const std::string corpus[] = {
      "", "<", "<a", "<a>", "</a>", "<a/>", "<a></a>", "<a b='c'/>", "<a b='&#x10FFFF;'/>", "<a>&#1114112;</a>",
      "<a>&;</a>", "<a>&#;</a>", "<a>&#x;</a>", "<?xml", "<!--", "<![CDATA[", "<a xmlns:p=''><p:b/></a>",
      "<a xmlns=''/>", "<p:a/>", "<a xml:lang='en' z='1'/>", "<a>\r\n</a>", "<a b='\r'/>", "<a><b></a>",
      "<a:/>", "<:a/>", "<a b:='1'/>", "<a xmlns:='u'/>", "\xEF\xBB\xBF", "<a>\xC0\x80</a>", "<a>]]></a>",
  };
  for (const auto& input : corpus) EXPECT_EQ(check_xml_input(input), "") << input;

  static const char* const kPieces[] = {
      "<a", "<p:b", "</a>", "</p:b>", ">", "/>", " x='1'", " p:y=\"2\"", " xmlns='urn:d'", " xmlns:p='urn:p'",
      " xmlns=''", " xml:lang='en'", "text", " ", "\n", "\r", "\t", "&amp;", "&lt;", "&#9;", "&#xD;", "&#x1F600;",
      "<![CDATA[<&>]]>", "<!-- c -->", "<?pi x?>", "<!DOCTYPE a>", "&x;", "&", "\xC3\xA9", "\xFF", "'", "\"", "=",
  };
  std::mt19937 rng(125);
  for (int i = 0; i < 20000; ++i) {
    std::string doc;
    const int n = static_cast<int>(rng() % 40);
    for (int j = 0; j < n; ++j) doc += kPieces[rng() % std::size(kPieces)];
    ASSERT_EQ(check_xml_input(doc), "") << doc;
  }
}

TEST(SamlVerifyFuzz, ChangedResponsesAreRefusedOrReadTheSame) {
  using namespace sso::saml;
  const std::string genuine = testing::signed_response();
  const std::string& pem = testing::signing_key("rsa2048").certificate_pem;
  const auto reference = verify_saml_response(genuine, pem);
  ASSERT_TRUE(reference) << reference.error().to_string();
  const auto same_fields = [&](const AssertionFields& f) {
    return f.assertion_id == reference->assertion_id && f.issuer == reference->issuer &&
           f.name_id == reference->name_id && f.audiences == reference->audiences &&
           f.attributes == reference->attributes && f.session_index == reference->session_index &&
           f.not_on_or_after == reference->not_on_or_after && f.name_id_format == reference->name_id_format;
  };
  std::mt19937 rng(2605);
  static const char* const kInserts[] = {"<", ">", "/", "\"", "'", " ", "&amp;", "x", "<saml:Assertion>", "</saml:Issuer>",
                                         "ID=\"a1\" ", "xmlns:saml=\"urn:x\" ", "xmlns:ds=\"urn:x\" ", "<!-- -->"};
  int accepted = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string doc = genuine;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % doc.size();
      switch (rng() % 4) {
        case 0: doc[at] = static_cast<char>(rng() % 256); break;
        case 1: doc.erase(at, 1 + rng() % 8); break;
        case 2: doc.insert(at, kInserts[rng() % std::size(kInserts)]); break;
        default: doc.insert(at, doc.substr(rng() % doc.size(), rng() % 200));
      }
    }
    auto fields = verify_saml_response(doc, pem);
    if (fields) {
      ++accepted;
      ASSERT_TRUE(same_fields(*fields)) << doc;
    }
  }
  // Edits outside the assertion (the response's own issuer, white space
  // between its elements) leave it verifiable; most edits do not.
  EXPECT_LT(accepted, 3000);
}

}  // namespace
}  // namespace quorvel::enterprise::xml
#endif
