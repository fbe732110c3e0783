// Whole-file reads and writes for the agent framework's stores (checkpoint
// files, the JSON memory), reporting the system's errno so that each caller
// words its own step ("read file: ...", "failed to write temp file at ...").
// Blocking; reentrant.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quorvel::tamrix {

// Every byte of the file at `path`, or errno (EISDIR for a directory).
Result<std::string, int> read_whole_file(const std::string& path);
// Creates or truncates `path` (mode 0666 less the umask) and writes all of
// `bytes`; 0, or errno. Nothing is synced.
int write_whole_file(const std::string& path, std::string_view bytes);

}  // namespace quorvel::tamrix
