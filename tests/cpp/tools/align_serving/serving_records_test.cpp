/*
 * Pins the texts and rules of the serving layer's plain records: error messages, sampling limits,
 * the in-flight count, and inference requests with their finish reasons. Sampling validation
 * reports through the same error type that the first test covers, and its messages embed floats in
 * the short form checked by the f32_text test. The error strings are compared in full, so
 * rewording a message or reordering the validation rules shows up here. The counter test follows
 * one shared count through manual calls and then through guards that own a share of it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tools/align_serving/serving_error.hpp"
#include "tools/align_serving/serving_records.hpp"

namespace quorvel::tools::align_serving {
namespace {

// The \xff row holds a byte that is not valid UTF-8; it comes out as the three bytes EF BF BD, the
// replacement character U+FFFD, so the message stays valid text. The io row takes its wording from
// the error code's own message.
TEST(ServingError, EachKindReadsAsItsMessage) {
  const struct {
    ServingError error;
    const char* text;
  } cases[] = {
      {ServingError::model_not_found("/m/a.gguf"), "model not found: /m/a.gguf"},
      {ServingError::model_not_found("/m/\xff.gguf"), "model not found: /m/\xEF\xBF\xBD.gguf"},
      {ServingError::model_load_failed("bad magic"), "model load failed: bad magic"},
      {ServingError::no_model_loaded(), "no model loaded"},
      {ServingError::adapter_not_found("/a"), "adapter not found: /a"},
      {ServingError::adapter_load_failed("x"), "adapter load failed: x"},
      {ServingError::adapter_not_loaded("id"), "adapter not loaded: id"},
      {ServingError::adapter_incompatible("rank"), "adapter incompatible: rank"},
      {ServingError::inference_failed("oom"), "inference failed: oom"},
      {ServingError::invalid_sampling_params("t"), "invalid sampling params: t"},
      {ServingError::backend_not_ready(), "backend not ready"},
      {ServingError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
       "io error: No such file or directory"},
      {ServingError::internal("boom"), "internal: boom"},
      {ServingError::path_not_allowed("symlinks are rejected on the load path"),
       "path not allowed: symlinks are rejected on the load path"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
  EXPECT_EQ(ServingError::backend_not_ready().kind(), ServingError::Kind::BackendNotReady);
  EXPECT_EQ(ServingError::path_not_allowed("x").kind_name(), "PathNotAllowed");
}

// Starts from the default parameters, so a row fails only because of the fields its lambda
// changes. The plain function pointer accepts lambdas without captures only.
SamplingParams with(void (*edit)(SamplingParams&)) {
  SamplingParams p;
  edit(p);
  return p;
}

// Finiteness is checked ahead of the range rules, whatever the field: a NaN top_p is reported
// before a zero temperature, and an infinite frequency_penalty before a zero max_tokens. Bounds
// are inclusive for top_p (0 and 1 pass), for repetition_penalty at 0 and for max_tokens at
// 1048576, but temperature must be strictly above 0. 1.0000001F rounds to the next float above 1,
// the smallest step that can fail the upper bound.
TEST(SamplingParams, ValidateReportsTheFirstFailingRule) {
  // Being constexpr, these can be read inside the lambdas without a capture, which keeps the
  // lambdas convertible to the function pointer that with() takes.
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    SamplingParams params;
    const char* error;  // nullptr: passes
  } cases[] = {
      {"defaults", SamplingParams{}, nullptr},
      {"nan temperature", with([](SamplingParams& p) { p.temperature = kNaN; }),
       "invalid sampling params: temperature must be finite, got NaN"},
      {"zero temperature", with([](SamplingParams& p) { p.temperature = 0.0F; }),
       "invalid sampling params: temperature must be > 0, got 0"},
      {"negative temperature", with([](SamplingParams& p) { p.temperature = -0.5F; }),
       "invalid sampling params: temperature must be > 0, got -0.5"},
      {"tiny temperature", with([](SamplingParams& p) { p.temperature = 1e-6F; }), nullptr},
      {"top_p zero", with([](SamplingParams& p) { p.top_p = 0.0F; }), nullptr},
      {"top_p one", with([](SamplingParams& p) { p.top_p = 1.0F; }), nullptr},
      {"top_p above one", with([](SamplingParams& p) { p.top_p = 1.0000001F; }),
       "invalid sampling params: top_p must be in [0.0, 1.0], got 1.0000001"},
      {"top_p infinite", with([](SamplingParams& p) { p.top_p = -kInf; }),
       "invalid sampling params: top_p must be finite, got -inf"},
      {"nan top_p beats zero temperature", with([](SamplingParams& p) {
         p.top_p = kNaN;
         p.temperature = 0.0F;
       }),
       "invalid sampling params: top_p must be finite, got NaN"},
      {"zero max_tokens", with([](SamplingParams& p) { p.max_tokens = 0; }),
       "invalid sampling params: max_tokens must be > 0"},
      {"max_tokens at limit", with([](SamplingParams& p) { p.max_tokens = 1048576; }), nullptr},
      {"max_tokens past limit", with([](SamplingParams& p) { p.max_tokens = 1048577; }),
       "invalid sampling params: max_tokens must be <= 1048576, got 1048577"},
      {"zero repetition penalty", with([](SamplingParams& p) { p.repetition_penalty = 0.0F; }), nullptr},
      {"negative repetition penalty", with([](SamplingParams& p) { p.repetition_penalty = -2.0F; }),
       "invalid sampling params: repetition_penalty must be >= 0.0, got -2"},
      {"inf repetition penalty", with([](SamplingParams& p) { p.repetition_penalty = kInf; }),
       "invalid sampling params: repetition_penalty must be finite, got inf"},
      {"negative penalties pass", with([](SamplingParams& p) {
         p.frequency_penalty = -3.0F;
         p.presence_penalty = -1.5F;
       }),
       nullptr},
      {"nan presence penalty", with([](SamplingParams& p) { p.presence_penalty = kNaN; }),
       "invalid sampling params: presence_penalty must be finite, got NaN"},
      {"finiteness before the max_tokens rule", with([](SamplingParams& p) {
         p.max_tokens = 0;
         p.frequency_penalty = kInf;
       }),
       "invalid sampling params: frequency_penalty must be finite, got inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = c.params.validate();
    if (c.error == nullptr) {
      EXPECT_TRUE(result.ok());
    } else {
      // Stops the test before error() is read from a result that passed; the trace names the row.
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind(), ServingError::Kind::InvalidSamplingParams);
      EXPECT_EQ(result.error().to_string(), c.error);
    }
  }
}

// The text is the shortest that reads back as the same float: 0.7F widened to double is about
// 0.69999999, yet it prints as 0.7. Small values are written out without an exponent, and negative
// zero keeps its sign.
TEST(SamplingParams, FloatsPrintInTheirShortestSinglePrecisionForm) {
  EXPECT_EQ(f32_text(0.7F), "0.7");
  EXPECT_EQ(f32_text(2.0F), "2");
  EXPECT_EQ(f32_text(1e-6F), "0.000001");
  EXPECT_EQ(f32_text(-0.0F), "-0");
  EXPECT_EQ(f32_text(std::numeric_limits<float>::infinity()), "inf");
}

TEST(InFlightCounter, IncrementGivesThePreviousValueAndGuardsPairUp) {
  auto counter = std::make_shared<InFlightCounter>();
  EXPECT_TRUE(counter->is_drained());
  // The return value is the count before the call, so 0 tells a caller that nothing else was in
  // flight.
  EXPECT_EQ(counter->increment(), 0U);
  EXPECT_EQ(counter->increment(), 1U);
  counter->decrement();
  counter->decrement();
  EXPECT_TRUE(counter->is_drained());
  {
    InFlightGuard a(counter);
    InFlightGuard b(counter);
    EXPECT_EQ(counter->get(), 2U);
    // The move hands over a's share instead of adding one, so the count stays at 2 and a no longer
    // has anything to give back.
    InFlightGuard moved(std::move(a));
    EXPECT_EQ(counter->get(), 2U);
    b.release();
    b.release();  // a second release gives nothing back twice
    EXPECT_EQ(counter->get(), 1U);
  }
  // At the end of the block only moved still holds a share, taking the count from 1 to 0. If the
  // emptied a or the released b also decremented, the count would not end at zero.
  EXPECT_TRUE(counter->is_drained());
}

TEST(InferenceRecords, FinishReasonsAndRequestsHaveTheirForms) {
  EXPECT_EQ(finish_reason_wire(InferenceFinishReason::StopSequence), "stop_sequence");
  EXPECT_EQ(parse_finish_reason("cancelled"), InferenceFinishReason::Cancelled);
  // Text that is not a known wire form gives an empty optional, not a default reason.
  EXPECT_FALSE(parse_finish_reason("STOP").has_value());
  const InferenceRequest a = InferenceRequest::make("hi");
  const InferenceRequest b = InferenceRequest::make("hi");
  EXPECT_EQ(a.id.size(), 36U);
  // In the 36-character UUID text, index 14 follows 8 digits, a dash, 4 digits and a dash; it is
  // the version digit, and 4 means randomly generated.
  EXPECT_EQ(a.id[14], '4');
  // Equal prompts still get distinct ids, so a request is identified by its id and not by its
  // content.
  EXPECT_NE(a.id, b.id);
  EXPECT_TRUE(a.adapters.empty());
  EXPECT_FLOAT_EQ(a.sampling.temperature, 0.7F);
  EXPECT_EQ(a.sampling.max_tokens, 256U);
}

}  // namespace
}  // namespace quorvel::tools::align_serving
