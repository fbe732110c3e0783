// TextToSpeechNode: turns a text into spoken audio with OpenAI's speech
// endpoint in one request and gives the audio bytes as padded standard
// base64, in whatever format the endpoint returns.
//
// Configuration: only `ungoverned`; the request timeout is 120 seconds.
// Thread safety: one node serves concurrent executions.
#pragma once

#include <memory>
#include <string_view>

#include "core/node/node.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::ai {

inline constexpr double kMinSpeechSpeed = 0.25;
inline constexpr double kMaxSpeechSpeed = 4.0;

// A float `speed` input clamped to 0.25..4.0 (NaN stays NaN); 1.0 when the
// input is absent or not a float.
double speech_speed(const core::ValueMap& inputs) noexcept;

// {"model", "input", "voice", "speed"}; a NaN speed is written as null.
core::Value speech_body(std::string_view model, std::string_view text, std::string_view voice, double speed);

std::unique_ptr<core::NodeFactory> make_text_to_speech_node_factory();

}  // namespace quorvel::nodes::ai
