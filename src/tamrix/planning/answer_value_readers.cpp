// The readers of answers that arrive as parsed JSON values (decomposition,
// diagnosis). Their texts follow the JSON record reader's wording, without
// positions, since a value has none.
#include <array>
#include <span>

#include "common/float_text.hpp"
#include "common/quote.hpp"
#include "common/white_space.hpp"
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

std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + found(v) + ", expected " + std::string(expected);
}

using Text = Result<void, std::string>;

Text read_string(const Value& v, std::string& out) {
  const auto* s = v.as_string();
  if (s == nullptr) return Err(invalid_type(v, "a string"));
  out.assign(s->view());
  return {};
}

Text read_strings(const Value& v, std::vector<std::string>& out) {
  const auto* a = v.as_array();
  if (a == nullptr) return Err(invalid_type(v, "a sequence"));
  out.clear();
  out.reserve(a->size());
  for (const Value& e : *a) {
    const auto* s = e.as_string();
    if (s == nullptr) return Err(invalid_type(e, "a string"));
    out.emplace_back(s->view());
  }
  return {};
}

Text read_f64(const Value& v, double& out) {
  if (const auto* i = v.as_integer()) {
    out = static_cast<double>(*i);
    return {};
  }
  if (const auto* f = v.as_float()) {
    out = *f;
    return {};
  }
  return Err(invalid_type(v, "f64"));
}

Text read_indices(const Value& v, std::vector<std::uint64_t>& out) {
  const auto* a = v.as_array();
  if (a == nullptr) return Err(invalid_type(v, "a sequence"));
  out.clear();
  out.reserve(a->size());
  for (const Value& e : *a) {
    const auto* i = e.as_integer();
    if (i == nullptr) return Err(invalid_type(e, "u64"));
    if (*i < 0) return Err("invalid value: integer `" + std::to_string(*i) + "`, expected u64");
    out.push_back(static_cast<std::uint64_t>(*i));
  }
  return {};
}

// A record given as an object (members in key order, unknown ones
// ignored, every field required) or as an array of exactly its fields.
template <std::size_t N, class ReadField>
Text read_value_record(const Value& v, std::string_view record, const std::array<std::string_view, N>& fields,
                       ReadField&& read_field) {
  if (const auto* m = v.as_object()) {
    std::array<bool, N> seen{};
    for (const auto& [key, member] : *m) {
      std::size_t i = 0;
      while (i < N && fields[i] != key.view()) ++i;
      if (i == N) continue;
      seen[i] = true;
      if (auto r = read_field(i, member); !r) return r;
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i]) return Err(json::missing_field(fields[i]));
    }
    return {};
  }
  const std::string what = "struct " + std::string(record);
  const auto* a = v.as_array();
  if (a == nullptr) return Err(invalid_type(v, what));
  for (std::size_t i = 0; i < a->size() && i < N; ++i) {
    if (auto r = read_field(i, (*a)[i]); !r) return r;
  }
  if (a->size() != N) return Err(json::invalid_length(a->size(), what, N));
  return {};
}

template <class E, std::size_t N>
Text read_unit_enum(const Value& v, const std::array<std::string_view, N>& names, E& out) {
  auto pick = [&](std::string_view name) -> Text {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == name) {
        out = static_cast<E>(i);
        return {};
      }
    }
    return Err(json::unknown_variant(name, std::span<const std::string_view>(names)));
  };
  if (const auto* s = v.as_string()) return pick(s->view());
  if (const auto* m = v.as_object()) {
    if (m->size() != 1) return Err(std::string("invalid value: map, expected map with a single key"));
    const auto& [key, member] = *m->begin();
    QV_TRY(pick(key.view()));
    if (!member.is_null()) return Err(invalid_type(member, "unit variant"));
    return {};
  }
  return Err(invalid_type(v, "string or map"));
}

constexpr std::array<std::string_view, 5> kSubtaskFields = {"description", "capabilities", "complexity",
                                                            "dependencies", "required_context_keys"};
constexpr std::array<std::string_view, 5> kDiagnosisFields = {"category", "root_cause", "suggested_strategy",
                                                              "retryable", "context"};

OrchestrationError parse_error(std::string message) {
  return OrchestrationError::structured_output_parse(0, std::move(message));
}

std::string subtask_prefix(std::size_t i) { return "subtask[" + std::to_string(i) + "]: "; }

}  // namespace

Result<std::vector<Subtask>, OrchestrationError> parse_decomposition(const core::Value& answer) {
  const Value* list = nullptr;
  if (const auto* m = answer.as_object()) list = m->get("subtasks");
  const auto* items = list != nullptr ? list->as_array() : nullptr;
  if (items == nullptr) return Err(parse_error("missing or invalid 'subtasks' array"));
  if (items->empty()) return Err(parse_error("subtasks array is empty"));
  const std::size_t n = items->size();
  std::vector<Subtask> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Subtask s;
    auto read = read_value_record(
        (*items)[i], "Subtask", kSubtaskFields, [&s](std::size_t field, const Value& v) -> Text {
          switch (field) {
            case 0: return read_string(v, s.description);
            case 1: return read_strings(v, s.capabilities);
            case 2: return read_f64(v, s.complexity);
            case 3: return read_indices(v, s.dependencies);
            default: return read_strings(v, s.required_context_keys);
          }
        });
    if (!read) return Err(parse_error(subtask_prefix(i) + read.error()));
    // Written so that NaN fails as well.
    if (!(s.complexity >= 0.0 && s.complexity <= 1.0)) {
      return Err(parse_error(subtask_prefix(i) + "complexity " + common::shortest_float(s.complexity) +
                             " not in [0.0, 1.0]"));
    }
    if (common::trim_white_space(s.description).empty()) {
      return Err(parse_error(subtask_prefix(i) + "empty description"));
    }
    for (const std::uint64_t d : s.dependencies) {
      if (d >= n) {
        return Err(parse_error(subtask_prefix(i) + "dependency index " + std::to_string(d) +
                               " out of bounds (max " + std::to_string(n - 1) + ")"));
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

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
      default: d.context = v; return {};
    }
  });
  if (!read) return Err(parse_error("diagnosis: " + read.error()));
  return d;
}

}  // namespace quorvel::tamrix::planning
