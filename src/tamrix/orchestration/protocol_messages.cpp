/*
 * Converts the three parent-child messages between JSON text and structs. Each reader hands its
 * text to the shared record machinery with a field-name table and a callback; the callback gets a
 * field's index and picks the helper that parses the value straight into the message member. The
 * writers build the text by appending keys and values in that same field order, so their output
 * can be read back. Helpers report failure through the returned Result, and the first error ends
 * the read.
 */
#include "tamrix/orchestration/protocol_messages.hpp"

#include "core/value/json_record.hpp"

namespace quorvel::tamrix::orchestration {
namespace {

namespace json = core::json;
using json::Reader;
using Token = Reader::Token;

// One of `names`, as the text itself or as {"<text>": null}.
template <class E>
Result<void, json::Error> read_variant(Reader& r, const std::array<std::string_view, 4>& names, E& out) {
  // Sets `out` from the position of the matching text, so each name table must list its texts in
  // enumerator order: "high" is at index 2 of kPriorityJson and becomes DelegationPriority::High.
  // The comparison is exact, case included, and `out` keeps its old value when nothing matches.
  auto pick = [&](const std::string& text) -> Result<void, json::Error> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) {
        out = static_cast<E>(i);
        return {};
      }
    }
    return Err(r.error(json::unknown_variant(text, names)));
  };
  if (r.peek() == Token::String) {
    QV_TRY_ASSIGN(std::string text, r.read_string());
    return pick(text);
  }
  if (r.peek() != Token::ObjectStart) return Err(r.invalid_type("string or map"));
  QV_TRY(r.begin_object());
  QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
  if (!key) return Err(r.error("invalid value: empty map, expected a single-key map"));
  // The key is checked before its value, so {"bogus": 1} is reported as an unknown variant rather
  // than a wrong value type.
  QV_TRY(pick(*key));
  if (r.peek() != Token::Null) return Err(r.invalid_type("unit variant"));
  QV_TRY(r.skip_value());
  // Asking for another key both rejects a second entry and carries the reader to the object's end.
  QV_TRY_ASSIGN(std::optional<std::string> more, r.next_key());
  if (more) return Err(r.error("invalid value: map with more than one key, expected a single-key map"));
  return {};
}

// Replaces the old content of `out`. If an element is not a string, the read fails with the
// earlier elements still in `out`, so a caller must not use it after an error.
Result<void, json::Error> read_strings(Reader& r, std::vector<std::string>& out) {
  if (r.peek() != Token::ArrayStart) return Err(r.invalid_type("a sequence"));
  out.clear();
  return json::read_sequence(r, [&]() -> Result<void, json::Error> {
    QV_TRY_ASSIGN(std::string s, r.read_string());
    out.push_back(std::move(s));
    return {};
  });
}

Result<void, json::Error> read_optional_strings(Reader& r, std::optional<std::vector<std::string>>& out) {
  if (r.peek() == Token::Null) {
    out.reset();
    return r.skip_value();
  }
  // An empty list stays distinct from none: [] leaves an engaged, empty vector, while null resets
  // the optional. The writer keeps the difference, giving [] for one and null for the other.
  out.emplace();
  return read_strings(r, *out);
}

Result<void, json::Error> read_bool_into(Reader& r, bool& out) {
  QV_TRY_ASSIGN(out, r.read_bool());
  return {};
}

// A name's position here is the case number in the reader's switch and the bit number in its
// optional mask. Reordering or inserting a name means changing both, along with the writer's
// order.
constexpr std::array<std::string_view, 4> kDelegationFields = {"task_description", "context_keys", "priority",
                                                               "deadline"};
constexpr std::array<std::string_view, 4> kClarificationFields = {"content", "options", "blocking", "is_response"};
constexpr std::array<std::string_view, 5> kEscalationFields = {"severity", "problem", "attempted_mitigations",
                                                               "recommended_action", "detail"};

// The optional fields may be missing from an object but not from the array form.
constexpr std::uint64_t bit(std::size_t i) { return std::uint64_t{1} << i; }

// Puts the comma before every item but the first, so an empty list gives [] and two items give
// ["a","b"].
void write_strings(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    json::write_string(out, items[i]);
  }
  out += ']';
}

void write_optional(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    json::write_string(out, *s);
  } else {
    out += "null";
  }
}

