// The reader of the diagnosis answer, which arrives as a parsed JSON value. Their texts follow the JSON record reader's wording, without
// positions, since a value has none.
#include <array>
#include <span>

#include "common/quote.hpp"
#include "core/value/json.hpp"
#include "core/value/json_record.hpp"
#include "tamrix/planning/answer_names.hpp"
#include "tamrix/planning/planning_answers.hpp"

namespace quorvel::tamrix::planning {

namespace {

using core::Value;
using detail::kCategoryNames;
using detail::kStrategyNames;
using core::ValueKind;
namespace json = core::json;

// Names the kind of value met, with its content for booleans, integers, floats and strings. Each
// accessor is dereferenced only under its own kind, so the pointer is set there.
std::string found(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null: return "null";
    case ValueKind::Bool: return *v.as_bool() ? "boolean `true`" : "boolean `false`";
    case ValueKind::Integer: return "integer `" + std::to_string(*v.as_integer()) + "`";
    case ValueKind::Float: {
      std::string out = "floating point `";
      json::write_float(out, *v.as_float());
      return out + "`";
    }
    case ValueKind::String: return "string " + common::quoted(v.as_string()->view());
    case ValueKind::Bytes: return "byte array";
    case ValueKind::Array: return "sequence";
    case ValueKind::Object: return "map";
  }
  return "value";
}

// An integer 5 where a string is wanted gives "invalid type: integer `5`, expected a string".
std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + found(v) + ", expected " + std::string(expected);
}

using Text = Result<void, std::string>;

// On refusal `out` keeps its former content.
Text read_string(const Value& v, std::string& out) {
  const auto* s = v.as_string();
  if (s == nullptr) return Err(invalid_type(v, "a string"));
  out.assign(s->view());
  return {};
}

// A record given as an object (members in key order, unknown ones
// ignored, every field required) or as an array of exactly its fields.
template <std::size_t N, class ReadField>
Text read_value_record(const Value& v, std::string_view record, const std::array<std::string_view, N>& fields,
                       ReadField&& read_field) {
  if (const auto* m = v.as_object()) {
    std::array<bool, N> seen{};
    // Reading stops at the first refused member, before absent fields are looked for. So
    // {"category": 5} is refused for the integer, not for the four fields it lacks.
    for (const auto& [key, member] : *m) {
      std::size_t i = 0;
      while (i < N && fields[i] != key.view()) ++i;
      if (i == N) continue;
      seen[i] = true;
      if (auto r = read_field(i, member); !r) return r;
    }
    // Absent fields are reported in the order of `fields`, not in key order: an empty object names
    // fields[0].
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i]) return Err(json::missing_field(fields[i]));
    }
    return {};
  }
  const std::string what = "struct " + std::string(record);
  const auto* a = v.as_array();
  if (a == nullptr) return Err(invalid_type(v, what));
  // Elements are matched to fields by position, and the length is judged only afterwards, so a bad
  // element outranks a wrong count. Elements past N are not read, which keeps the index given to
  // `read_field` below N.
  for (std::size_t i = 0; i < a->size() && i < N; ++i) {
    if (auto r = read_field(i, (*a)[i]); !r) return r;
  }
  if (a->size() != N) return Err(json::invalid_length(a->size(), what, N));
  return {};
}

// Accepts a bare name or an object whose single key is the name and whose member is null, so "x"
// and {"x": null} read alike.
template <class E, std::size_t N>
Text read_unit_enum(const Value& v, const std::array<std::string_view, N>& names, E& out) {
  auto pick = [&](std::string_view name) -> Text {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == name) {
        // The position in `names` becomes the enumerator's value, so the table must follow the
        // enum's order, counted from zero.
        out = static_cast<E>(i);
        return {};
      }
    }
    return Err(json::unknown_variant(name, std::span<const std::string_view>(names)));
  };
  if (const auto* s = v.as_string()) return pick(s->view());
  if (const auto* m = v.as_object()) {
    // Checked before begin() is dereferenced, which an empty object would not allow.
    if (m->size() != 1) return Err(std::string("invalid value: map, expected map with a single key"));
    const auto& [key, member] = *m->begin();
    // The name is judged before the member, so an unknown name with a non-null member is reported
    // as an unknown variant.
    QV_TRY(pick(key.view()));
    if (!member.is_null()) return Err(invalid_type(member, "unit variant"));
    return {};
  }
  return Err(invalid_type(v, "string or map"));
}

// The order is shared with the switch in parse_diagnosis, where the index picks the case, and is
// also the element order of the array form. Reordering one means reordering the other.
constexpr std::array<std::string_view, 5> kDiagnosisFields = {"category", "root_cause", "suggested_strategy",
                                                              "retryable", "context"};

OrchestrationError parse_error(std::string message) {
  return OrchestrationError::structured_output_parse(0, std::move(message));
}


}  // namespace

Result<Diagnosis, OrchestrationError> parse_diagnosis(const core::Value& answer) {
  Diagnosis d;
  auto read = read_value_record(answer, "Diagnosis", kDiagnosisFields, [&d](std::size_t field, const Value& v) -> Text {
    switch (field) {
      case 0: return read_unit_enum(v, kCategoryNames, d.category);
      case 1: return read_string(v, d.root_cause);
      case 2: return read_unit_enum(v, kStrategyNames, d.suggested_strategy);
      case 3:
        if (const auto* b = v.as_bool()) {
          d.retryable = *b;
          return {};
        }
        return Err(invalid_type(v, "a boolean"));
      // Index 4, the context, takes a value of whatever kind, null included, but the field must
      // still be present.
      default: d.context = v; return {};
    }
  });
  // The fields filled before the refusal are dropped with `d`. A null answer reads "diagnosis:
  // invalid type: null, expected struct Diagnosis".
  if (!read) return Err(parse_error("diagnosis: " + read.error()));
  return d;
}

}  // namespace quorvel::tamrix::planning
