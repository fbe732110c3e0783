// The JSON forms of a run's result and of one streamed caller event, for
// transport out of the process (server-sent events, WebSocket).
//
//   {"type":"text_delta","text":"hi"}     or  ["text_delta","hi"]
//   {"type":"done","final_response":"ok","iterations":1,"tool_calls":[],"elapsed_ms":20,
//    "prompt_tokens":0,"completion_tokens":0}
//   CallerEventWire::from_json(text)  -> the event, or the reader's error
//   event.to_json()                   -> "type" first, then the fields in order
//
// Readers take an object (keys in any order, `type` anywhere, keys a kind
// does not know skipped) or an array (the tag, then the fields in order).
// Errors name what was expected: "internally tagged enum CallerEventWire",
// "variant identifier", "struct variant CallerEventWire::<Kind>" (with the
// field count in length errors), "struct TaodResultWire"; missing and
// duplicate fields, and unknown kinds listing the eight, as the JSON
// record readers write them. Unsigned fields take only integers within
// their width; `code` alone may be null or absent.
//
// Plain values and reentrant functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "core/value/json.hpp"
#include "core/value/value.hpp"
#include "tamrix/executor/caller_event.hpp"

namespace quorvel::tamrix::executor {

class CallerEventWire {
 public:
  struct TextDelta {
    std::string text;
    friend bool operator==(const TextDelta&, const TextDelta&) = default;
  };
  struct ToolCallStart {
    std::string name;
    std::string id;
    core::Value arguments;
    friend bool operator==(const ToolCallStart&, const ToolCallStart&) = default;
  };
  struct ToolCallDelta {
    std::uint32_t index = 0;
    std::string name;
    std::string id;
    std::string arguments_delta;
    friend bool operator==(const ToolCallDelta&, const ToolCallDelta&) = default;
  };
  struct ToolCallDone {
    std::string name;
    std::string id;
    core::Value result;
    bool is_error = false;
    friend bool operator==(const ToolCallDone&, const ToolCallDone&) = default;
  };
  struct IterationStart {
    std::uint32_t iteration = 0;
    friend bool operator==(const IterationStart&, const IterationStart&) = default;
  };
  struct BudgetExhausted {
    double budget_usd = 0;
    double consumed_usd = 0;
    friend bool operator==(const BudgetExhausted&, const BudgetExhausted&) = default;
  };
  struct Error {
    std::string message;
    std::optional<std::string> code;
    friend bool operator==(const Error&, const Error&) = default;
  };
  // In the order of kCallerEventTypes; a done event is the whole result.
  using Event = std::variant<TextDelta, ToolCallStart, ToolCallDelta, ToolCallDone, IterationStart, TaodResultWire,
                             BudgetExhausted, Error>;

  // What follows an event's tag: the object's other keys, each remembered
  // with where its value starts (or, when the tag came first, read in
  // place), or the array's other elements, read in place. Made by
  // from_json; a visitor reads it once.
  class Remainder;

  Event event;

  // One event from JSON text (only whitespace may follow it), or from a
  // JSON value (a dict from Python), by the same rules.
  static Result<CallerEventWire, core::json::Error> from_json(std::string_view text);
  static Result<CallerEventWire, core::json::Error> from_json(const core::Value& value);
  // Text held in a string (which a Value could also be made from).
  static Result<CallerEventWire, core::json::Error> from_json(const std::string& text) {
    return from_json(std::string_view(text));
  }

  // The field readers of the kinds, taking what follows the tag.
  static Result<CallerEventWire, core::json::Error> visit_text_delta(Remainder& rest);
  static Result<CallerEventWire, core::json::Error> visit_tool_call_start(Remainder& rest);
  static Result<CallerEventWire, core::json::Error> visit_tool_call_delta(Remainder& rest);
  static Result<CallerEventWire, core::json::Error> visit_tool_call_done(Remainder& rest);
  static Result<CallerEventWire, core::json::Error> visit_iteration_start(Remainder& rest);
  static Result<CallerEventWire, core::json::Error> visit_budget_exhausted(Remainder& rest);
  static Result<CallerEventWire, core::json::Error> visit_error(Remainder& rest);

  // The event as compact JSON: "type" first, then the fields in order
  // (`code` as null when absent).
  std::string to_json() const;
  void write_json(std::string& out) const;
  // The variant's kind text, e.g. "tool_call_done".
  std::string_view type() const noexcept { return kCallerEventTypes[event.index()]; }
  friend bool operator==(const CallerEventWire&, const CallerEventWire&) = default;
};

class CallerEventWire::Remainder {
 public:
  struct Field {
    std::uint8_t slot;        // which known key
    std::size_t key_end;      // the reader's offset just after the key
    core::json::Reader value; // positioned at the value
  };
  enum class Form : std::uint8_t {
    Buffered,  // an object's other keys, remembered; its '}' already read
    Array,     // an array's other elements, still to be read
    Live,      // an object whose tag came first: its other keys still to be read
  };
  // The keys of an object, after its closing brace was read by `end`.
  Remainder(std::vector<Field> fields, core::json::Reader& end)
      : fields_(std::move(fields)), reader_(&end), form_(Form::Buffered) {}
  // The rest of an array or object, still to be read from `reader`.
  Remainder(Form form, core::json::Reader& reader) : reader_(&reader), form_(form) {}

  Form form() const noexcept { return form_; }
  const std::vector<Field>& fields() const noexcept { return fields_; }
  core::json::Reader& reader() noexcept { return *reader_; }

 private:
  std::vector<Field> fields_;
  core::json::Reader* reader_;
  Form form_;
};

// A done event's result from what follows its tag: `prompt_tokens` and
// `completion_tokens` may be absent or left off the end (then 0); an array
// of fewer than four elements is "... expected struct TaodResultWire with
// 6 elements".
Result<TaodResultWire, core::json::Error> deserialize_taod_result_wire(CallerEventWire::Remainder& rest);
// A whole result given as an object or an array.
Result<TaodResultWire, core::json::Error> deserialize_taod_result_wire(std::string_view text);
// The result as compact JSON, in field order.
std::string taod_result_wire_json(const TaodResultWire& wire);

}  // namespace quorvel::tamrix::executor
