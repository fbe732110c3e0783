/*
 * Builds an SsoUser from a provider's claims by following configured claim paths. lookup_claim
 * walks a path to a value, claim_as_string turns that value into text, and map_claims_to_user
 * applies both to the mapping. Failures on user_id and email end the mapping with an error, while
 * failures on the other fields just leave them out.
 */
#include "enterprise/sso/claim_mapping.hpp"

#include "common/white_space.hpp"
#include "core/value/json.hpp"

namespace quorvel::enterprise::sso {
namespace {

std::string_view type_name(const core::Value& v) {
  switch (v.kind()) {
    case core::ValueKind::Null: return "null";
    case core::ValueKind::Bool: return "bool";
    case core::ValueKind::Integer:
    case core::ValueKind::Float: return "number";
    case core::ValueKind::Array: return "array";
    case core::ValueKind::Object: return "object";
    // Also the answer for kinds not listed above, so a new value kind would be reported as
    // "string" until it gets its own case.
    default: return "string";
  }
}

}  // namespace

Result<core::Value, std::string> lookup_claim(const ClaimSet& claims, std::string_view path) {
  std::size_t end = path.find('.');
  // Without a dot, end is npos, so the first piece is the whole path and the loop is skipped.
  const std::string_view first = path.substr(0, end);
  const core::Value* current = claims.get(first);
  if (current == nullptr) return Err("claim not found: " + std::string(first));
  while (end != std::string_view::npos) {
    const std::size_t start = end + 1;
    end = path.find('.', start);
    // For "org.department", end is 3 and start is 4; no further dot is found, so the piece runs to
    // the end as "department". For "a..b" the middle piece has length 0.
    const std::string_view piece = path.substr(start, end == std::string_view::npos ? end : end - start);
    const core::ValueMap* object = current->as_object();
    // The message names the path's first piece however deep the walk has gone, but the type is
    // that of the value reached.
    if (object == nullptr) {
      return Err("expected object at '" + std::string(first) + "' but got " + std::string(type_name(*current)));
    }
    current = object->get(piece);
    if (current == nullptr) {
      return Err("nested claim not found: " + std::string(piece) + " in path " + std::string(path));
    }
  }
  return *current;
}

Result<std::string, std::string> claim_as_string(const ClaimSet& claims, std::string_view path) {
  QV_TRY_ASSIGN(core::Value value, lookup_claim(claims, path));
  switch (value.kind()) {
    case core::ValueKind::String: return value.as_string()->str();
    case core::ValueKind::Bool: return std::string(*value.as_bool() ? "true" : "false");
    case core::ValueKind::Integer:
    // A numeric id is accepted as text this way: the claim 42 becomes "42".
    case core::ValueKind::Float: return core::json::write(value);
    case core::ValueKind::Null: return Err(std::string("claim value is null"));
    default: return Err("expected string, got " + std::string(type_name(value)));
  }
}

Result<SsoUser, SsoError> map_claims_to_user(std::string_view provider_name, const AttributeMapping& mapping,
                                             const ClaimSet& claims) {
  auto required = [&](const std::string& path, std::string_view field) -> Result<std::string, SsoError> {
    auto text = claim_as_string(claims, path);
    if (!text) {
      return Err(SsoError::attribute_mapping("required claim '" + path + "' (" + std::string(field) +
                                             "): " + text.error()));
    }
    return std::move(text).value();
  };
  SsoUser user;
  QV_TRY_ASSIGN(user.user_id, required(mapping.user_id, "user_id"));
  QV_TRY_ASSIGN(user.email, required(mapping.email, "email"));
  if (mapping.name) {
    if (auto name = claim_as_string(claims, *mapping.name)) user.name = std::move(name).value();
  }
  if (mapping.roles) {
    // Uses lookup_claim because claim_as_string would refuse an array. The result stays alive for
    // the whole block, which the list pointer and the text view below depend on.
    if (auto roles = lookup_claim(claims, *mapping.roles)) {
      if (const core::Array* list = roles->as_array()) {
        for (const core::Value& item : *list) {
          // Array items that are not strings are skipped, and the rest keep their order.
          if (const auto* s = item.as_string()) user.roles.push_back(s->str());
        }
      } else if (const auto* text = roles->as_string()) {
        std::string_view rest = text->view();
        for (;;) {
          const std::size_t comma = rest.find(',');
          const std::string_view piece = common::trim_white_space(rest.substr(0, comma));
          if (!piece.empty()) user.roles.emplace_back(piece);
          // " admin, ,dev" gives "admin", then an empty piece that is dropped, then "dev". The
          // break must precede remove_prefix, since npos + 1 wraps to 0 and the loop would never
          // advance.
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
        }
      }
    }
  }
  for (const auto& [attribute, path] : mapping.custom) {
    if (auto value = claim_as_string(claims, path)) user.attributes.emplace(attribute, std::move(value).value());
  }
  user.provider = std::string(provider_name);
  return user;
}

}  // namespace quorvel::enterprise::sso
