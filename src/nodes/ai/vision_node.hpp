// VisionNode: one image and one prompt to a vision-capable chat model of
// OpenAI, Anthropic or Google in one request; the provider comes from the
// `provider` input (exactly "openai", "anthropic" or "google"; absent or
// not a string: OpenAI), never from the model name. An image beginning
// with "http://" or "https://" is sent as a link (to Google as inline data
// holding the link text); anything else goes as base64 data declared
// image/png, unchecked. The reply is parsed before its status is looked at.
//
// Configuration: only `ungoverned`; the request timeout is 120 seconds.
// Thread safety: one node serves concurrent executions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"
#include "nodes/ai/ai_frame.hpp"
#include "nodes/ai/chat_wire.hpp"

namespace quorvel::nodes::ai {

inline constexpr std::int64_t kDefaultVisionMaxTokens = 1024;

// The provider of the `provider` input; InvalidInput("provider", "openai,
// anthropic, or google", the value) for any other string.
Result<AiProvider, core::NodeError> vision_provider(const core::ValueMap& inputs);

// Whether the image is a link rather than base64 data (case-sensitive scheme).
bool is_image_url(std::string_view image) noexcept;

// The request of `provider` (OpenAI, Anthropic or Google): URL, headers and
// JSON body. The Google URL carries the model and the key percent-encoded.
ChatHttpRequest vision_request(AiProvider provider, std::string_view model, std::string_view image,
                               std::string_view prompt, std::int64_t max_tokens, std::string_view api_key);

// The answer text (empty when the reply lacks it) and the usage object
// {prompt_tokens, completion_tokens} read from a reply of `provider`.
struct VisionAnswer {
  std::string text;
  core::Value usage;
};
VisionAnswer read_vision_answer(AiProvider provider, const core::Value& body);

std::unique_ptr<core::NodeFactory> make_vision_node_factory();

}  // namespace quorvel::nodes::ai
