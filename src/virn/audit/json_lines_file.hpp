// The JSON-lines files of the audit stores and the evidence sink: one
// record per line, appended so that a crash leaves at most one torn final
// line, and read back tolerating exactly that.
//
//   QV_TRY(append_json_line(path, text));      // errno on failure
//   auto scan = scan_json_lines(path, [](std::string_view line) { return parse(line); });
//
// Appending opens the file with O_APPEND | O_CREAT | O_NOFOLLOW, mode 0600
// in that same call (a symbolic link at the path fails with ELOOP and its
// target is never touched; umask only narrows the mode), closes a torn last
// line with a "\n" when the file does not end in one, writes the record and
// its "\n" (and that repair byte) in one write call, retried until whole,
// and syncs the data (fdatasync, retried on EINTR) before returning. The
// file is not kept open between calls.
//
// Reading opens with O_NOFOLLOW and splits at "\n", dropping one "\r" before
// it; empty lines are skipped; every other line goes to `parse`. A line
// `parse` refuses is tolerated only while no non-empty line follows it:
// then the scan fails with CorruptFollowed (the failed line's and the
// following line's byte counts). A complete line that is not UTF-8 fails
// NotUtf8; an unterminated last line that is not UTF-8 (a write cut inside
// a character) is a torn line like any other.
//
// Callers serialise appends to one path on their own mutex; reads take no
// lock and see an append still under way as a torn last line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/utf8.hpp"

namespace quorvel::virn {

// "<strerror> (os error N)".
std::string os_error_text(int err);

// errno on failure.
Result<void, int> append_json_line(const std::string& path, std::string_view json_text);
// Creates the file when missing (0600, no link followed) and closes it.
Result<void, int> touch_private_file(const std::string& path);
// The whole file (O_NOFOLLOW); errno on failure.
Result<std::string, int> read_private_file(const std::string& path);
// mkdir -p, each directory it makes 0700; an existing one is left as it is.
// errno on failure (ENOTDIR when a component is not a directory).
Result<void, int> create_private_directories(const std::string& path);
// chmod 0600 without following a symbolic link; errno on failure.
Result<void, int> set_owner_only_mode(const std::string& path);

struct LineScanError {
  enum class Kind : unsigned char { Os, NotUtf8, CorruptFollowed } kind = Kind::Os;
  int os_error = 0;
  std::size_t failed_line_bytes = 0;
  std::size_t following_line_bytes = 0;
};

// Calls parse(line) -> bool for each non-empty line in file order.
template <class Parse>
Result<void, LineScanError> scan_json_lines(const std::string& path, Parse&& parse) {
  auto content = read_private_file(path);
  if (!content) return Err(LineScanError{.kind = LineScanError::Kind::Os, .os_error = content.error()});
  const std::string_view text = *content;
  std::size_t pos = 0;
  std::size_t failed_bytes = 0;
  bool failed = false;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const bool terminated = nl != std::string_view::npos;
    std::string_view line = text.substr(pos, terminated ? nl - pos : std::string_view::npos);
    pos = terminated ? nl + 1 : text.size();
    if (terminated && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const bool utf8 = common::is_valid_utf8(line);
    if (!utf8 && terminated) return Err(LineScanError{.kind = LineScanError::Kind::NotUtf8});
    if (failed) {
      return Err(LineScanError{.kind = LineScanError::Kind::CorruptFollowed,
                               .failed_line_bytes = failed_bytes,
                               .following_line_bytes = line.size()});
    }
    if (!utf8 || !parse(line)) {
      failed = true;
      failed_bytes = line.size();
    }
  }
  return {};
}

}  // namespace quorvel::virn