// With `first` set it also opens the object, which the caller must close with '}'. The key is
// copied without escaping, so it must contain nothing JSON would need escaped; the literals passed
// here meet that.
void write_key(std::string& out, std::string_view key, bool first = false) {
  out += first ? '{' : ',';
  out += '"';
  out += key;
  out += "\":";
}

}  // namespace

Result<DelegationMessage, json::Error> read_delegation(std::string_view text) {
  return json::read_document<DelegationMessage>(text, [](Reader& r, DelegationMessage& m) {
    return json::read_record(
        r, "DelegationMessage", kDelegationFields,
        [&](std::size_t i) -> Result<void, json::Error> {
          switch (i) {
            case 0: return json::read_string_into(r, m.task_description);
            case 1: return read_strings(r, m.context_keys);
            case 2: return read_variant(r, kPriorityJson, m.priority);
            // Index 3, the deadline, is the one field marked optional: bit(3) is 8, binary 1000. A
            // missing priority is therefore an error, and the struct's default of Normal does not
            // stand in for it.
            default: return json::read_optional_string_into(r, m.deadline);
          }
        },
        json::RecordForm{.optional_in_object = bit(3)});
  });
}

Result<ClarificationMessage, json::Error> read_clarification(std::string_view text) {
  return json::read_document<ClarificationMessage>(text, [](Reader& r, ClarificationMessage& m) {
    return json::read_record(
        r, "ClarificationMessage", kClarificationFields,
        [&](std::size_t i) -> Result<void, json::Error> {
          switch (i) {
            case 0: return json::read_string_into(r, m.content);
            // Options may be absent or null, by bit(1), but both flags must be given even though
            // the struct defaults them to false.
            case 1: return read_optional_strings(r, m.options);
            case 2: return read_bool_into(r, m.blocking);
            default: return read_bool_into(r, m.is_response);
          }
        },
        json::RecordForm{.optional_in_object = bit(1)});
  });
}

Result<EscalationMessage, json::Error> read_escalation(std::string_view text) {
  return json::read_document<EscalationMessage>(text, [](Reader& r, EscalationMessage& m) {
    return json::read_record(
        r, "EscalationMessage", kEscalationFields,
        [&](std::size_t i) -> Result<void, json::Error> {
          switch (i) {
            // Severity and recommended action share read_variant but take different tables:
            // severities are lower case, actions upper case, so "retry" is refused.
            case 0: return read_variant(r, kSeverityJson, m.severity);
            case 1: return json::read_string_into(r, m.problem);
            case 2: return read_strings(r, m.attempted_mitigations);
            case 3: return read_variant(r, kActionJson, m.recommended_action);
            default: return json::read_optional_string_into(r, m.detail);
          }
        },
        json::RecordForm{.optional_in_object = bit(4)});
  });
}

std::string write_json(const DelegationMessage& m) {
  std::string out;
  write_key(out, "task_description", true);
  json::write_string(out, m.task_description);
  write_key(out, "context_keys");
  write_strings(out, m.context_keys);
  write_key(out, "priority");
  // The enumerator is an unchecked index into the table, so it must be one of the four declared
  // values. A new priority needs its text added in the same position.
  json::write_string(out, kPriorityJson[static_cast<std::size_t>(m.priority)]);
  write_key(out, "deadline");
  write_optional(out, m.deadline);
  out += '}';
  return out;
}

std::string write_json(const ClarificationMessage& m) {
  std::string out;
  write_key(out, "content", true);
  json::write_string(out, m.content);
  write_key(out, "options");
  if (m.options) {
    write_strings(out, *m.options);
  } else {
    // None is written as an explicit null instead of leaving the key out, which
    // read_optional_strings turns back into none.
    out += "null";
  }
  write_key(out, "blocking");
  out += m.blocking ? "true" : "false";
  write_key(out, "is_response");
  out += m.is_response ? "true" : "false";
  out += '}';
  return out;
}

std::string write_json(const EscalationMessage& m) {
  std::string out;
  write_key(out, "severity", true);
  json::write_string(out, kSeverityJson[static_cast<std::size_t>(m.severity)]);
  write_key(out, "problem");
  json::write_string(out, m.problem);
  write_key(out, "attempted_mitigations");
  write_strings(out, m.attempted_mitigations);
  write_key(out, "recommended_action");
  json::write_string(out, kActionJson[static_cast<std::size_t>(m.recommended_action)]);
  write_key(out, "detail");
  write_optional(out, m.detail);
  out += '}';
  return out;
}

}  // namespace quorvel::tamrix::orchestration
