/*
 * Pins down the text form of caller events: which objects and arrays the two readers accept, the
 * exact text written back and the exact reason given for a refusal. Table cases turn each outcome
 * into one string, while the round-trip test starts from built events and reads them both as text
 * and as parsed values. Two fuzz tests then feed random and mutated text to the same readers and
 * require that whatever is accepted survives a write and a second read. Their generators start
 * from constant seeds, so a failing input can be produced again.
 */
#include "tamrix/executor/caller_event_wire.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "support/random_json.hpp"

namespace quorvel::tamrix::executor {
namespace {

using core::Value;
using W = CallerEventWire;

// The event written back, or the reader's reason.
std::string read_back(std::string_view text) {
  // A success is given in written form, not as the input stood: fixed field order, defaults filled
  // in, unknown keys gone. The `ERR ` prefix keeps a refusal apart from written JSON, so one
  // string column can hold either outcome.
  auto e = W::from_json(text);
  return e ? e->to_json() : "ERR " + e.error().reason;
}

TEST(TaodResultWire, FromResultTruncatesToWholeMilliseconds) {
  TaodResult r;
  r.final_response = "ok";
  r.iterations = 3;
  r.tool_calls = {"a", "b"};
  // The records have no counterpart among the six wire fields. Filling them shows that the
  // conversion leaves them out and takes the tool names from `tool_calls`.
  r.tool_call_records.resize(2);
  r.prompt_tokens = 7;
  r.completion_tokens = 9;
  // 1'999'999'900 ns is 1999.9999 ms and must give 1999, where rounding would give 2000. -5 ns
  // must give 0: rounding down would make it -1, which wraps to 18446744073709551615 in an
  // unsigned field.
  const struct {
    std::chrono::nanoseconds elapsed;
    std::uint64_t ms;
  } cases[] = {{std::chrono::nanoseconds(1'999'999'900), 1999}, {std::chrono::nanoseconds(999'999), 0},
               {std::chrono::seconds(2), 2000},                 {std::chrono::nanoseconds(-5), 0}};
  for (const auto& c : cases) {
    r.elapsed = c.elapsed;
    EXPECT_EQ(TaodResultWire::from_result(r), (TaodResultWire{"ok", 3, {"a", "b"}, c.ms, 7, 9}));
  }
}

TEST(CallerEventWire, ReadsAndWritesEveryKind) {
  // In objects, an integer given for a float field is written as a float (5 becomes 5.0), missing
  // token counts become 0 and a missing `code` becomes null. Null and missing differ for `result`:
  // null is a value and is accepted, but leaving the key out is refused.
  const struct {
    // In arrays the tag comes first and the rest fill the fields in order. A length in a refusal
    // leaves the tag out, so ["done","ok",1,[]] reports 3. `done` takes four to six elements
    // because the token counts may be left off, but `error` needs its `code` here, although the
    // object form may omit it.
    std::string input;
    std::string written;  // or "ERR <reason>"
  } cases[] = {
      // Objects, `type` anywhere, unknown keys skipped.
      {R"({"type":"text_delta","text":"hi"})", R"({"type":"text_delta","text":"hi"})"},
      {R"({"text":"hi","extra":[1,{"a":2}],"type":"text_delta"})", R"({"type":"text_delta","text":"hi"})"},
      {R"({"type":"tool_call_start","id":"c1","arguments":null,"name":"f"})",
       R"({"type":"tool_call_start","name":"f","id":"c1","arguments":null})"},
      {R"({"type":"tool_call_delta","index":4294967295,"name":"f","id":"c","arguments_delta":"{\"a"})",
       R"({"type":"tool_call_delta","index":4294967295,"name":"f","id":"c","arguments_delta":"{\"a"})"},
      {R"({"type":"tool_call_done","name":"f","id":"c","result":{"b":[1,2.5]},"is_error":false})",
       R"({"type":"tool_call_done","name":"f","id":"c","result":{"b":[1,2.5]},"is_error":false})"},
      {R"({"type":"tool_call_done","name":"f","id":"c","result":null,"is_error":true})",
       R"({"type":"tool_call_done","name":"f","id":"c","result":null,"is_error":true})"},
      {R"({"type":"iteration_start","iteration":3})", R"({"type":"iteration_start","iteration":3})"},
      {R"({"type":"done","final_response":"ok","iterations":1,"tool_calls":[],"elapsed_ms":20})",
       R"({"type":"done","final_response":"ok","iterations":1,"tool_calls":[],"elapsed_ms":20,"prompt_tokens":0,"completion_tokens":0})"},
      {R"({"type":"budget_exhausted","budget_usd":5,"consumed_usd":5.25})",
       R"({"type":"budget_exhausted","budget_usd":5.0,"consumed_usd":5.25})"},
      {R"({"type":"error","message":"m"})", R"({"type":"error","message":"m","code":null})"},
      {R"({"type":"error","message":"m","code":null})", R"({"type":"error","message":"m","code":null})"},
      {R"({"type":"error","message":"m","code":"timeout"})", R"({"type":"error","message":"m","code":"timeout"})"},
      // Arrays.
      {R"(["text_delta","hi"])", R"({"type":"text_delta","text":"hi"})"},
      {R"(["done","ok",1,[],20])",
       R"({"type":"done","final_response":"ok","iterations":1,"tool_calls":[],"elapsed_ms":20,"prompt_tokens":0,"completion_tokens":0})"},
      {R"(["done","ok",1,["t"],20,3,4])",
       R"({"type":"done","final_response":"ok","iterations":1,"tool_calls":["t"],"elapsed_ms":20,"prompt_tokens":3,"completion_tokens":4})"},
      {R"(["error","m",null])", R"({"type":"error","message":"m","code":null})"},
      // Refusals.
      {R"({"type":"done","final_response":"ok","iterations":1,"tool_calls":[]})", "ERR missing field `elapsed_ms`"},
      {R"(["text_delta"])",
       "ERR invalid length 0, expected struct variant CallerEventWire::TextDelta with 1 element"},
      {R"(["tool_call_start","f"])",
       "ERR invalid length 1, expected struct variant CallerEventWire::ToolCallStart with 3 elements"},
      {R"(["text_delta","a","b"])",
       "ERR invalid length 2, expected struct variant CallerEventWire::TextDelta with 1 element"},
      {R"(["done","ok",1,[]])", "ERR invalid length 3, expected struct TaodResultWire with 6 elements"},
      {R"(["done","ok",1,[],2,3,4,5])", "ERR invalid length 7, expected struct TaodResultWire with 6 elements"},
      {R"(["error","m"])", "ERR invalid length 1, expected struct variant CallerEventWire::Error with 2 elements"},
      {R"({"type":"TextDelta","text":"hi"})",
       "ERR unknown variant `TextDelta`, expected one of `text_delta`, `tool_call_start`, `tool_call_delta`, "
       "`tool_call_done`, `iteration_start`, `done`, `budget_exhausted`, `error`"},
      {R"({"type":"Text_Delta","text":"hi"})",
       "ERR unknown variant `Text_Delta`, expected one of `text_delta`, `tool_call_start`, `tool_call_delta`, "
       "`tool_call_done`, `iteration_start`, `done`, `budget_exhausted`, `error`"},
      {R"({"text":"hi"})", "ERR missing field `type`"},
      {R"([])", "ERR missing field `type`"},
      {R"({"type":"text_delta","type":"text_delta","text":"x"})", "ERR duplicate field `type`"},
      {R"({"type":"text_delta","text":"x","text":"y"})", "ERR duplicate field `text`"},
      // The same refusals when the tag comes after the fields.
      {R"({"text":"x","text":"y","type":"text_delta"})", "ERR duplicate field `text`"},
      {R"({"text":"x","type":"text_delta","type":"done"})", "ERR duplicate field `type`"},
      {R"({"final_response":"ok","type":"done","iterations":1,"tool_calls":[]})", "ERR missing field `elapsed_ms`"},
      {R"({"iteration":1.5,"type":"iteration_start"})", "ERR invalid type: floating point `1.5`, expected u32"},
      {R"({})", "ERR missing field `type`"},
      {R"({"type":1})", "ERR invalid type: integer `1`, expected variant identifier"},
      {R"("text_delta")", "ERR invalid type: string \"text_delta\", expected internally tagged enum CallerEventWire"},
      {R"({"type":"iteration_start","iteration":3.0})",
       "ERR invalid type: floating point `3.0`, expected u32"},
      {R"({"type":"iteration_start","iteration":-1})", "ERR invalid value: integer `-1`, expected u32"},
      {R"({"type":"iteration_start","iteration":4294967296})",
       "ERR invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"text_delta","text":null})", "ERR invalid type: null, expected a string"},
      {R"({"type":"tool_call_done","name":"f","id":"c","is_error":true})", "ERR missing field `result`"},
      {R"({"type":"tool_call_done","name":"f","id":"c","result":1,"is_error":"yes"})",
       "ERR invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"done","final_response":"ok","iterations":1,"tool_calls":"t","elapsed_ms":1})",
       "ERR invalid type: string \"t\", expected a sequence"},
      {R"({"type":"done","final_response":"ok","iterations":1,"tool_calls":[1],"elapsed_ms":1})",
       "ERR invalid type: integer `1`, expected a string"},
      {R"({"type":"budget_exhausted","budget_usd":"5","consumed_usd":1})",
       "ERR invalid type: string \"5\", expected f64"},
      {R"({"type":"text_delta","text":"x"} x)", "ERR trailing characters"},
  };
  // The u32 rows sit on the limits: 4294967295 is read, 4294967296 and -1 are refused as values,
  // and 3.0 is refused as a type although it is whole. EXPECT lets the remaining rows run after a
  // failure, and the printed input tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(read_back(c.input), c.written) << c.input;
}

TEST(CallerEventWire, WrittenEventsReadBackEqual) {
  // The values sit at edges where a round trip could lose something: text that needs escaping, the
  // largest u32 and u64, 0.1 which has no exact binary form, a very large double, a null result,
  // and an error both with and without a code.
  const W events[] = {
      {W::TextDelta{"é \"q\"\n"}},
      {W::ToolCallStart{"f", "c", Value(core::ValueMap{{"k", Value(core::Array{Value(1), Value("x")})}})}},
      {W::ToolCallDelta{7, "f", "c", "{"}},
      {W::ToolCallDone{"f", "c", Value(), true}},
      {W::IterationStart{4294967295u}},
      {TaodResultWire{"fin", 2, {"a", "b"}, 18446744073709551615ull, 1, 2}},
      {W::BudgetExhausted{0.1, 1e300}},
      {W::Error{"boom", "llm_api"}},
      {W::Error{"boom", std::nullopt}},
  };
  for (const W& e : events) {
    const std::string text = e.to_json();
    // The tag has to be the first key written and must agree with type(). The closing quote
    // belongs to the compared prefix, so a longer tag that merely begins with the same letters
    // does not pass.
    EXPECT_TRUE(text.starts_with(R"({"type":")" + std::string(e.type()) + "\"")) << text;
    auto back = W::from_json(text);
    // A refusal has to stop the test here, because the next line dereferences `back`.
    ASSERT_TRUE(back) << text << ": " << back.error().to_string();
    EXPECT_EQ(*back, e) << text;
    // The same event given as a value (a dict from Python) reads alike,
    // except that a value holds integers only up to 2^63 - 1: a larger
    // count has become a float, which an unsigned field refuses.
    auto from_value = W::from_json(*core::json::read(text));
    // Only the `done` event carries 2^64 - 1, as its elapsed time, so searching the text singles
    // it out. The end of the reason is enough to show that an unsigned field refused it, without
    // fixing how the float is printed. The `continue` skips the equality check, which needs a
    // value.
    if (text.find("18446744073709551615") != std::string::npos) {
      ASSERT_FALSE(from_value);
      EXPECT_TRUE(from_value.error().reason.ends_with("expected u64")) << from_value.error().reason;
      continue;
    }
    ASSERT_TRUE(from_value) << text;
    EXPECT_EQ(*from_value, e);
  }
}

