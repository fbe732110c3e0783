/*
 * Checks records field by field and across field pairs, turning each broken rule into a
 * FieldValidationError instead of stopping at the first. Rules are stored per model name;
 * validate() looks the model up once, runs the field rules, then the validator objects, then the
 * cross-field rules, appending to one list. Values that are missing or null are skipped before a
 * rule sees them. A value of the wrong kind counts as a failure whose message says the rule cannot
 * be evaluated. The adding methods create a model's entry on first use, while the checking methods
 * are const and only read it.
 */
#include "zantoria/validation/validation.hpp"

#include <cmath>

#include "common/float_text.hpp"
#include "common/overloaded.hpp"
#include "common/quote.hpp"

namespace quorvel::zantoria {

using core::Value;
using core::ValueKind;

namespace {

// The longest prefix of `s` of at most `limit` bytes that ends on a whole
// UTF-8 character.
std::string_view cut_at_char(std::string_view s, std::size_t limit) {
  // The early return also guarantees that s[limit] below is a real byte.
  if (s.size() <= limit) return s;
  // Steps back while the first byte left out is a UTF-8 continuation byte (10xxxxxx). With a limit
  // of 100 and a three-byte character at bytes 99 to 101, s[100] is a continuation byte, so n
  // drops to 99 and the whole character is left out.
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// The pattern language: anchors "^" and "$", "*" separating pieces that
// must occur in order, and otherwise a substring.
bool pattern_matches(std::string_view p, std::string_view s) {
  if (p.empty()) return true;
  // Anchors are tried before "*", so in an anchored pattern a star is an ordinary character:
  // "^a*b" asks for text starting with the three characters a*b.
  const bool starts = p.front() == '^';
  // The size test keeps one character from serving as both anchors. It also keeps the substr
  // length below from wrapping: the shortest doubly anchored pattern is "^$", which gives length 0
  // and matches only empty text.
  const bool ends = p.size() > (starts ? 1u : 0u) && p.back() == '$';
  if (starts && ends) return s == p.substr(1, p.size() - 2);
  if (starts) return s.starts_with(p.substr(1));
  if (ends) return s.ends_with(p.substr(0, p.size() - 1));
  if (p.find('*') != std::string_view::npos) {
    std::size_t from = 0;
    std::size_t start = 0;
    // Runs once more when start equals p.size(), which handles the empty piece after a trailing
    // star; the next start is then past the end and the loop stops.
    while (start <= p.size()) {
      std::size_t star = p.find('*', start);
      if (star == std::string_view::npos) star = p.size();
      const std::string_view piece = p.substr(start, star - start);
      if (!piece.empty()) {
        const std::size_t at = s.find(piece, from);
        if (at == std::string_view::npos) return false;
        // The next search begins after this match, so pieces cannot overlap: "a*a" matches "aba"
        // but not "a".
        from = at + piece.size();
      }
      start = star + 1;
    }
    return true;
  }
  return s.find(p) != std::string_view::npos;
}

std::string wrong_kind(std::string_view rule, std::string_view expected, const Value& v) {
  std::string out = "rule '";
  out.append(rule).append("' cannot be evaluated: expected ").append(expected).append(", got ");
  out.append(validation::type_name(v));
  return out;
}

// Needs an integer or a float, since the float is dereferenced without a test; the range rule
// calls it only after establishing that.
std::string own_number_text(const Value& v) {
  if (const auto* i = v.as_integer()) return std::to_string(*i);
  return common::shortest_float(*v.as_float());
}

// -1, 0, 1, or nothing when the pair cannot be compared.
std::optional<int> compare_values(const Value& a, const Value& b) {
  // Two booleans order false before true: false against true gives 0 - 1 = -1.
  if (a.kind() == ValueKind::Bool && b.kind() == ValueKind::Bool) {
    return static_cast<int>(*a.as_bool()) - static_cast<int>(*b.as_bool());
  }
  // Integer pairs are compared as integers because a double cannot hold each one beyond 2^53:
  // 9007199254740993 would round to 9007199254740992 and the two would look equal.
  if (a.kind() == ValueKind::Integer && b.kind() == ValueKind::Integer) {
    const auto x = *a.as_integer();
    const auto y = *b.as_integer();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const auto number = [](const Value& v) -> std::optional<double> {
    if (const auto* i = v.as_integer()) return static_cast<double>(*i);
    if (const auto* f = v.as_float()) return *f;
    return std::nullopt;
  };
  // Reached by numeric pairs with at least one float; integer 2 against 2.5 gives -1. NaN has no
  // order, so it yields nothing instead of falling through to 0, which would read as equal.
  if (auto x = number(a), y = number(b); x && y) {
    if (std::isnan(*x) || std::isnan(*y)) return std::nullopt;
    return *x < *y ? -1 : *x > *y ? 1 : 0;
  }
  if (a.kind() == ValueKind::String && b.kind() == ValueKind::String) {
    // Strings order by their bytes, not by language or numeric value, so "10" comes before "9".
    // Only the sign of compare() is specified, hence the reduction to -1, 0 or 1.
    const int c = a.as_string()->view().compare(b.as_string()->view());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  return std::nullopt;
}

bool comparison_passes(CrossFieldComparison c, int ord) {
  switch (c) {
    case CrossFieldComparison::Lt: return ord < 0;
    case CrossFieldComparison::Lte: return ord <= 0;
    case CrossFieldComparison::Gt: return ord > 0;
    case CrossFieldComparison::Gte: return ord >= 0;
    case CrossFieldComparison::Eq: return ord == 0;
    case CrossFieldComparison::Ne: return ord != 0;
  }
  // Reached only by a value outside the enumerators, which then fails the comparison.
  return false;
}

}  // namespace

// For a custom rule the view points into the rule's own string, so it is valid only while the rule
// lives unchanged; callers that keep the name copy it.
std::string_view ValidationRule::name() const noexcept {
  return std::visit(common::Overloaded{
                        [](const MinLength&) -> std::string_view { return "min_length"; },
                        [](const MaxLength&) -> std::string_view { return "max_length"; },
                        [](const Pattern&) -> std::string_view { return "pattern"; },
                        [](const Range&) -> std::string_view { return "range"; },
                        [](const OneOf&) -> std::string_view { return "one_of"; },
                        [](const Custom& c) -> std::string_view { return c.name; },
                    },
                    detail_);
}

std::optional<std::string> ValidationRule::check(const Value& v) const {
  // Null for anything but a string; the text rules below test it before use and report a wrong
  // kind as a failure.
  const auto* s = v.as_string();
  return std::visit(
      common::Overloaded{
          [&](const MinLength& r) -> std::optional<std::string> {
            if (!s) return wrong_kind("min_length", "a string", v);
            if (s->size() >= r.min) return std::nullopt;
            return "value length " + std::to_string(s->size()) + " is less than minimum " + std::to_string(r.min);
          },
          [&](const MaxLength& r) -> std::optional<std::string> {
            if (!s) return wrong_kind("max_length", "a string", v);
            if (s->size() <= r.max) return std::nullopt;
            return "value length " + std::to_string(s->size()) + " exceeds maximum " + std::to_string(r.max);
          },
          [&](const Pattern& r) -> std::optional<std::string> {
            if (!s) return wrong_kind("pattern", "a string", v);
            if (pattern_matches(r.pattern, s->view())) return std::nullopt;
            return "value '" + s->str() + "' does not match pattern '" + r.pattern + "'";
          },
          [&](const Range& r) -> std::optional<std::string> {
            double x = 0;
            if (const auto* i = v.as_integer()) {
              x = static_cast<double>(*i);
            } else if (const auto* f = v.as_float()) {
              x = *f;
            } else {
              return wrong_kind("range", "a number", v);
            }
            // Phrased as "not below and not above", so both bounds are included and a NaN value,
            // for which either comparison is false, passes.
            if (!(r.min > x) && !(x > r.max)) return std::nullopt;
            return "value " + own_number_text(v) + " is outside range [" + common::shortest_float(r.min) + ", " +
                   common::shortest_float(r.max) + "]";
          },
          [&](const OneOf& r) -> std::optional<std::string> {
            if (!s) return wrong_kind("one_of", "a string", v);
            for (const auto& a : r.allowed) {
              if (a == s->view()) return std::nullopt;
            }
            return "value '" + s->str() + "' is not one of: [" + common::join(r.allowed, ", ") + "]";
          },
          [&](const Custom& r) -> std::optional<std::string> { return r.check ? r.check(v) : std::nullopt; },
      },
      detail_);
}

std::string_view CrossFieldRule::rule_name() const noexcept {
  // Indexed by the enumerator's number, so the order must match CrossFieldComparison; a new
  // enumerator needs an entry here, in operator_text() and in comparison_passes().
  static constexpr std::string_view kNames[] = {"cross_field_lt",  "cross_field_lte", "cross_field_gt",
                                                "cross_field_gte", "cross_field_eq",  "cross_field_ne"};
  return kNames[static_cast<std::size_t>(comparison)];
}

std::string_view CrossFieldRule::operator_text() const noexcept {
  static constexpr std::string_view kOps[] = {"<", "<=", ">", ">=", "==", "!="};
  return kOps[static_cast<std::size_t>(comparison)];
}

namespace validation {

std::string_view type_name(const Value& value) noexcept {
  return value.kind() == ValueKind::Bool ? std::string_view("boolean") : value.type_word();
}

std::string value_text(const Value& value) {
  std::string text = value.as_string() ? value.as_string()->str() : value.to_text();
  // Longer text comes out at no more than 103 bytes: up to 100 kept, plus the three dots.
  if (text.size() <= 100) return text;
  std::string out(cut_at_char(text, 100));
  out += "...";
  return out;
}

std::string display_value(const Value& value) {
  if (const auto* f = value.as_float()) return common::shortest_float(*f);
  if (const auto* s = value.as_string()) {
    if (s->size() <= 30) return "\"" + s->str() + "\"";
    return "\"" + std::string(cut_at_char(s->view(), 30)) + "...\"";
  }
  return value.to_text();
}

// With field_a "start" = 5, field_b "end" = 3 and Lt, the order is 1, the rule fails and the value
// text is "start < end (got 5 < 3)". The error's field is "start vs end".
std::optional<FieldValidationError> check_cross_field(const CrossFieldRule& rule, const core::ValueMap& record) {
  const Value* a = record.get(rule.field_a);
  const Value* b = record.get(rule.field_b);
  if (!a || !b || a->is_null() || b->is_null()) return std::nullopt;
  const std::string field = rule.field_a + " vs " + rule.field_b;
  const std::string op(rule.operator_text());
  const std::string value = rule.field_a + " " + op + " " + rule.field_b + " (got " + display_value(*a) + " " + op +
                            " " + display_value(*b) + ")";
  const auto ord = compare_values(*a, *b);
  // Kinds that cannot be ordered fail under every comparison, Ne included. The message is built
  // here because rule.message describes a failed comparison, not an impossible one.
  if (!ord) {
    std::string message = "rule '" + std::string(rule.rule_name()) + "' cannot be evaluated: '" + rule.field_a +
                          "' is " + std::string(type_name(*a)) + " and '" + rule.field_b + "' is " +
                          std::string(type_name(*b)) + ", which are not comparable";
    return FieldValidationError{field, std::string(rule.rule_name()), std::move(message), value};
  }
  if (comparison_passes(rule.comparison, *ord)) return std::nullopt;
  return FieldValidationError{field, std::string(rule.rule_name()), rule.message, value};
}

}  // namespace validation

// Looks up without inserting, so asking about an unknown model leaves no entry behind. The pointer
// belongs to models_ and must not outlive it.
const ValidationLayer::ModelRules* ValidationLayer::find(std::string_view model) const {
  auto it = models_.find(std::string(model));
  return it == models_.end() ? nullptr : &it->second;
}

bool ValidationLayer::has_rules_for(std::string_view model) const {
  const ModelRules* rules = find(model);
  return rules && (!rules->fields.empty() || !rules->validators.empty() || !rules->cross.empty());
}

std::size_t ValidationLayer::rule_count(std::string_view model) const {
  const ModelRules* rules = find(model);
  std::size_t n = 0;
  if (rules) {
    for (const auto& [field, list] : rules->fields) n += list.size();
  }
  return n;
}

// Inserts an empty entry when the model is new, which is why only the adding methods use it.
ValidationLayer::ModelRules& ValidationLayer::entry(std::string_view model) { return models_[std::string(model)]; }

void ValidationLayer::add_rule(std::string_view model, std::string_view field, ValidationRule rule) {
  auto& fields = entry(model).fields;
  // A linear search over a vector keeps fields in the order they were first named, and that order
  // decides the order of failures. Adding rules for name, age, name gives name with two rules,
  // then age with one.
  for (auto& [name, rules] : fields) {
    if (name == field) {
      rules.push_back(std::move(rule));
      return;
    }
  }
  fields.emplace_back(std::string(field), std::vector<ValidationRule>{std::move(rule)});
}

void ValidationLayer::add_validator(std::string_view model, std::string_view field,
                                    std::shared_ptr<const FieldValidator> validator) {
  // Grouped by field in the same way as add_rule(). The pointer must not be null, because
  // validate() calls through it directly.
  auto& list = entry(model).validators;
  for (auto& [name, vs] : list) {
    if (name == field) {
      vs.push_back(std::move(validator));
      return;
    }
  }
  list.emplace_back(std::string(field), std::vector<std::shared_ptr<const FieldValidator>>{std::move(validator)});
}

void ValidationLayer::add_cross_field_rule(std::string_view model, CrossFieldRule rule) {
  entry(model).cross.push_back(std::move(rule));
}

void ValidationLayer::append_field_failures(const ModelRules& rules, const core::ValueMap& record,
                                            std::vector<FieldValidationError>& out) const {
  for (const auto& [field, list] : rules.fields) {
    const Value* v = record.get(field);
    if (!v || v->is_null()) continue;
    for (const auto& rule : list) {
      if (auto message = rule.check(*v)) {
        // The name is copied because a view of a custom name would tie the error to the rule's
        // lifetime. The value text is made only on failure, so passing values cost no copy here.
        out.push_back(FieldValidationError{field, std::string(rule.name()), std::move(*message), validation::value_text(*v)});
      }
    }
  }
}

std::vector<FieldValidationError> ValidationLayer::check_field_rules(std::string_view model,
                                                                     const core::ValueMap& record) const {
  std::vector<FieldValidationError> out;
  if (const auto* rules = find(model)) append_field_failures(*rules, record, out);
  return out;
}

std::vector<FieldValidationError> ValidationLayer::validate(std::string_view model,
                                                            const core::ValueMap& record) const {
  std::vector<FieldValidationError> out;
  const auto* rules = find(model);
  // A model without an entry has nothing to break, so the empty result reads as valid.
  if (!rules) return out;
  append_field_failures(*rules, record, out);
  for (const auto& [field, list] : rules->validators) {
    const Value* v = record.get(field);
    if (!v || v->is_null()) continue;
    for (const auto& validator : list) {
      if (auto failure = validator->validate(field, *v)) {
        // Replaces whatever value the validator set, so its failures carry the same shortened text
        // as those of field rules.
        failure->value = validation::value_text(*v);
        out.push_back(std::move(*failure));
      }
    }
  }
  // Runs even when earlier steps failed, so one field can appear in both a field failure and a
  // cross-field failure.
  for (const auto& rule : rules->cross) {
    if (auto failure = validation::check_cross_field(rule, record)) out.push_back(std::move(*failure));
  }
  return out;
}

}  // namespace quorvel::zantoria
