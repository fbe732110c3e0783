// Whole-file reads and writes for the agent framework's stores (checkpoint
// files, the JSON memory), reporting the system's errno so that each caller
// words its own step ("read file: ...", "failed to write temp file at ...").
// Blocking; reentrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quorvel::tamrix {

// Every byte of the file at `path`, or errno (EISDIR for a directory).
Result<std::string, int> read_whole_file(const std::string& path);
// Creates or truncates `path` (mode 0666 less the umask) and writes all of
// `bytes`; 0, or errno. Nothing is synced.
int write_whole_file(const std::string& path, std::string_view bytes);

// The step a durable replacement stopped at, and the errno it met.
enum class ReplaceStep : std::uint8_t { WriteTemp, OpenTempForSync, SyncTemp, Rename, SyncDir };
struct ReplaceFailure {
  ReplaceStep step;
  int err;
};

// Puts `bytes` at `target` so that a replacement that returned survives a
// power loss: written to `temp` (beside `target`), flushed to stable storage
// through a handle of its own, renamed over `target` in one step, then the
// directory holding `target` flushed so the rename itself is kept. Readers
// see the former or the new complete file. A failed write or flush leaves
// `temp` behind; a failed rename removes it. nullopt on success.
std::optional<ReplaceFailure> replace_file_durably(const std::string& temp, const std::string& target,
                                                   std::string_view bytes);

}  // namespace quorvel::tamrix
