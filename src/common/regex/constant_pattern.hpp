// ConstantPattern: a regular expression fixed in the program, compiled on
// first use and then shared read-only by every thread.
//
//   static constinit ConstantPattern kModel("^[a-z]{1,8}$", "model regex is a compile-time constant");
//   kModel.full_match("abc");   // true
//
// Concurrent first callers wait for the one compilation; later callers read
// the compiled form without locking. A pattern that does not compile is a
// defect of the program: the first use stops the process with `fault`.
// Matching is RE2's (linear time), on bytes as UTF-8 text.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

namespace re2 {
class RE2;
}

namespace quorvel::common::regex {

class ConstantPattern {
 public:
  constexpr ConstantPattern(std::string_view pattern, std::string_view fault) noexcept
      : pattern_(pattern), fault_(fault) {}
  ConstantPattern(const ConstantPattern&) = delete;
  ConstantPattern& operator=(const ConstantPattern&) = delete;

  // True when the whole of `text` matches.
  bool full_match(std::string_view text) const;
  std::string_view pattern() const noexcept { return pattern_; }
  const re2::RE2& compiled() const;

 private:
  std::string_view pattern_;
  std::string_view fault_;
  mutable std::once_flag once_;
  // Set once under `once_`, never released before exit: constants live as
  // long as the program.
  mutable const re2::RE2* compiled_ = nullptr;
};

}  // namespace quorvel::common::regex
