/*
 * Checks how a run record becomes JSON text and how such text is read back. Records built in code
 * go through encode_run_record and are compared with the expected text or decoded again, while
 * hand-written JSON covers forms the encoder doesn't produce. Reading is lenient about parameter
 * types, status words and absent optional fields, but strict about required fields and number
 * types. Times are kept in whole milliseconds, so a finer start time does not survive a round
 * trip.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ml/engine/tracker/run_record.hpp"

namespace quorvel::ml::engine {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

WallTime at_ms(std::uint64_t ms) { return from_epoch_ms(ms); }

// Uses EXPECT because ASSERT can't be used in a function that returns a value. On failure the test
// goes on with an empty string, and its later checks fail as well.
std::string encoded(const LocalRunRecord& r) {
  auto text = encode_run_record(r);
  EXPECT_TRUE(text) << (text ? "" : text.error().to_string());
  return text ? *text : std::string();
}

// "run-1" is the name used in error messages; the run_id of the result comes from the text itself.
LocalRunRecord decoded(std::string_view text) {
  auto r = decode_run_record("run-1", text);
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return r ? *r : LocalRunRecord{};
}

// A successful read gives "no error", which matches none of the expected messages.
std::string decode_error(std::string_view text) {
  auto r = decode_run_record("run-1", text);
  return r ? std::string("no error") : r.error().to_string();
}

TEST(RunRecordFile, NewRunWritesOnlyWhatItHas) {
  // Without an experiment name, tags or artifacts, those keys are left out of the text. The end
  // time is different: it is written as null while the run has none.
  LocalRunRecord r = new_run_record("run-1", "first", std::nullopt);
  EXPECT_EQ(r.status, RunStatus::Running);
  // 999999 ns is one short of a full millisecond, so rounding would write ...124 where ...123 is
  // expected.
  r.start_time = at_ms(1700000000123) + nanoseconds(999999);  // truncated, not rounded
  EXPECT_EQ(encoded(r),
            "{\n  \"run_id\": \"run-1\",\n  \"name\": \"first\",\n  \"params\": {},\n  \"metrics\": {},\n"
            "  \"status\": \"RUNNING\",\n  \"start_time_ms\": 1700000000123,\n  \"end_time_ms\": null\n}");
}

TEST(RunRecordFile, FullRecordReadsBackWithMillisecondTimes) {
  // The name has a quote, a slash and a two-byte UTF-8 letter, to prove that escaping is undone on
  // reading.
  LocalRunRecord r = new_run_record("run-7", "na\"me/\xC3\xA9", std::string("exp"));
  r.start_time = at_ms(5) + nanoseconds(123456);
  r.end_time = at_ms(9);
  r.status = RunStatus::Killed;
  r.params["b"] = ParamValue::boolean(true);
  r.params["f"] = ParamValue::real(2.0);
  r.params["i"] = ParamValue::integer(-2);
  r.params["n"] = ParamValue::none();
  r.params["s"] = ParamValue::text("x\ny");
  r.metrics["loss"] = {{0, 0.5, at_ms(6)}, {10, 0.25, at_ms(7)}};
  // A metric without entries must come back as an empty list and not vanish.
  r.metrics["acc"] = {};
  r.tags["k"] = "v";
  // Two artifacts with the same name are both kept, in order.
  r.artifacts = {{"model.bin", at_ms(8), 42}, {"model.bin", at_ms(8), 0}};
  const std::string text = encoded(r);
  EXPECT_NE(text.find("\"experiment_name\": \"exp\",\n  \"params\": {\n    \"b\": true,\n    \"f\": 2.0,"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"artifacts\": [\n    {\n      \"name\": \"model.bin\",\n      \"size_bytes\": 42,"),
            std::string::npos)
      << text;
  EXPECT_NE(text.back(), '\n');
  LocalRunRecord back = decoded(text);
  // The 123456 ns added to the start time were cut off on writing, so the expected record drops
  // them before the comparison.
  r.start_time = at_ms(5);
  EXPECT_EQ(back, r);
  // Encoding the decoded record gives the same text, so loading and saving a run again doesn't
  // change it.
  EXPECT_EQ(encoded(back), text);
}

TEST(RunRecordFile, ParameterValuesReadByTheirJsonForm) {
  const LocalRunRecord r = decoded(
      R"({"run_id":"run-1","name":"n","params":{"arr":[1, 2],"obj":{"b":1,"a":[true]},"big":9223372036854775808,)"
      R"("int":2,"flt":2.0,"exp":1e2,"neg":-9223372036854775808,"nul":null,"dup":1,"dup":"last"},)"
      R"("metrics":{},"status":"RUNNING","start_time_ms":0})");
  // Arrays and objects have no parameter type of their own, so they are kept as compact JSON text,
  // with object keys sorted: b, a is read as a, b.
  EXPECT_EQ(r.params.at("arr"), ParamValue::text("[1,2]"));
  EXPECT_EQ(r.params.at("obj"), ParamValue::text(R"({"a":[true],"b":1})"));
  // This is 2^63, one above the largest signed 64-bit integer, so it becomes a real. The "neg"
  // value, -2^63, still fits and stays an integer.
  EXPECT_EQ(r.params.at("big"), ParamValue::real(9223372036854775808.0));
  EXPECT_EQ(r.params.at("int"), ParamValue::integer(2));
  // The written form decides the type: 2.0 and 1e2 are reals although their values are whole.
  EXPECT_EQ(r.params.at("flt"), ParamValue::real(2.0));
  EXPECT_EQ(r.params.at("exp"), ParamValue::real(100.0));
  EXPECT_EQ(r.params.at("neg"), ParamValue::integer(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(r.params.at("nul"), ParamValue::none());
  // A repeated parameter name keeps the last value, whereas a repeated field of the record itself,
  // such as status, is an error.
  EXPECT_EQ(r.params.at("dup"), ParamValue::text("last"));
  EXPECT_FALSE(r.experiment_name);
  EXPECT_FALSE(r.end_time);
  EXPECT_TRUE(r.tags.empty());
  EXPECT_TRUE(r.artifacts.empty());
}

TEST(RunRecordFile, NonFiniteFloatParameterIsSavedAsZero) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    LocalRunRecord r = new_run_record("run-1", "n", std::nullopt);
    r.params["p"] = ParamValue::real(bad);
    const std::string text = encoded(r);
    // Written as 0 and not 0.0, so the parameter also changes type: it was a real and is read back
    // as an integer.
    EXPECT_NE(text.find("\"p\": 0\n"), std::string::npos) << text;
    EXPECT_EQ(decoded(text).params.at("p"), ParamValue::integer(0));
  }
}

TEST(RunRecordFile, NonFiniteMetricIsRefusedBeforeWriting) {
  LocalRunRecord r = new_run_record("run-1", "n", std::nullopt);
  r.metrics["loss"] = {{0, std::nan(""), {}}};
  auto text = encode_run_record(r);
  ASSERT_FALSE(text);
  // Only the start of the message is fixed. A metric gets an error where a parameter would be
  // saved as 0.
  EXPECT_EQ(text.error().to_string().rfind("invalid input: failed to serialize run: ", 0), 0u)
      << text.error().to_string();
}

TEST(RunRecordFile, StatusWordsAreReadUpperCased) {
  // Words are upper-cased before matching, and an unknown or empty word is read as Running and not
  // refused.
  const struct {
    const char* word;
    RunStatus status;
  } cases[] = {{"completed", RunStatus::Completed}, {"Failed", RunStatus::Failed}, {"KILLED", RunStatus::Killed},
               {"Done", RunStatus::Running},        {"", RunStatus::Running},      {"RUNNING", RunStatus::Running}};
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"run_id":"r","name":"n","params":{},"metrics":{},"status":")") + c.word +
                             R"(","start_time_ms":1})";
    EXPECT_EQ(decoded(text).status, c.status) << c.word;
  }
  EXPECT_EQ(run_status_text(RunStatus::Completed), "COMPLETED");
}

TEST(RunRecordFile, ArrayFormsAndOptionalEntryTimes) {
  // The record and its entries may also be arrays, with the fields by position. A metric entry is
  // then step and value, an artifact name and size, and the object form takes its keys in any
  // order.
  const LocalRunRecord r =
      decoded(R"(["run-3","n",null,{},{"m":[[4,1],{"value":2,"step":5}]},{"t":"v"},[["a",3]],"failed",10,null])");
  EXPECT_EQ(r.run_id, "run-3");
  ASSERT_EQ(r.metrics.at("m").size(), 2u);
  // An entry without a time gets the default WallTime.
  EXPECT_EQ(r.metrics.at("m")[0], (LocalMetricEntry{4, 1.0, WallTime{}}));
  EXPECT_EQ(r.metrics.at("m")[1], (LocalMetricEntry{5, 2.0, WallTime{}}));
  EXPECT_EQ(r.artifacts.at(0), (LocalArtifactEntry{"a", WallTime{}, 3}));
  EXPECT_EQ(r.status, RunStatus::Failed);
  EXPECT_EQ(r.start_time, at_ms(10));
}

TEST(RunRecordFile, MalformedFilesNameTheRunAndTheReason) {
  // Stops after params with a comma, so each row supplies metrics and the rest, with a single
  // fault.
  const std::string head = R"({"run_id":"r","name":"n","params":{},)";
  const struct {
    std::string text;
    // A missing field is noticed at the closing brace, which is column 2 in "{}" and column 74 in
    // the next row. The large start time is 2^64, one above what an unsigned 64-bit number holds.
    // Null is refused for metrics, though the experiment name accepts it.
    std::string message;
  } cases[] = {
      {"{}", "missing field `run_id` at line 1 column 2"},
      {R"({"run_id":"r","name":"n","params":{},"status":"RUNNING","start_time_ms":1})",
       "missing field `metrics` at line 1 column 74"},
      {head + R"("metrics":{},"status":"a","status":"b","start_time_ms":1})", "duplicate field `status`"},
      {head + R"("metrics":{"m":[{"step":-1,"value":1}]},"status":"a","start_time_ms":1})",
       "invalid value: integer `-1`, expected u64"},
      {head + R"("metrics":{"m":[{"step":1.5,"value":1}]},"status":"a","start_time_ms":1})", "invalid type"},
      {head + R"("metrics":{"m":[{"step":1,"value":"x"}]},"status":"a","start_time_ms":1})", "expected f64"},
      {head + R"("metrics":{},"status":"a","start_time_ms":18446744073709551616})", "invalid type"},
      {head + R"("metrics":null,"status":"a","start_time_ms":1})", "invalid type: null, expected a map"},
      {head + R"("metrics":{},"tags":{"k":1},"status":"a","start_time_ms":1})", "invalid type"},
      {head + R"("metrics":{},"status":"a","start_time_ms":1} x)", "trailing characters"},
      {R"(["r","n",null,{},{}])", "invalid length 5, expected struct LocalRunRecord with 10 elements"},
      {"", "EOF"},
  };
  for (const auto& c : cases) {
    const std::string message = decode_error(c.text);
    // rfind from position 0 matches at the start only, so every message must open with the run's
    // name; the reason may stand anywhere after it.
    EXPECT_EQ(message.rfind("invalid input: failed to deserialize run 'run-1': ", 0), 0u) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.text << " -> " << message;
  }
}

TEST(RunRecordFile, TimesBeforeTheEpochWriteZero) {
  // The result is unsigned, so -5 ms would wrap to a huge number if it weren't held at 0.
  EXPECT_EQ(to_epoch_ms(WallTime{} - milliseconds(5)), 0u);
  EXPECT_EQ(to_epoch_ms(at_ms(1234)), 1234u);
}

}  // namespace
}  // namespace quorvel::ml::engine
