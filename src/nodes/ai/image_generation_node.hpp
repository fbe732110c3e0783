// ImageGenerationNode: asks OpenAI's image-generation endpoint for images
// from a prompt in one request and passes the image objects on as the
// provider describes them (links or encoded data, never fetched). Options
// of the wrong kind take their defaults; values are sent unvalidated. The
// reply is parsed before its status is looked at.
//
// Configuration: only `ungoverned`; the request timeout is 120 seconds.
// Thread safety: one node serves concurrent executions.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/node/node.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::ai {

// {"model", "prompt", "n", "size", "quality"} from the inputs: `size` a
// string or "1024x1024", `n` an integer or 1, `quality` a string or
// "standard".
core::Value image_generation_body(std::string_view model, std::string_view prompt, const core::ValueMap& inputs);

// The elements of the reply's "data" array converted to values, and the
// string "revised_prompt" of the first (empty when there is none).
struct GeneratedImages {
  core::Array images;
  std::string revised_prompt;
};
GeneratedImages read_generated_images(const core::Value& body);

std::unique_ptr<core::NodeFactory> make_image_generation_node_factory();

}  // namespace quorvel::nodes::ai
