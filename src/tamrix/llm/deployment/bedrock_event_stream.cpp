/*
 * Cuts a chunked event-stream body into frames and turns each frame into the UTF-8 text of its
 * payload's `bytes`. feed() buffers input and hands every complete frame to payload_text(), which
 * parses the JSON, decodes the base64 and checks the UTF-8. finish() belongs after the last chunk,
 * since only then is a leftover partial frame an error. The first failure is kept in the decoder
 * and later calls return it again. parse_bedrock_event_stream() runs the same sequence over one
 * whole body.
 */
#include "tamrix/llm/deployment/bedrock_event_stream.hpp"

#include "common/hash.hpp"
#include "common/utf8.hpp"
#include "core/value/json.hpp"

namespace quorvel::tamrix::deployment {

namespace {

constexpr std::string_view kPrefix = "bedrock event-stream: ";
// Total length, header length and prelude checksum before the headers; the
// message checksum after the payload.
constexpr std::size_t kPreludeBytes = 12;
// The 12 prelude bytes plus 4 of message checksum: the size of a frame with no headers and an
// empty payload.
constexpr std::size_t kFrameOverhead = 16;

// Does no bounds check: the caller must know that four bytes exist at `at`. Bytes 00 00 01 10 give
// 272. The unsigned cast keeps a byte of 0x80 or more from sign-extending over the higher bits.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

bool base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Why common::base64_decode refused `text`.
std::string base64_refusal(std::string_view text) {
  if (text.size() % 4 != 0) return "invalid length " + std::to_string(text.size());
  // At most two trailing '=' count as padding. "QQ==" leaves end at 2, while in "A===" the '=' at
  // offset 1 is reported as an invalid symbol.
  std::size_t end = text.size();
  while (end > 0 && text.size() - end < 2 && text[end - 1] == '=') --end;
  for (std::size_t i = 0; i < end; ++i) {
    if (!base64_symbol(text[i])) return "invalid symbol at offset " + std::to_string(i);
  }
  // Reached by elimination, so it is right only for text the decoder has already refused.
  return "invalid trailing bits";
}

std::string frame_error(std::uint64_t offset, std::string_view what) {
  std::string out(kPrefix);
  out.append("frame at offset ").append(std::to_string(offset)).append(" ").append(what);
  return out;
}

std::string truncated(std::uint64_t offset, std::size_t remain) {
  return std::string(kPrefix) + "truncated frame at offset " + std::to_string(offset) + ": " + std::to_string(remain) +
         " bytes remain, need at least 16 for prelude + message-crc";
}

Result<std::string, std::string> payload_text(std::uint64_t offset, std::string_view payload) {
  auto document = core::json::read(payload);
  if (!document) return Err(frame_error(offset, "payload is not valid JSON: " + document.error().to_string()));
  const core::ValueMap* map = document->as_object();
  // The null chain folds three cases into one error: the payload is no object, has no `bytes`, or
  // holds a `bytes` that is no string.
  const core::Value* bytes = map == nullptr ? nullptr : map->get("bytes");
  const core::SharedText* text = bytes == nullptr ? nullptr : bytes->as_string();
  if (text == nullptr) {
    return Err(frame_error(offset, "payload JSON lacks a string `bytes` field (got " + core::json::write(*document) + ")"));
  }
  auto decoded = common::base64_decode(text->view());
  if (!decoded) return Err(frame_error(offset, "`bytes` base64-decode failed: " + base64_refusal(text->view())));
  if (const auto fault = common::first_utf8_fault(*decoded)) {
    return Err(frame_error(offset, "decoded `bytes` is not UTF-8: " + common::describe_utf8_fault(*fault)));
  }
  return std::move(*decoded);
}

}  // namespace

Result<void, std::string> BedrockEventStreamDecoder::feed(std::string_view chunk, std::vector<std::string>& out) {
  if (!failure_.empty()) return Err(failure_);
  pending_.append(chunk);
  std::size_t at = 0;
  for (;;) {
    const std::size_t remain = pending_.size() - at;
    if (remain < kFrameOverhead) break;
    const std::uint32_t total = be32(pending_, at);
    const std::uint32_t headers = be32(pending_, at + 4);
    // Passing this test also proves total >= 16, so the payload length below cannot wrap and `at`
    // moves forward. With total 100 and headers 20 the payload starts at 32 and is 64 long,
    // leaving 4 for the checksum.
    if (static_cast<std::uint64_t>(total) < kFrameOverhead + static_cast<std::uint64_t>(headers)) {
      failure_ = frame_error(offset_ + at, "declares total_len=" + std::to_string(total) +
                                               " < 16 + headers_len=" + std::to_string(headers) + " (underlength)");
      return Err(failure_);
    }
    if (remain < total) break;
    const std::string_view frame = std::string_view(pending_).substr(at, total);
    const std::string_view payload = frame.substr(kPreludeBytes + headers, total - kFrameOverhead - headers);
    auto text = payload_text(offset_ + at, payload);
    if (!text) {
      // Texts of earlier frames from the same chunk stay in `out` although the call fails.
      failure_ = std::move(text).error();
      return Err(failure_);
    }
    out.push_back(std::move(text).value());
    at += total;
  }
  // `at` indexes pending_ until here, so the used bytes go in one erase after the loop. offset_
  // moves by the same amount to stay the body offset of pending_[0].
  pending_.erase(0, at);
  offset_ += at;
  return {};
}

Result<void, std::string> BedrockEventStreamDecoder::finish() {
  if (!failure_.empty()) return Err(failure_);
  if (pending_.size() >= kFrameOverhead) {
    // feed() keeps a frame back only while its declared length runs past
    // what has arrived.
    failure_ = frame_error(offset_, "declares total_len=" + std::to_string(be32(pending_, 0)) + " but only " +
                                        std::to_string(pending_.size()) + " bytes remain (overrun)");
    return Err(failure_);
  }
  if (!pending_.empty()) {
    failure_ = truncated(offset_, pending_.size());
    return Err(failure_);
  }
  return {};
}

Result<std::vector<std::string>, std::string> parse_bedrock_event_stream(std::string_view body) {
  BedrockEventStreamDecoder decoder;
  std::vector<std::string> texts;
  QV_TRY(decoder.feed(body, texts));
  QV_TRY(decoder.finish());
  return texts;
}

}  // namespace quorvel::tamrix::deployment