// Read on its own the record has no tag, so its array form starts directly with `final_response`:
// ["a",2,[],5] ends after the elapsed time and both token counts become 0.
TEST(TaodResultWire, WholeRecordForms) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {R"({"final_response":"a","iterations":2,"tool_calls":["x"],"elapsed_ms":5,"prompt_tokens":1})",
       R"({"final_response":"a","iterations":2,"tool_calls":["x"],"elapsed_ms":5,"prompt_tokens":1,"completion_tokens":0})"},
      {R"(["a",2,[],5])",
       R"({"final_response":"a","iterations":2,"tool_calls":[],"elapsed_ms":5,"prompt_tokens":0,"completion_tokens":0})"},
      {R"({"iterations":2,"tool_calls":[],"elapsed_ms":5})", "ERR missing field `final_response`"},
      {R"("a")", "ERR invalid type: string \"a\", expected struct TaodResultWire"},
  };
  for (const auto& c : cases) {
    // Follows the same convention as read_back, but through the record's own pair of functions:
    // written text on success, `ERR ` and the reason otherwise.
    auto w = deserialize_taod_result_wire(c.input);
    EXPECT_EQ(w ? taod_result_wire_json(*w) : "ERR " + w.error().reason, c.expected) << c.input;
  }
}

// Random and damaged events through the readers: each reads or fails with
// a reason, and what reads writes back to text that reads equal (run under
// scripts/sanitize.sh for the memory checks).
TEST(CallerEventWireFuzz, RandomAndDamagedEvents) {
  // 4294967295 and 4294967296 lie on either side of the u32 limit, 18446744073709551616 is one
  // more than a u64 can hold, and 1e400 is beyond the range of a double.
  static constexpr const char* kNumbers[] = {"0", "-1", "3", "3.0", "2.5", "1e400", "4294967295", "4294967296",
                                             "18446744073709551616", "-0"};
  // Entries are JSON tokens with their quotes and escapes. Real tags are among them so that a
  // random `type` can name an actual kind. The last one holds a surrogate pair, two escapes that
  // make a single character and are invalid when separated.
  static constexpr const char* kStrings[] = {R"("text_delta")", R"("done")", R"("error")", R"("tool_call_done")",
                                             R"("iteration_start")", R"("budget_exhausted")", R"("x")", R"("")",
                                             R"("\u00e9\ud83d\ude00")"};
  // These are field names of the events, so random objects can come close to a real one. With
  // unrelated keys, inputs would mostly fail on the missing tag and the field readers would see
  // little use.
  static constexpr const char* kKeys[] = {R"("type")", R"("text")", R"("name")", R"("id")", R"("arguments")",
                                          R"("result")", R"("is_error")", R"("iteration")", R"("message")",
                                          R"("code")", R"("final_response")", R"("iterations")", R"("tool_calls")",
                                          R"("elapsed_ms")", R"("budget_usd")", R"("consumed_usd")", R"("index")"};
  // One generator both makes and damages the inputs, so each input depends on the draws before it.
  // Changing an alphabet or a helper therefore shifts the later inputs too.
  std::mt19937 rng(20261231);
  const quorvel::testing::RandomJsonAlphabet alphabet{kNumbers, kStrings, kKeys, 4, 7};
  int read = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string body = quorvel::testing::random_json(rng, alphabet);
    // The record reader gets the same damaged text with its outcome ignored; it only has to come
    // back from the call.
    quorvel::testing::damage_now_and_then(rng, body);
    (void)deserialize_taod_result_wire(body);
    auto e = W::from_json(body);
    if (!e) {
      EXPECT_FALSE(e.error().reason.empty()) << body;
      continue;
    }
    ++read;
    // The second reading is compared with the first event and not with `body`, since an accepted
    // input may have had another key order, unknown keys or omitted defaults.
    auto again = W::from_json(e->to_json());
    ASSERT_TRUE(again) << body;
    EXPECT_EQ(*again, *e) << body;
  }
  // Without this the test could pass with every input refused and no round trip ever checked.
  EXPECT_GT(read, 0);
}

