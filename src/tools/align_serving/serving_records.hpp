// The records that flow through the inference engine: the sampling settings
// of a request and their one validity check, the model load parameters,
// the request, the runtime's response, stream tokens and stream items, the
// finish reason, the model description, and the in-flight counter with its
// guard. Only SamplingParams::validate tests values; the rest are plain
// values that pass through the engine unchanged.
//
// Thread safety: plain values; InFlightCounter is atomic (sequentially
// consistent) and may be shared by any number of threads.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "tools/align_serving/adapter_registry.hpp"
#include "tools/align_serving/serving_error.hpp"

namespace quorvel::tools::align_serving {

inline constexpr std::uint32_t kMaxTokensLimit = 1048576;  // 2^20

struct SamplingParams {
  std::vector<std::string> stop_sequences;
  float temperature = 0.7F;
  float top_p = 0.9F;
  std::uint32_t top_k = 40;
  std::uint32_t max_tokens = 256;
  float repetition_penalty = 1.1F;
  float frequency_penalty = 0.0F;
  float presence_penalty = 0.0F;
  std::uint32_t seed = 0;

  // Nothing, or InvalidSamplingParams with the first failing rule, checked
  // in this order: every float finite ("<field> must be finite, got NaN"),
  // "temperature must be > 0, got <v>", "top_p must be in [0.0, 1.0], got
  // <v>", "max_tokens must be > 0", "max_tokens must be <= 1048576, got
  // <n>", "repetition_penalty must be >= 0.0, got <v>". Values print in
  // their shortest decimal form (0.7, 2, NaN, inf, -inf).
  Result<void, ServingError> validate() const;
};

// The shortest decimal text that reads back as the same f32, without an
// exponent; "NaN", "inf", "-inf" for the special values.
std::string f32_text(float value);

struct ModelParams {
  std::uint32_t context_length = 0;
  std::uint32_t gpu_layers = 0;
  std::uint32_t threads = 0;
  std::uint32_t batch_size = 512;
  std::uint32_t seed = 0;
  bool use_mmap = true;
  bool use_mlock = false;
};

struct InferenceRequest {
  std::string prompt;
  SamplingParams sampling;
  std::vector<AdapterId> adapters;
  std::string id;  // random version-4 UUID, hyphenated lowercase
  common::time::UtcDateTime created_at;

  // A request with a fresh id, stamped now, applying no adapter.
  static InferenceRequest make(std::string prompt, SamplingParams sampling = {});
};

enum class InferenceFinishReason : std::uint8_t { MaxTokens, StopSequence, EndOfSequence, Cancelled };
// "max_tokens", "stop_sequence", "end_of_sequence", "cancelled".
std::string_view finish_reason_wire(InferenceFinishReason reason) noexcept;
std::optional<InferenceFinishReason> parse_finish_reason(std::string_view wire) noexcept;

struct InferenceResponse {
  std::string text;
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  InferenceFinishReason finish_reason = InferenceFinishReason::EndOfSequence;
  double tokens_per_second = 0.0;
  std::chrono::nanoseconds total_time{0};
  std::string request_id;
};

struct StreamToken {
  std::uint32_t index = 0;
  std::string text;
  std::uint32_t token_id = 0;
  std::optional<double> logprob;
  bool is_final = false;
  std::optional<InferenceFinishReason> finish_reason;
};

// One element of a stream: a token, or the error that ended the stream.
using StreamItem = std::variant<StreamToken, ServingError>;

struct ModelInfo {
  std::string path;
  std::string name;
  std::string format;
  std::uint64_t parameter_count = 0;
  std::uint32_t context_length = 0;
};

// A shared atomic count of generations in flight.
class InFlightCounter {
 public:
  std::uint64_t get() const noexcept { return value_.load(); }
  // The value before the increment.
  std::uint64_t increment() noexcept { return value_.fetch_add(1); }
  void decrement() noexcept { value_.fetch_sub(1); }
  bool is_drained() const noexcept { return get() == 0; }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// One unit of an InFlightCounter, given back when the guard goes (or on
// release()). Move-only.
class InFlightGuard {
 public:
  InFlightGuard() noexcept = default;
  explicit InFlightGuard(std::shared_ptr<InFlightCounter> counter) noexcept : counter_(std::move(counter)) {
    if (counter_) counter_->increment();
  }
  InFlightGuard(InFlightGuard&& other) noexcept : counter_(std::exchange(other.counter_, nullptr)) {}
  InFlightGuard& operator=(InFlightGuard&& other) noexcept {
    if (this != &other) {
      release();
      counter_ = std::exchange(other.counter_, nullptr);
    }
    return *this;
  }
  InFlightGuard(const InFlightGuard&) = delete;
  InFlightGuard& operator=(const InFlightGuard&) = delete;
  ~InFlightGuard() { release(); }
  void release() noexcept {
    if (counter_) std::exchange(counter_, nullptr)->decrement();
  }

 private:
  std::shared_ptr<InFlightCounter> counter_;
};

}  // namespace quorvel::tools::align_serving
