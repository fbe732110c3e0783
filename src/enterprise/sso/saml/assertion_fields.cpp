/*
 * Copies the parts of a SAML assertion that a login needs out of the XML tree into a flat record
 * that owns its strings. Missing elements leave their fields empty or unset, so the caller can
 * tell what was absent and judge it.
 */
#include "enterprise/sso/saml/assertion_fields.hpp"

namespace quorvel::enterprise::sso::saml {
namespace {

std::optional<std::string> attribute_text(const xml::XmlElement& e, std::string_view name) {
  if (const auto v = e.attribute(name)) return std::string(*v);
  return std::nullopt;
}

}  // namespace

// The ID is supplied by the caller and is not read from the element here.
AssertionFields read_assertion_fields(const xml::XmlElement& assertion, std::string_view assertion_id) {
  AssertionFields f;
  f.assertion_id = std::string(assertion_id);
  if (const auto* issuer = assertion.first_child(kAssertionNs, "Issuer")) f.issuer = issuer->text();
  if (const auto* subject = assertion.first_child(kAssertionNs, "Subject")) {
    if (const auto* name_id = subject->first_child(kAssertionNs, "NameID")) {
      f.name_id = name_id->text();
      f.name_id_format = attribute_text(*name_id, "Format");
    }
  }
  if (const auto* conditions = assertion.first_child(kAssertionNs, "Conditions")) {
    f.not_before = attribute_text(*conditions, "NotBefore");
    f.not_on_or_after = attribute_text(*conditions, "NotOnOrAfter");
    for (const auto* restriction : conditions->children_named(kAssertionNs, "AudienceRestriction"))
      for (const auto* audience : restriction->children_named(kAssertionNs, "Audience"))
        f.audiences.push_back(audience->text());
  }
  for (const auto* statement : assertion.children_named(kAssertionNs, "AttributeStatement")) {
    for (const auto* attribute : statement->children_named(kAssertionNs, "Attribute")) {
      const auto name = attribute->attribute("Name");
      if (!name) continue;
      // Creates the entry even when no AttributeValue follows, so such an attribute is kept with
      // an empty list. Repeated names add to one list: two "role" attributes holding "a" and "b"
      // give {"a", "b"}.
      auto& values = f.attributes[std::string(*name)];
      for (const auto* value : attribute->children_named(kAssertionNs, "AttributeValue")) values.push_back(value->text());
    }
  }
  for (const auto* authn : assertion.children_named(kAssertionNs, "AuthnStatement")) {
    // Statements without a SessionIndex are passed over; the first one that has it wins.
    if (auto index = attribute_text(*authn, "SessionIndex")) {
      f.session_index = std::move(index);
      break;
    }
  }
  f.issue_instant = attribute_text(assertion, "IssueInstant");
  return f;
}

}  // namespace quorvel::enterprise::sso::saml