// Written events of every kind, in both forms, damaged byte by byte.
TEST(CallerEventWireFuzz, MutatedWrittenEvents) {
  // The first eight entries cover the kinds in object form. The others add an object whose tag
  // follows its field and which has an unknown key, a `done` array without its last count, and a
  // `tool_call_done` array.
  const std::vector<std::string> recorded = {
      R"({"type":"text_delta","text":"hi \u00e9"})",
      R"({"type":"tool_call_start","name":"f","id":"c1","arguments":{"q":[1,2.5,null]}})",
      R"({"type":"tool_call_delta","index":2,"name":"f","id":"c","arguments_delta":"{\"a"})",
      R"({"type":"tool_call_done","name":"f","id":"c","result":{"b":"x"},"is_error":true})",
      R"({"type":"iteration_start","iteration":4294967295})",
      R"({"type":"done","final_response":"ok","iterations":1,"tool_calls":["a"],"elapsed_ms":20,"prompt_tokens":1,"completion_tokens":2})",
      R"({"type":"budget_exhausted","budget_usd":5,"consumed_usd":5.25})",
      R"({"type":"error","message":"m","code":null})",
      R"({"text":"hi","type":"text_delta","extra":[{}]})",
      R"(["done","ok",1,[],20,3])",
      R"(["tool_call_done","f","c",null,false])",
  };
  std::mt19937 rng(11);
  int read = 0;
  for (const std::string& original : recorded) {
    // Each entry must read before it is mutated. One that was already refused would yield mostly
    // refusals and quietly weaken the test.
    ASSERT_TRUE(W::from_json(original)) << original;
    for (int i = 0; i < 2000; ++i) {
      // Each round starts from a fresh copy, so mutations do not pile up and the texts stay close
      // to a valid event.
      std::string body = original;
      quorvel::testing::mutate_recorded(rng, body);
      auto e = W::from_json(body);
      if (!e) continue;
      ++read;
      auto again = W::from_json(e->to_json());
      ASSERT_TRUE(again) << body;
      EXPECT_EQ(*again, *e) << body;
    }
  }
  // The count runs over all the entries together: it shows that some mutated text was read, not
  // that every kind had one.
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace quorvel::tamrix::executor
