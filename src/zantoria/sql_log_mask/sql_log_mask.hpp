// Masking of password literals in SQL text before it is logged. A statement
// that creates or alters a user with a password logs with the password
// literal replaced by "'<redacted-by-mask_password_literals>'"; the text
// sent to the database is never changed.
//
//   mask_password_literals("ALTER USER a PASSWORD 'x''y'").text()
//     == "ALTER USER a PASSWORD '<redacted-by-mask_password_literals>'"
//
// Five patterns, applied in order, each to the output of the one before:
//   1. PASSWORD then a '...' or "..." literal (doubled quotes stay inside)
//   2. IDENTIFIED BY then such a literal
//   3. IDENTIFIED WITH <plug-in> BY then such a literal
//   4. PASSWORD then a dollar-quoted literal, up to the same closing tag
//      (to the end of the text when it never closes)
//   5. PASSWORD then an E'...' escape-string literal
// A quoted literal of any form that never closes runs to the end of the
// text, as the server would read it, so an unterminated password is masked
// whole.
// Keywords match in any letter case and only as whole words; white space
// and word characters are Unicode-aware (a no-break space after PASSWORD
// still separates it from the literal), so no password tail reaches a log.
//
// A text that contains neither "password" nor "identified" (any ASCII case)
// is handed back as it is, without regular-expression work or allocation.
//
// Thread-safe: the patterns are compiled once per process on first use and
// then only read.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace quorvel::zantoria::sql_log_mask {

inline constexpr std::string_view kMarker = "'<redacted-by-mask_password_literals>'";

// The text to log: a view of the input when nothing was masked (copied()
// false), else an owned masked copy.
class MaskedSql {
 public:
  explicit MaskedSql(std::string_view input) noexcept : input_(input) {}
  explicit MaskedSql(std::string masked) : masked_(std::move(masked)), copied_(true) {}

  std::string_view text() const noexcept { return copied_ ? std::string_view(masked_) : input_; }
  bool copied() const noexcept { return copied_; }
  std::string str() const { return std::string(text()); }

 private:
  std::string_view input_;
  std::string masked_;
  bool copied_ = false;
};

MaskedSql mask_password_literals(std::string_view sql);

// One pattern of the table. `text` is its portable form (with \b, \s, \w
// read as Unicode classes); `compiled` is what runs: the same expression
// with the classes spelled out for RE2, without the leading \b (checked in
// code), a quoted literal also ending at the end of the text and, for the
// dollar-quoted form, matching only the opening tag (the closing one is
// found in code, since it must equal the opening one).
struct PasswordLiteralPattern {
  std::string_view text;
  const re2::RE2* compiled;
  bool dollar_quoted;
  bool escape_string;  // the literal is E'...'
};

// The five patterns in order; compiled on the first call from any thread.
std::span<const PasswordLiteralPattern> password_literal_patterns();

}  // namespace quorvel::zantoria::sql_log_mask
