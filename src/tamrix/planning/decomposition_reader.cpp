// The decomposition answer read from its text in one pass of the pull
// reader, building no JSON value: the decomposer's road, where answers run
// to hundreds of subtasks. Its outcomes are those of reading the text as a
// JSON value and then checking it: a repeated key keeps its last value, the
// members of a subtask object are judged in key order, unknown members are
// ignored, and the reader's texts are given without their position.
#include <array>
#include <optional>

#include "common/float_text.hpp"
#include "common/white_space.hpp"
#include "core/value/json.hpp"
#include "core/value/json_record.hpp"
#include "tamrix/planning/planning_answers.hpp"

namespace quorvel::tamrix::planning {

namespace {

namespace json = core::json;
using json::Reader;
using Token = Reader::Token;

// A fault of the JSON syntax met while reading: the text is no JSON, which
// outranks whatever was found wrong with its shape so far.
struct Syntax {
  json::Error error;
};
template <class T>
using Step = Result<T, Syntax>;

#define QV_SYNTAX(expr)                                     \
  do {                                                      \
    auto step_ = (expr);                                    \
    if (!step_) return Err(Syntax{std::move(step_.error())}); \
  } while (0)

using Fault = std::optional<std::string>;

// The refusal of the value at `r` as `expected`; `r` is moved past it.
Step<Fault> refuse(Reader& r, std::string_view expected) {
  Reader at = r;
  std::string reason = at.invalid_type(expected).reason;
  QV_SYNTAX(r.skip_value());
  return Fault(std::move(reason));
}

// An array read element by element until one is refused; the elements
// after it are only checked, so the whole array is read either way.
template <class ReadElement>
Step<Fault> read_elements(Reader& r, ReadElement&& read_element) {
  if (r.peek() != Token::ArrayStart) return refuse(r, "a sequence");
  QV_SYNTAX(r.begin_array());
  Fault fault;
  for (;;) {
    auto more = r.has_next_element();
    QV_SYNTAX(more);
    if (!*more) return fault;
    if (fault) {
      QV_SYNTAX(r.skip_value());
      continue;
    }
    auto element = read_element();
    if (!element) return Err(std::move(element.error()));
    fault = std::move(*element);
  }
}

Step<Fault> read_string(Reader& r, std::string& out) {
  if (r.peek() != Token::String) return refuse(r, "a string");
  auto s = r.read_string();
  QV_SYNTAX(s);
  out = std::move(*s);
  return Fault();
}

Step<Fault> read_strings(Reader& r, std::vector<std::string>& out) {
  out.clear();
  return read_elements(r, [&]() -> Step<Fault> {
    std::string s;
    auto fault = read_string(r, s);
    if (fault && !*fault) out.push_back(std::move(s));
    return fault;
  });
}

Step<Fault> read_complexity(Reader& r, double& out) {
  if (r.peek() != Token::Number) return refuse(r, "f64");
  auto v = r.read_value();
  QV_SYNTAX(v);
  out = v->as_integer() != nullptr ? static_cast<double>(*v->as_integer()) : *v->as_float();
  return Fault();
}

// Non-negative integers as the value reader holds them: a literal past
// int64 is a float there, and refused as one.
Step<Fault> read_indices(Reader& r, std::vector<std::uint64_t>& out) {
  out.clear();
  return read_elements(r, [&]() -> Step<Fault> {
    if (r.peek() != Token::Number) return refuse(r, "u64");
    auto v = r.read_value();
    QV_SYNTAX(v);
    const auto* i = v->as_integer();
    if (i == nullptr) {
      std::string why = "invalid type: floating point `";
      json::write_float(why, *v->as_float());
      return Fault(why + "`, expected u64");
    }
    if (*i < 0) return Fault("invalid value: integer `" + std::to_string(*i) + "`, expected u64");
    out.push_back(static_cast<std::uint64_t>(*i));
    return Fault();
  });
}

constexpr std::array<std::string_view, 5> kFields = {"description", "capabilities", "complexity", "dependencies",
                                                     "required_context_keys"};
// The fields in the byte order of their names, the order a JSON value's
// members come in.
constexpr std::array<std::size_t, 5> kKeyOrder = {1, 2, 3, 0, 4};

Step<Fault> read_field(Reader& r, std::size_t field, Subtask& s) {
  switch (field) {
    case 0: return read_string(r, s.description);
    case 1: return read_strings(r, s.capabilities);
    case 2: return read_complexity(r, s.complexity);
    case 3: return read_indices(r, s.dependencies);
    default: return read_strings(r, s.required_context_keys);
  }
}

// One subtask, or the reader's text for it.
Step<Fault> read_subtask(Reader& r, Subtask& s) {
  const Token t = r.peek();
  if (t == Token::ObjectStart) {
    std::array<bool, 5> seen{};
    std::array<Fault, 5> faults;
    QV_SYNTAX(r.begin_object());
    for (;;) {
      auto key = r.next_key();
      QV_SYNTAX(key);
      if (!*key) break;
      std::size_t i = 0;
      while (i < kFields.size() && kFields[i] != **key) ++i;
      if (i == kFields.size()) {
        QV_SYNTAX(r.skip_value());
        continue;
      }
      seen[i] = true;  // a later member of the same name replaces the earlier
      auto fault = read_field(r, i, s);
      if (!fault) return Err(std::move(fault.error()));
      faults[i] = std::move(*fault);
    }
    for (std::size_t i : kKeyOrder) {
      if (seen[i] && faults[i]) return faults[i];
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (!seen[i]) return Fault(json::missing_field(kFields[i]));
    }
    return Fault();
  }
  if (t != Token::ArrayStart) return refuse(r, "struct Subtask");
  QV_SYNTAX(r.begin_array());
  Fault fault;
  std::size_t count = 0;
  for (;; ++count) {
    auto more = r.has_next_element();
    QV_SYNTAX(more);
    if (!*more) break;
    if (fault || count >= kFields.size()) {
      QV_SYNTAX(r.skip_value());
      continue;
    }
    auto f = read_field(r, count, s);
    if (!f) return Err(std::move(f.error()));
    fault = std::move(*f);
  }
  if (fault) return fault;
  if (count != kFields.size()) return Fault(json::invalid_length(count, "struct Subtask", 5));
  return Fault();
}

OrchestrationError shape_error(std::string message) {
  return OrchestrationError::structured_output_parse(0, std::move(message));
}
std::string prefix(std::size_t i) { return "subtask[" + std::to_string(i) + "]: "; }

// The checks of one read subtask, given the number of subtasks.
std::optional<OrchestrationError> check(const Subtask& s, std::size_t i, std::size_t n) {
  // Written so that NaN fails as well.
  if (!(s.complexity >= 0.0 && s.complexity <= 1.0)) {
    return shape_error(prefix(i) + "complexity " + common::shortest_float(s.complexity) + " not in [0.0, 1.0]");
  }
  if (common::trim_white_space(s.description).empty()) return shape_error(prefix(i) + "empty description");
  for (const std::uint64_t d : s.dependencies) {
    if (d >= n) {
      return shape_error(prefix(i) + "dependency index " + std::to_string(d) + " out of bounds (max " +
                         std::to_string(n - 1) + ")");
    }
  }
  return std::nullopt;
}

using Outcome = Result<std::vector<Subtask>, OrchestrationError>;

// Reads the whole value at `r`, syntax checked to its end.
Step<Outcome> read_subtasks(Reader& r) {
  if (r.peek() != Token::ArrayStart) {
    QV_SYNTAX(r.skip_value());
    return Outcome(Err(shape_error("missing or invalid 'subtasks' array")));
  }
  QV_SYNTAX(r.begin_array());
  std::vector<Subtask> out;
  std::optional<std::pair<std::size_t, std::string>> unreadable;
  std::size_t n = 0;
  for (;; ++n) {
    auto more = r.has_next_element();
    QV_SYNTAX(more);
    if (!*more) break;
    if (unreadable) {  // only the count matters past an unreadable subtask
      QV_SYNTAX(r.skip_value());
      continue;
    }
    Subtask s;
    auto fault = read_subtask(r, s);
    if (!fault) return Err(std::move(fault.error()));
    if (*fault) unreadable.emplace(n, std::move(**fault));
    else out.push_back(std::move(s));
  }
  if (n == 0) return Outcome(Err(shape_error("subtasks array is empty")));
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (auto e = check(out[i], i, n)) return Outcome(Err(std::move(*e)));
  }
  if (unreadable) return Outcome(Err(shape_error(prefix(unreadable->first) + unreadable->second)));
  return Outcome(std::move(out));
}

#undef QV_SYNTAX

}  // namespace

