// The AWS event-stream body of a Bedrock streaming answer: frames of a
// big-endian total length and header length, a prelude checksum, the
// headers, a JSON payload {"bytes": "<base64>"} and a message checksum.
// Each frame gives the decoded text of its "bytes".
//
//   parse_bedrock_event_stream(body)   // the whole body at once
//   BedrockEventStreamDecoder d;       // or frame by frame as bytes arrive:
//   d.feed(chunk, texts); ...; d.finish();
//
// The checksums are not verified (TLS already guards the bytes). Errors,
// with the frame's offset in the body:
//   "bedrock event-stream: truncated frame at offset O: N bytes remain, need at least 16 for prelude + message-crc"
//   "bedrock event-stream: frame at offset O declares total_len=T < 16 + headers_len=H (underlength)"
//   "bedrock event-stream: frame at offset O payload is not valid JSON: <reason at line column>"
//   "bedrock event-stream: frame at offset O payload JSON lacks a string `bytes` field (got <the payload JSON>)"
//   "bedrock event-stream: frame at offset O declares total_len=T but only N bytes remain (overrun)"
//   "bedrock event-stream: frame at offset O `bytes` base64-decode failed: <why>"
//   "bedrock event-stream: frame at offset O decoded `bytes` is not UTF-8: <why>"
// Lengths are compared in 64 bits, so a headers length near 2^32 cannot
// wrap the underlength test into a read past the input. The first bad
// frame ends the parse. A decoder is a plain value, for one task at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace quorvel::tamrix::deployment {

class BedrockEventStreamDecoder {
 public:
  // Appends the payload text of every frame that `chunk` completes to
  // `out`. After an error the decoder is spent and gives that error again.
  Result<void, std::string> feed(std::string_view chunk, std::vector<std::string>& out);
  // The end of the body: truncated (under 16 bytes) or overrun when bytes
  // of an unfinished frame remain.
  Result<void, std::string> finish();

 private:
  std::string pending_;        // bytes of frames not yet complete
  std::uint64_t offset_ = 0;   // body offset of pending_[0]
  std::string failure_;
};

// The payload texts of every frame of `body`, in order.
Result<std::vector<std::string>, std::string> parse_bedrock_event_stream(std::string_view body);

}  // namespace quorvel::tamrix::deployment
