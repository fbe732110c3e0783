/*
 * Reads a policy from JSON text and builds policies, users and contexts step by step in code.
 * Policy::from_json hands read_policy to the document reader, which calls back with a field index;
 * rules go on to read_rule, which scans the whole object first and reads the fields once the kind
 * is known. A failure at any depth returns through the Result chain, so a caller gets either a
 * complete Policy or an error. The with_ methods work on temporaries and move the object through,
 * so calls can be chained.
 */
#include "enterprise/policy/policy_model.hpp"

#include <array>
#include <chrono>
#include <utility>

#include "core/value/json_record.hpp"

namespace quorvel::enterprise::policy {

namespace json = core::json;
using json::Reader;
using JsonResult = Result<void, json::Error>;

namespace {

// The position is the enumerator's number, used in both directions: index 2, "majority_pass", is
// read as MajorityPass and written back from it. Reordering here or in the enum must be done in
// both places.
constexpr std::array<std::string_view, 3> kCombinations = {"all_must_pass", "any_must_pass", "majority_pass"};
// The position selects the case in read_rule's switch, so 0 must stay "rbac" and 1 "abac"; the
// last falls to the default branch.
constexpr std::array<std::string_view, 3> kRuleTypes = {"rbac", "abac", "custom"};

JsonResult read_time(Reader& r, common::time::UtcDateTime& out) {
  QV_TRY_ASSIGN(std::string text, r.read_string());
  auto parsed = common::time::UtcDateTime::parse_rfc3339(text);
  if (!parsed) return Err(r.error(parsed.error()));
  out = *parsed;
  return {};
}

// The match is on exact bytes, and `out` is written only when a spelling matches.
JsonResult read_combination(Reader& r, CombinationStrategy& out) {
  QV_TRY_ASSIGN(std::string text, r.read_string());
  for (std::size_t i = 0; i < kCombinations.size(); ++i) {
    if (kCombinations[i] == text) {
      out = static_cast<CombinationStrategy>(i);
      return {};
    }
  }
  return Err(r.error(json::unknown_variant(text, kCombinations)));
}

// A rule object: "type" and the fields of its kind, in any order. The kind
// is known only once "type" is read, so each known key's value is kept as a
// reader positioned on it and read afterwards; keys that are no field of
// the kind are then ignored, whatever their type.
JsonResult read_rule(Reader& r, PolicyRule& out) {
  // Listed in the order of the Key enumerators below, since a position found here indexes `slots`
  // and a Key indexes both arrays.
  constexpr std::array<std::string_view, 7> kKeys = {"type",      "role",  "resource",  "action",
                                                     "attribute", "value", "expression"};
  enum Key : std::size_t { Type, Role, Resource, Action, Attribute, ValueKey, Expression };
  struct Slot {
    std::optional<Reader> at;        // on the value, first occurrence
    std::optional<Reader> repeated;  // after the key of a second one
  };
  std::array<Slot, kKeys.size()> slots;
  if (r.peek() != Reader::Token::ObjectStart) return Err(r.invalid_type("internally tagged enum PolicyRule"));
  QV_TRY(r.begin_object());
  for (;;) {
    QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
    if (!key) break;
    std::size_t i = 0;
    while (i < kKeys.size() && kKeys[i] != *key) ++i;
    if (i < kKeys.size()) {
      Slot& slot = slots[i];
      if (!slot.at) {
        // Copied before skip_value moves `r` on, so the copy stays at the value while the scan
        // continues to the next key.
        slot.at = r;
      } else if (!slot.repeated) {
        // A second "type" fails at once. For other keys the repeat is only noted, because it
        // matters only if the kind uses the key: a custom rule with "role" given twice is still
        // accepted.
        if (i == Type) return Err(json::duplicate_field(r, r.offset(), "type"));
        slot.repeated = r;
      }
    }
    QV_TRY(r.skip_value());
  }
  if (!slots[Type].at) return Err(r.error(json::missing_field("type")));
  Reader& tag = *slots[Type].at;
  // Reads through the saved copy, so an unknown kind is reported from the tag's own reader and not
  // from `r`, which is past the object by now.
  QV_TRY_ASSIGN(std::string type, tag.read_string());
  std::size_t kind = 0;
  while (kind < kRuleTypes.size() && kRuleTypes[kind] != type) ++kind;
  if (kind == kRuleTypes.size()) return Err(tag.error(json::unknown_variant(type, kRuleTypes)));

  // The kind's fields, each required and given once.
  auto field = [&](Key k) -> Result<Reader*, json::Error> {
    // A missing field is reported from `r`, at the end of the scan, as it has no place of its own;
    // a repeated one from the reader saved after its second key.
    Slot& slot = slots[k];
    if (!slot.at) return Err(r.error(json::missing_field(kKeys[k])));
    if (slot.repeated) return Err(json::duplicate_field(*slot.repeated, slot.repeated->offset(), kKeys[k]));
    return &*slot.at;
  };
  auto text = [&](Key k, std::string& into) -> JsonResult {
    QV_TRY_ASSIGN(Reader * at, field(k));
    return json::read_string_into(*at, into);
  };
  // Fields are read in the order written here, not in document order, and this decides which error
  // comes first: an rbac rule lacking both "action" and "role" reports "role".
  switch (kind) {
    case 0: {
      RbacRule rule;
      QV_TRY(text(Role, rule.role));
      QV_TRY(text(Resource, rule.resource));
      QV_TRY(text(Action, rule.action));
      out = std::move(rule);
      break;
    }
    case 1: {
      AbacRule rule;
      QV_TRY(text(Attribute, rule.attribute));
      QV_TRY_ASSIGN(Reader * at, field(ValueKey));
      QV_TRY_ASSIGN(rule.value, at->read_value());
      QV_TRY(text(Resource, rule.resource));
      out = std::move(rule);
      break;
    }
    // Only kind 2 gets here, as an unknown type has already returned above.
    default: {
      CustomRule rule;
      QV_TRY(text(Expression, rule.expression));
      out = std::move(rule);
    }
  }
  return {};
}

JsonResult read_policy(Reader& r, Policy& out) {
  // The case labels below are positions in this list, and the optional bit 1 << 3 stands for
  // position 3, "description". Moving a field means changing all three.
  static constexpr std::array<std::string_view, 8> kFields = {"id",    "version",     "name",       "description",
                                                              "rules", "combination", "created_at", "updated_at"};
  return json::read_record(
      r, "Policy", kFields,
      [&](std::size_t i) -> JsonResult {
        switch (i) {
          case 0: return json::read_string_into(r, out.id);
          case 1: return json::read_string_into(r, out.version);
          case 2: return json::read_string_into(r, out.name);
          case 3: {
            // A null is consumed and `description` stays empty, the same result as leaving the key
            // out.
            if (r.peek() == Reader::Token::Null) return r.skip_value();
            std::string d;
            QV_TRY(json::read_string_into(r, d));
            out.description = std::move(d);
            return {};
          }
          case 4:
            if (r.peek() != Reader::Token::ArrayStart) return Err(r.invalid_type("a sequence"));
            return json::read_sequence(r, [&]() -> JsonResult {
              // A new rule for each element, appended only once read in full, so `out.rules` keeps
              // the document's order.
              PolicyRule rule;
              QV_TRY(read_rule(r, rule));
              out.rules.push_back(std::move(rule));
              return {};
            });
          case 5: return read_combination(r, out.combination);
          case 6: return read_time(r, out.created_at);
          default: return read_time(r, out.updated_at);
        }
      },
      json::RecordForm{.optional_in_object = std::uint64_t{1} << 3});
}

}  // namespace

// The value is used as an index without a range check, so it must be one of the three enumerators.
std::string_view combination_spelling(CombinationStrategy strategy) noexcept {
  return kCombinations[static_cast<std::size_t>(strategy)];
}

Policy Policy::make(std::string id, std::string name) {
  Policy p;
  p.id = std::move(id);
  p.version = "1.0";
  p.name = std::move(name);
  p.created_at = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  // Copied rather than read from the clock again, so a new policy has exactly equal times.
  p.updated_at = p.created_at;
  return p;
}

// Moves the whole policy out, so the caller must use the returned value and not the object it was
// called on. The timestamps are left as they are.
Policy Policy::with_version(std::string v) && {
  version = std::move(v);
  return std::move(*this);
}

Policy Policy::with_description(std::string d) && {
  description = std::move(d);
  return std::move(*this);
}

Result<Policy, json::Error> Policy::from_json(std::string_view text) {
  return json::read_document<Policy>(text, read_policy);
}

ContextUser ContextUser::with_role(std::string role) && {
  roles.push_back(std::move(role));
  return std::move(*this);
}

ContextUser ContextUser::with_attribute(std::string_view key, core::Value value) && {
  attributes.insert(key, std::move(value));
  return std::move(*this);
}

EvaluationContext EvaluationContext::with_environment(std::string_view key, core::Value value) && {
  environment.insert(key, std::move(value));
  return std::move(*this);
}

}  // namespace quorvel::enterprise::policy
