/*
 * Runs the text through a chain of passes, each returning a new string that the next one scans.
 * Bearer tokens go first, then one pass for each credential key that occurs in the current text,
 * and dotted tokens last. The passes are plain substring and character searches and not a JSON
 * parser, so truncated or malformed bodies are handled too. The mask has a fixed length, so it
 * does not show how long the hidden value was.
 */
#include "tamrix/llm/error_body_redaction.hpp"

#include <array>

namespace quorvel::tamrix::llm {

namespace {

constexpr std::string_view kMask = "***";

// A backslash counts as an end so that a header quoted inside an escaped JSON string keeps its
// escape: `Bearer tok\"` becomes `Bearer ***\"`.
bool ends_bearer_token(char c) noexcept {
  switch (c) {
    case '\t':
    case '\n':
    case '\f':
    case '\r':
    case ' ':
    case '"':
    case '\'':
    case ',':
    case '\\':
    case ']':
    case '}':
      return true;
    default:
      return false;
  }
}

std::string mask_bearer_tokens(std::string_view text) {
  constexpr std::string_view kBearer = "Bearer ";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = text.find(kBearer, pos);
    if (at == std::string_view::npos) break;
    std::size_t end = at + kBearer.size();
    while (end < text.size() && !ends_bearer_token(text[end])) ++end;
    // For `x Bearer ab, y` the match is at 2 and the token ends at 11, so `x Bearer ***` is
    // written and the scan resumes at the comma.
    out.append(text.substr(pos, at + kBearer.size() - pos)).append(kMask);
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

constexpr std::array<std::string_view, 14> kCredentialKeys = {
    "access_token", "accessToken", "session_token", "sessionToken", "id_token",      "idToken",      "refresh_token",
    "refreshToken", "api_key",     "apiKey",        "client_secret", "clientSecret", "password",     "secret"};

// One key's pass: after `"K":"` everything up to and including the closing
// quote becomes `***"`.
std::string mask_credential_member(std::string_view text, std::string_view key) {
  std::string opener;
  // Four more characters than the key: the quote before it and the three of `":"` after it.
  opener.reserve(key.size() + 4);
  opener.append("\"").append(key).append("\":\"");
  if (text.find(opener) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = text.find(opener, pos);
    if (at == std::string_view::npos) break;
    const std::size_t value = at + opener.size();
    const std::size_t close = text.find('"', value);
    out.append(text.substr(pos, value - pos)).append(kMask);
    // An unclosed value reaches the end of the text; moving pos there makes the final append add
    // nothing.
    if (close == std::string_view::npos) {
      pos = text.size();
      break;
    }
    out.push_back('"');
    pos = close + 1;
  }
  out.append(text.substr(pos));
  return out;
}

bool is_token_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The end of the maximal token run starting at `i`.
std::size_t run_end(std::string_view text, std::size_t i) noexcept {
  while (i < text.size() && is_token_char(text[i])) ++i;
  return i;
}

// Works run by run: a run that does not start a match is copied whole, and the next run is then
// tried as a first one. In `ab.` followed by three long dotted runs, `ab` and its dot are kept and
// the three runs are masked.
std::string mask_dotted_tokens(std::string_view text) {
  constexpr std::size_t kMinRun = 10;
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_token_char(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    const std::size_t first_end = run_end(text, i);
    bool matched = false;
    if (first_end - i >= kMinRun && first_end < text.size() && text[first_end] == '.') {
      // The dot may be the last character; run_end then returns the text size, the run has length
      // 0 and the minimum rejects it.
      const std::size_t second_end = run_end(text, first_end + 1);
      if (second_end - first_end - 1 >= kMinRun && second_end < text.size() && text[second_end] == '.') {
        const std::size_t third_end = run_end(text, second_end + 1);
        if (third_end - second_end - 1 >= kMinRun) {
          out.append("***.***.***");
          i = third_end;
          matched = true;
        }
      }
    }
    if (!matched) {
      out.append(text.substr(i, first_end - i));
      i = first_end;
    }
  }
  return out;
}

}  // namespace

std::string redact_error_body(std::string_view text) {
  std::string out = mask_bearer_tokens(text);
  for (const std::string_view key : kCredentialKeys) {
    // The bare key is a cheap filter before the pass. `secret` is also found inside
    // `client_secret`, but the opener's leading quote keeps the `secret` pass from matching that
    // member. The result is complete before it replaces out, so the view of out stays valid during
    // the call.
    if (out.find(key) != std::string::npos) out = mask_credential_member(out, key);
  }
  return mask_dotted_tokens(out);
}

}  // namespace quorvel::tamrix::llm
