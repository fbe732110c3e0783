// The flat record read out of a verified SAML assertion: which elements
// and attributes count, how their text is taken, how repeats combine. It
// judges nothing and never fails; the service provider checks the values.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "enterprise/xml/xml_tree.hpp"

namespace quorvel::enterprise::sso::saml {

inline constexpr std::string_view kAssertionNs = "urn:oasis:names:tc:SAML:2.0:assertion";

struct AssertionFields {
  std::string assertion_id;
  std::string issuer;   // empty without an Issuer
  std::string name_id;  // empty without Subject/NameID
  std::optional<std::string> name_id_format;
  std::vector<std::string> audiences;  // document order, every restriction
  std::optional<std::string> issue_instant;
  std::optional<std::string> not_before;
  std::optional<std::string> not_on_or_after;
  std::optional<std::string> session_index;
  std::map<std::string, std::vector<std::string>> attributes;  // byte-wise key order
};

// Only direct children in the assertion namespace are read: an Issuer or
// NameID nested anywhere else is not. Only the first Conditions counts.
AssertionFields read_assertion_fields(const xml::XmlElement& assertion, std::string_view assertion_id);

}  // namespace quorvel::enterprise::sso::saml