Result<Result<std::vector<Subtask>, OrchestrationError>, std::string> read_decomposition_answer(std::string_view text) {
  // One pass: each "subtasks" member of a top-level object is read where it
  // stands and a later one replaces its outcome; a fault of the syntax
  // anywhere, the end included, makes the text no JSON at all.
  Reader r(text);
  std::optional<Outcome> outcome;
  if (r.peek() == Token::ObjectStart) {
    if (auto open = r.begin_object(); !open) return Err(open.error().to_string());
    for (;;) {
      auto key = r.next_key();
      if (!key) return Err(key.error().to_string());
      if (!*key) break;
      if (**key != "subtasks") {
        if (auto skipped = r.skip_value(); !skipped) return Err(skipped.error().to_string());
        continue;
      }
      auto read = read_subtasks(r);
      if (!read) return Err(read.error().error.to_string());
      outcome = std::move(*read);
    }
  } else if (auto skipped = r.skip_value(); !skipped) {
    return Err(skipped.error().to_string());
  }
  if (auto end = r.finish(); !end) return Err(end.error().to_string());
  if (!outcome) return Outcome(Err(shape_error("missing or invalid 'subtasks' array")));
  return std::move(*outcome);
}

Result<std::vector<Subtask>, OrchestrationError> parse_decomposition(const core::Value& answer) {
  // A value from a JSON text writes back to a text the reader reads alike.
  auto read = read_decomposition_answer(core::json::write(answer));
  if (!read) return Err(shape_error("missing or invalid 'subtasks' array"));
  return std::move(*read);
}

}  // namespace quorvel::tamrix::planning
