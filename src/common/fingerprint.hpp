// Log-safe stand-ins for values that must not appear in logs.
//
// A fingerprint is a short, stable digest of a value, so that two log lines
// about the same value can be matched without printing it. It is for
// correlation only: anyone who can guess the value can confirm the guess.
//
// All functions are pure and thread-safe.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace quorvel::common::log_safety {

// 8 lowercase hex digits of BLAKE2b with a 4-byte digest (unkeyed) over the
// bytes; "00000000" for the empty input.
std::string fingerprint(std::string_view bytes);

// The display form of an outside text: the text itself when it is at most
// 256 bytes and holds no control, bidirectional-override or line-separator
// character, else "<unsafe:len=N+fp=XXXXXXXX>" (N in bytes). Borrows the text.
class LogSafe {
 public:
  explicit LogSafe(std::string_view text) noexcept : text_(text) {}

  // True when the text would be written as it is.
  bool is_safe() const noexcept;
  void append_to(std::string& out) const;
  std::string str() const;

  friend std::ostream& operator<<(std::ostream& os, const LogSafe& value);

 private:
  std::string_view text_;
};

}  // namespace quorvel::common::log_safety
