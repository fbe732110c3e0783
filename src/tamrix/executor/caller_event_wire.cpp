/*
 * Converts caller events and run results to and from JSON. Reading first finds the tag, which
 * picks a kind, and the kind's Shape then says which fields to expect and which may be absent. The
 * fields land in a shared Slots bag, from which the kind's visitor builds the event. An object
 * with its tag first is read in one pass; otherwise the fields are remembered as reader positions
 * and read once the kind is known. An array gives the tag and then the fields by position. Writing
 * puts the tag first, so its output takes the one-pass route.
 */
#include "tamrix/executor/caller_event_wire.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "core/value/json_record.hpp"

namespace quorvel::tamrix::executor {

namespace json = core::json;
using json::Error;
using json::Reader;
using Token = Reader::Token;

TaodResultWire TaodResultWire::from_result(const TaodResult& result) {
  // An elapsed time of 1,999,999 ns becomes 1 ms, and anything under a millisecond becomes 0.
  const auto ns = result.elapsed.count();
  return TaodResultWire{result.final_response,
                        result.iterations,
                        result.tool_calls,
                        ns <= 0 ? 0 : static_cast<std::uint64_t>(ns) / 1'000'000u,
                        result.prompt_tokens,
                        result.completion_tokens};
}

namespace {

// Every key any kind reads; a key means the same type in every kind.
enum Slot : std::uint8_t {
  kText,
  kName,
  kId,
  kArguments,
  kIndex,
  kArgumentsDelta,
  kResult,
  kIsError,
  kIteration,
  kBudgetUsd,
  kConsumedUsd,
  kMessage,
  kCode,
  kFinalResponse,
  kIterations,
  kToolCalls,
  kElapsedMs,
  kPromptTokens,
  kCompletionTokens,
  kSlotCount
};

// Indexed by Slot, so the two lists must keep the same order. The array is sized by kSlotCount, so
// a forgotten name would compile and leave an empty key at the end.
constexpr std::array<std::string_view, kSlotCount> kSlotKeys = {
    "text",   "name",       "id",          "arguments",      "index",      "arguments_delta", "result",
    "is_error", "iteration", "budget_usd", "consumed_usd",   "message",    "code",            "final_response",
    "iterations", "tool_calls", "elapsed_ms", "prompt_tokens", "completion_tokens"};

// "type" is not in the table and yields nullopt like an unknown key, so callers must handle the
// tag themselves.
std::optional<std::uint8_t> slot_of(std::string_view key) {
  for (std::size_t i = 0; i < kSlotKeys.size(); ++i) {
    if (kSlotKeys[i] == key) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

// The fields of one kind, in declaration order, and which may be left out.
struct Shape {
  // Names the expected type in length and type errors.
  std::string_view what;
  // The order is the field order of the array form. Unused entries are zero, which equals kText,
  // so a search must stop at `count` or it would find a text field that the kind lacks.
  std::array<std::uint8_t, 6> slots;
  std::size_t count;
  // Bit j stands for slots[j], the lowest bit being the first field.
  std::uint8_t optional_in_object;  // bit per position
  std::uint8_t optional_in_array;
};

constexpr Shape kTextDelta{"struct variant CallerEventWire::TextDelta", {kText}, 1, 0, 0};
constexpr Shape kToolCallStart{"struct variant CallerEventWire::ToolCallStart", {kName, kId, kArguments}, 3, 0, 0};
constexpr Shape kToolCallDelta{
    "struct variant CallerEventWire::ToolCallDelta", {kIndex, kName, kId, kArgumentsDelta}, 4, 0, 0};
constexpr Shape kToolCallDone{"struct variant CallerEventWire::ToolCallDone", {kName, kId, kResult, kIsError}, 4, 0, 0};
constexpr Shape kIterationStart{"struct variant CallerEventWire::IterationStart", {kIteration}, 1, 0, 0};
constexpr Shape kBudgetExhausted{"struct variant CallerEventWire::BudgetExhausted", {kBudgetUsd, kConsumedUsd}, 2, 0, 0};
// Bit 1 is `code`, optional in an object but not in an array: {"type":"error","message":"m"} is
// accepted, while ["error","m"] fails with a length error.
constexpr Shape kError{"struct variant CallerEventWire::Error", {kMessage, kCode}, 2, 0b10, 0};
// Bits 4 and 5 are the two token counts. They may be left out in both forms and then stay 0, so an
// array of four fields is enough.
constexpr Shape kResultWire{"struct TaodResultWire",
                            {kFinalResponse, kIterations, kToolCalls, kElapsedMs, kPromptTokens, kCompletionTokens},
                            6,
                            0b110000,
                            0b110000};

// What the fields read into.
struct Slots {
  // One bag serves every kind. A field that is not read keeps its default, and that is the value
  // an omitted optional field ends up with.
  std::string text, name, id, arguments_delta, message;
  core::Value arguments, result;
  std::uint32_t index = 0, iteration = 0;
  bool is_error = false;
  double budget_usd = 0, consumed_usd = 0;
  std::optional<std::string> code;
  TaodResultWire wire;
};

// A number may be held as a float or as an integer, so 5 and 5.0 both read as 5.0. The token check
// comes first because the last line dereferences as_integer() without testing it.
Result<double, Error> read_f64(Reader& r) {
  if (r.peek() != Token::Number) return Err(r.invalid_type("f64"));
  QV_TRY_ASSIGN(core::Value v, r.read_value());
  if (const double* d = v.as_float()) return *d;
  return static_cast<double>(*v.as_integer());
}

// The caller has already settled that the slot belongs to the kind and has not been read before.
// The default case is completion_tokens, so a new Slot without a case of its own would be stored
// there.
Result<void, Error> read_slot(std::uint8_t slot, Reader& r, Slots& s) {
  switch (slot) {
    case kText: return json::read_string_into(r, s.text);
    case kName: return json::read_string_into(r, s.name);
    case kId: return json::read_string_into(r, s.id);
    case kArgumentsDelta: return json::read_string_into(r, s.arguments_delta);
    case kMessage: return json::read_string_into(r, s.message);
    case kFinalResponse: return json::read_string_into(r, s.wire.final_response);
    case kCode: return json::read_optional_string_into(r, s.code);
    case kArguments: {
      QV_TRY_ASSIGN(s.arguments, r.read_value());
      return {};
    }
    case kResult: {
      QV_TRY_ASSIGN(s.result, r.read_value());
      return {};
    }
    case kIndex: {
      QV_TRY_ASSIGN(s.index, json::read_u32(r));
      return {};
    }
    case kIteration: {
      QV_TRY_ASSIGN(s.iteration, json::read_u32(r));
      return {};
    }
    case kIterations: {
      QV_TRY_ASSIGN(s.wire.iterations, json::read_u32(r));
      return {};
    }
    case kIsError: {
      QV_TRY_ASSIGN(s.is_error, r.read_bool());
      return {};
    }
    case kBudgetUsd: {
      QV_TRY_ASSIGN(s.budget_usd, read_f64(r));
      return {};
    }
    case kConsumedUsd: {
      QV_TRY_ASSIGN(s.consumed_usd, read_f64(r));
      return {};
    }
    case kToolCalls: {
      if (r.peek() != Token::ArrayStart) return Err(r.invalid_type("a sequence"));
      s.wire.tool_calls.clear();
      // The callback runs for each element; a failure inside it is returned as the failure of the
      // whole field.
      return json::read_sequence(r, [&]() -> Result<void, Error> {
        QV_TRY_ASSIGN(std::string name, r.read_string());
        s.wire.tool_calls.push_back(std::move(name));
        return {};
      });
    }
    case kElapsedMs: {
      QV_TRY_ASSIGN(s.wire.elapsed_ms, json::read_u64(r));
      return {};
    }
    case kPromptTokens: {
      QV_TRY_ASSIGN(s.wire.prompt_tokens, json::read_u64(r));
      return {};
    }
    default: {
      QV_TRY_ASSIGN(s.wire.completion_tokens, json::read_u64(r));
      return {};
    }
  }
}

// Reads the fields of `shape` from what followed the tag.
Result<void, Error> read_shape(CallerEventWire::Remainder& rest, const Shape& shape, Slots& s) {
  using Form = CallerEventWire::Remainder::Form;
  Reader& r = rest.reader();
  // In an array the position alone selects the field, so there are no duplicate or unknown keys to
  // check.
  if (rest.form() == Form::Array) {
    std::size_t count = 0;
    for (;;) {
      QV_TRY_ASSIGN(bool more, r.has_next_element());
      if (!more) break;
      // Surplus elements are skipped but still counted, so that the error can give the real
      // length: three fields after a "text_delta" tag report 3 against an expected 1.
      if (count < shape.count) {
        QV_TRY(read_slot(shape.slots[count], r, s));
      } else {
        QV_TRY(r.skip_value());
      }
      ++count;
    }
    if (count > shape.count) return Err(r.error(json::invalid_length(count, shape.what, shape.count)));
    // A short array passes only if every missing position is optional. For a run result, four
    // fields pass, while three fail at position 3, elapsed_ms.
    for (std::size_t j = count; j < shape.count; ++j) {
      if ((shape.optional_in_array >> j & 1) == 0) {
        return Err(r.error(json::invalid_length(count, shape.what, shape.count)));
      }
    }
    return {};
  }
  // Indexed by position in the shape, not by Slot; six is the size of the largest shape.
  std::array<bool, 6> seen{};
  // Returns shape.count when the kind has no such field, which the callers use as the "not ours"
  // mark.
  auto position_of = [&](std::uint8_t slot) {
    std::size_t j = 0;
    while (j < shape.count && shape.slots[j] != slot) ++j;
    return j;
  };
  // The tag has just been read and the remaining keys are still ahead in the reader, so they are
  // handled as they come.
  if (rest.form() == Form::Live) {
    for (;;) {
      QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
      if (!key) break;
      auto slot = slot_of(*key);
      // An unknown name and a field of another kind both give shape.count and so share the branch
      // below.
      const std::size_t j = slot ? position_of(*slot) : shape.count;
      if (j == shape.count) {
        // `type` again, or a key of another kind or of none.
        if (*key == "type") return Err(json::duplicate_field(r, r.offset(), "type"));
        // The value must be consumed even though it is unused, since the reader has to stand at
        // the next key. Such skipped keys may repeat without an error.
        QV_TRY(r.skip_value());
        continue;
      }
      // Tested before the value is read, so a repeated field is refused whatever its second value
      // is.
      if (seen[j]) return Err(json::duplicate_field(r, r.offset(), kSlotKeys[*slot]));
      seen[j] = true;
      QV_TRY(read_slot(*slot, r, s));
    }
  }
  // Replays the fields remembered by buffer_object, in the order in which they appeared in the
  // text.
  for (const auto& field : rest.fields()) {
    const std::size_t j = position_of(field.slot);
    if (j == shape.count) continue;  // a key of another kind: skipped
    if (seen[j]) return Err(json::duplicate_field(r, field.key_end, kSlotKeys[field.slot]));
    seen[j] = true;
    // Reads through a copy, because `r` already stands past the object and must stay there for
    // whatever follows.
    Reader at = field.value;
    QV_TRY(read_slot(field.slot, at, s));
  }
  // Reports the first missing field in the shape's order, whatever order the input used.
  for (std::size_t j = 0; j < shape.count; ++j) {
    if (!seen[j] && (shape.optional_in_object >> j & 1) == 0) {
      return Err(r.error(json::missing_field(kSlotKeys[shape.slots[j]])));
    }
  }
  return {};
}

// The keys of an object after its '{' (or after the tag's key), each of a
// known name remembered where its value starts; `type` is handed to
// `on_type`, which reads its value.
template <class OnType>
Result<std::vector<CallerEventWire::Remainder::Field>, Error> buffer_object(Reader& r, OnType&& on_type) {
  // Fields of every kind are kept, since the kind may not be known yet; read_shape later drops
  // those that do not belong to it.
  std::vector<CallerEventWire::Remainder::Field> fields;
  fields.reserve(8);
  for (;;) {
    QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
    if (!key) break;
    // Kept with the field so that a duplicate found during the replay can still be reported at its
    // key.
    const std::size_t key_end = r.offset();
    // True means that `on_type` has consumed the value itself, so it must not be skipped again
    // below.
    QV_TRY_ASSIGN(bool taken, on_type(*key, key_end));
    if (taken) continue;
    if (auto slot = slot_of(*key)) {
      r.peek();  // the remembered reader starts at the value itself
      // Stores a copy of the reader before the value is skipped; read_shape later starts from that
      // copy.
      fields.push_back({*slot, key_end, r});
    }
    QV_TRY(r.skip_value());
  }
  return fields;
}

Result<std::size_t, Error> read_tag(Reader& r) {
  QV_TRY_ASSIGN(std::string tag, r.read_string("variant identifier"));
  // The index found is the kind that visit() switches on, so its cases must follow the order of
  // kCallerEventTypes: "done" is 5 in both.
  for (std::size_t i = 0; i < std::size(kCallerEventTypes); ++i) {
    if (kCallerEventTypes[i] == tag) return i;
  }
  return Err(r.error(json::unknown_variant(tag, kCallerEventTypes)));
}

Result<CallerEventWire, Error> visit(std::size_t kind, CallerEventWire::Remainder& rest) {
  switch (kind) {
    case 0: return CallerEventWire::visit_text_delta(rest);
    case 1: return CallerEventWire::visit_tool_call_start(rest);
    case 2: return CallerEventWire::visit_tool_call_delta(rest);
    case 3: return CallerEventWire::visit_tool_call_done(rest);
    case 4: return CallerEventWire::visit_iteration_start(rest);
    // This kind's payload is the run result itself, so it uses the reader that also serves
    // standalone results.
    case 5: {
      QV_TRY_ASSIGN(TaodResultWire wire, deserialize_taod_result_wire(rest));
      return CallerEventWire{std::move(wire)};
    }
    case 6: return CallerEventWire::visit_budget_exhausted(rest);
    // read_tag returns 0 to 7, so the default case is "error".
    default: return CallerEventWire::visit_error(rest);
  }
}

// Accepts {"type":"text_delta","text":"hi"} and ["text_delta","hi"] as the same event; any other
// kind of token is a type error.
Result<CallerEventWire, Error> read_event(Reader& r) {
  const Token t = r.peek();
  if (t == Token::ObjectStart) {
    QV_TRY(r.begin_object());
    // The writers put `type` first: then the fields are read in place, in
    // one pass. Otherwise the keys before the tag are remembered.
    Reader probe = r;
    QV_TRY_ASSIGN(std::optional<std::string> first, probe.next_key());
    if (first && *first == "type") {
      // Adopting the probe moves `r` past the "type" key to its value. Without a match `r` still
      // stands after the brace, and the buffered route reads the first key again.
      r = probe;
      QV_TRY_ASSIGN(std::size_t kind, read_tag(r));
      CallerEventWire::Remainder rest(CallerEventWire::Remainder::Form::Live, r);
      return visit(kind, rest);
    }
    std::optional<std::size_t> kind;
    QV_TRY_ASSIGN(auto fields, buffer_object(r, [&](const std::string& key, std::size_t key_end) -> Result<bool, Error> {
                    if (key != "type") return false;
                    // Catches a second tag while the keys are being collected; on the one-pass
                    // route read_shape makes the same check.
                    if (kind) return Err(json::duplicate_field(r, key_end, "type"));
                    QV_TRY_ASSIGN(kind, read_tag(r));
                    return true;
                  }));
    // Reached only after the whole object has been walked, because the tag may be its last key. An
    // empty object ends here too.
    if (!kind) return Err(r.error(json::missing_field("type")));
    CallerEventWire::Remainder rest(std::move(fields), r);
    return visit(*kind, rest);
  }
  if (t == Token::ArrayStart) {
    QV_TRY(r.begin_array());
    QV_TRY_ASSIGN(bool has_tag, r.has_next_element());
    // In an array the tag is the first element, so an empty one is reported as lacking its type.
    if (!has_tag) return Err(r.error(json::missing_field("type")));
    QV_TRY_ASSIGN(std::size_t kind, read_tag(r));
    CallerEventWire::Remainder rest(CallerEventWire::Remainder::Form::Array, r);
    return visit(kind, rest);
  }
  return Err(r.invalid_type("internally tagged enum CallerEventWire"));
}

void append_uint(std::string& out, std::uint64_t v) {
  // The largest 64-bit value, 18446744073709551615, has exactly 20 digits, so the conversion
  // always fits.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, end);
}

// The keys are fixed snake-case names, which need no escaping.
void write_key(std::string& out, std::string_view key) {
  // The leading comma suits events, where the tag always comes before the first field.
  out.append(",\"").append(key).append("\":");
}

// Shared by the "done" event and the standalone result. Each key brings its own comma, so the
// output fits directly after a tag but needs the first comma removed when it stands alone.
void write_wire_fields(std::string& out, const TaodResultWire& w) {
  write_key(out, "final_response");
  json::write_string(out, w.final_response);
  write_key(out, "iterations");
  append_uint(out, w.iterations);
  write_key(out, "tool_calls");
  out.push_back('[');
  for (std::size_t i = 0; i < w.tool_calls.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::write_string(out, w.tool_calls[i]);
  }
  out.push_back(']');
  write_key(out, "elapsed_ms");
  append_uint(out, w.elapsed_ms);
  write_key(out, "prompt_tokens");
  append_uint(out, w.prompt_tokens);
  write_key(out, "completion_tokens");
  append_uint(out, w.completion_tokens);
}

}  // namespace

// The visitors share one pattern: a fresh Slots, a read_shape call with the kind's shape, then a
// move of the fields into the payload. A failed read returns before any event is built.
Result<CallerEventWire, Error> CallerEventWire::visit_text_delta(Remainder& rest) {
  Slots s;
  QV_TRY(read_shape(rest, kTextDelta, s));
  return CallerEventWire{TextDelta{std::move(s.text)}};
}

Result<CallerEventWire, Error> CallerEventWire::visit_tool_call_start(Remainder& rest) {
  Slots s;
  QV_TRY(read_shape(rest, kToolCallStart, s));
  // The payload is filled by position, so name must stay before id here; both are strings and a
  // swap would compile.
  return CallerEventWire{ToolCallStart{std::move(s.name), std::move(s.id), std::move(s.arguments)}};
}

Result<CallerEventWire, Error> CallerEventWire::visit_tool_call_delta(Remainder& rest) {
  Slots s;
  QV_TRY(read_shape(rest, kToolCallDelta, s));
  return CallerEventWire{ToolCallDelta{s.index, std::move(s.name), std::move(s.id), std::move(s.arguments_delta)}};
}

Result<CallerEventWire, Error> CallerEventWire::visit_tool_call_done(Remainder& rest) {
  Slots s;
  QV_TRY(read_shape(rest, kToolCallDone, s));
  return CallerEventWire{ToolCallDone{std::move(s.name), std::move(s.id), std::move(s.result), s.is_error}};
}

Result<CallerEventWire, Error> CallerEventWire::visit_iteration_start(Remainder& rest) {
  Slots s;
  QV_TRY(read_shape(rest, kIterationStart, s));
  return CallerEventWire{IterationStart{s.iteration}};
}

Result<CallerEventWire, Error> CallerEventWire::visit_budget_exhausted(Remainder& rest) {
  Slots s;
  QV_TRY(read_shape(rest, kBudgetExhausted, s));
  return CallerEventWire{BudgetExhausted{s.budget_usd, s.consumed_usd}};
}

Result<CallerEventWire, Error> CallerEventWire::visit_error(Remainder& rest) {
  Slots s;
  QV_TRY(read_shape(rest, kError, s));
  // `code` is still nullopt here if an object left it out.
  return CallerEventWire{Error{std::move(s.message), std::move(s.code)}};
}

// Expects the opening bracket, and any tag, to have been consumed already; `rest` describes what
// is left.
Result<TaodResultWire, Error> deserialize_taod_result_wire(CallerEventWire::Remainder& rest) {
  Slots s;
  QV_TRY(read_shape(rest, kResultWire, s));
  return std::move(s.wire);
}

Result<TaodResultWire, Error> deserialize_taod_result_wire(std::string_view text) {
  return json::read_document<TaodResultWire>(text, [](Reader& r, TaodResultWire& out) -> Result<void, Error> {
    const Token t = r.peek();
    if (t == Token::ObjectStart) {
      QV_TRY(r.begin_object());
      // A standalone result has no tag, so the callback claims no key, and a "type" key is skipped
      // like any unknown one.
      QV_TRY_ASSIGN(auto fields,
                    buffer_object(r, [](const std::string&, std::size_t) -> Result<bool, Error> { return false; }));
      CallerEventWire::Remainder rest(std::move(fields), r);
      QV_TRY_ASSIGN(out, deserialize_taod_result_wire(rest));
      return {};
    }
    if (t != Token::ArrayStart) return Err(r.invalid_type(kResultWire.what));
    QV_TRY(r.begin_array());
    // All elements are fields here, the first being final_response, since no tag precedes them.
    CallerEventWire::Remainder rest(CallerEventWire::Remainder::Form::Array, r);
    QV_TRY_ASSIGN(out, deserialize_taod_result_wire(rest));
    return {};
  });
}

Result<CallerEventWire, Error> CallerEventWire::from_json(std::string_view text) {
  Reader r(text);
  QV_TRY_ASSIGN(CallerEventWire event, read_event(r));
  QV_TRY(r.finish());
  return event;
}

Result<CallerEventWire, Error> CallerEventWire::from_json(const core::Value& value) {
  // Goes through text so that both overloads apply the same rules for tags, duplicates and missing
  // fields, at the cost of writing and parsing the value once more.
  const std::string text = json::write(value);
  return from_json(std::string_view(text));
}

std::string taod_result_wire_json(const TaodResultWire& wire) {
  std::string out = "{";
  write_wire_fields(out, wire);
  // write_wire_fields opens every key with a comma; the first one goes.
  out.erase(1, 1);
  out.push_back('}');
  return out;
}

// Appends to `out` without clearing it, so an event can be written into a larger text.
void CallerEventWire::write_json(std::string& out) const {
  out.append("{\"type\":\"").append(type()).push_back('"');
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, TextDelta>) {
          write_key(out, "text");
          json::write_string(out, e.text);
        } else if constexpr (std::is_same_v<E, ToolCallStart>) {
          write_key(out, "name");
          json::write_string(out, e.name);
          write_key(out, "id");
          json::write_string(out, e.id);
          write_key(out, "arguments");
          json::write(out, e.arguments);
        } else if constexpr (std::is_same_v<E, ToolCallDelta>) {
          write_key(out, "index");
          append_uint(out, e.index);
          write_key(out, "name");
          json::write_string(out, e.name);
          write_key(out, "id");
          json::write_string(out, e.id);
          write_key(out, "arguments_delta");
          json::write_string(out, e.arguments_delta);
        } else if constexpr (std::is_same_v<E, ToolCallDone>) {
          write_key(out, "name");
          json::write_string(out, e.name);
          write_key(out, "id");
          json::write_string(out, e.id);
          write_key(out, "result");
          json::write(out, e.result);
          write_key(out, "is_error");
          out.append(e.is_error ? "true" : "false");
        } else if constexpr (std::is_same_v<E, IterationStart>) {
          write_key(out, "iteration");
          append_uint(out, e.iteration);
        } else if constexpr (std::is_same_v<E, TaodResultWire>) {
          // The result's fields lie beside "type" in the same object rather than nested under a
          // key of their own.
          write_wire_fields(out, e);
        } else if constexpr (std::is_same_v<E, BudgetExhausted>) {
          write_key(out, "budget_usd");
          json::write_float(out, e.budget_usd);
          write_key(out, "consumed_usd");
          json::write_float(out, e.consumed_usd);
        } else {
          write_key(out, "message");
          json::write_string(out, e.message);
          write_key(out, "code");
          // The key is written even without a code, as null, though the reader would also accept
          // an object that omits it.
          if (e.code) {
            json::write_string(out, *e.code);
          } else {
            out.append("null");
          }
        }
      },
      event);
  out.push_back('}');
}

std::string CallerEventWire::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

}  // namespace quorvel::tamrix::executor
