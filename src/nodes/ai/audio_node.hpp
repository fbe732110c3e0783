// AudioNode: transcribes one piece of audio, given as padded standard
// base64, with OpenAI's transcription endpoint in one multipart request
// (the file part is always named audio.wav, type audio/wav; the bytes are
// never inspected). The reply is parsed before its status is looked at.
//
// Configuration: only `ungoverned`; the request timeout is 120 seconds.
// Thread safety: one node serves concurrent executions.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "net/http_client.hpp"

namespace quorvel::nodes::ai {

// Standard base64 ("+/" alphabet, "=" padding required) decoded; the error
// says why the text is refused and where.
Result<std::string, std::string> decode_padded_base64(std::string_view text);

// The form, in order: file (audio.wav, audio/wav, the bytes), model,
// response_format "verbose_json", and language when given.
std::vector<net::MultipartPart> transcription_parts(std::string audio, std::string model,
                                                    std::optional<std::string> language);

std::unique_ptr<core::NodeFactory> make_audio_node_factory();

}  // namespace quorvel::nodes::ai
