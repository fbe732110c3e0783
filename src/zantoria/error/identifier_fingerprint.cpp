#include "zantoria/error/identifier_fingerprint.hpp"

#include <cstdint>
#include <cstdio>

#include "common/hash.hpp"

namespace quorvel::zantoria {

std::string identifier_fingerprint(std::string_view text) {
  std::string bytes(text);
  bytes.push_back(static_cast<char>(0xFF));
  const auto low = static_cast<std::uint32_t>(common::siphash13(0, 0, bytes));
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(low));
  std::string out = "len=";
  out += std::to_string(text.size());
  out += "+h=";
  out += hex;
  return out;
}

}  // namespace quorvel::zantoria
