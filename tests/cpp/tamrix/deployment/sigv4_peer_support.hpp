// Running sigv4_peer.py (botocore's SigV4Auth) over a file of cases, for
// the signer's cross-checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace quorvel::tamrix::deployment::testing {

// `text` as a JSON string (the cases hold no control characters).
inline std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// The peer's output for the cases in `input`; fails the calling test when
// the peer does not run or exits with an error.
inline std::string run_sigv4_peer(const std::string& input) {
  const std::string command =
      std::string(QUORVEL_PYTHON_EXECUTABLE) + " '" + QUORVEL_SIGV4_PEER + "' '" + input + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return {};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  EXPECT_EQ(::pclose(pipe), 0) << out;
  return out;
}

}  // namespace quorvel::tamrix::deployment::testing
