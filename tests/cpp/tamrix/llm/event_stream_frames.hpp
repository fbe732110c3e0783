// AWS event-stream frames as Bedrock sends them, built for the tests: the
// prelude (total length, header length, CRC32 of those eight bytes), the
// string headers, the payload and the CRC32 of everything before it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/hash.hpp"

namespace quorvel::tamrix::llm::testing {

inline void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

inline std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// One frame carrying `payload` (bytes as they are) under the usual headers.
inline std::string event_frame(std::string_view payload) {
  std::string headers;
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {":event-type", "chunk"}, {":content-type", "application/json"}, {":message-type", "event"}}) {
    headers.push_back(static_cast<char>(name.size()));
    headers.append(name);
    headers.push_back(7);  // string
    headers.push_back(static_cast<char>((value.size() >> 8) & 0xff));
    headers.push_back(static_cast<char>(value.size() & 0xff));
    headers.append(value);
  }
  std::string frame;
  put_be32(frame, static_cast<std::uint32_t>(16 + headers.size() + payload.size()));
  put_be32(frame, static_cast<std::uint32_t>(headers.size()));
  put_be32(frame, crc32_of(frame));
  frame.append(headers).append(payload);
  put_be32(frame, crc32_of(frame));
  return frame;
}

// A frame whose payload is {"bytes": base64(`text`)}.
inline std::string chunk_frame(std::string_view text) {
  return event_frame(R"({"bytes":")" + common::base64_encode(text) + R"(","p":"abcd"})");
}

}  // namespace quorvel::tamrix::llm::testing
