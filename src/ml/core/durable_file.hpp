// Whole-file replacement that a crash cannot tear: the bytes go to a fresh
// temporary file beside the target (created exclusively under a random
// name), are synced, and the temporary is renamed onto the target, after
// which the directory is synced so the new name survives a power loss. A
// reader sees the old file or the new one, never a mix; a failure leaves the
// old file as it was and removes the temporary (only a process killed
// between creating and renaming leaves one behind).
//
// The one such routine of the ML code: model artifacts, the registry's
// metadata files and the tracker's run files all go through it. A symbolic
// link at the target's name is replaced by the file, never written through.
//
// A commit of several files (the registry's artifact and metadata, the
// feature store's two files) writes them all first as PendingFiles, whose
// write-back starts at once, and waits for them together: one journal
// commit covers the lot instead of one per file, while every file is still
// synced before any name that publishes it.
//
// Temporary names: "." + the target's file name (its first 244 bytes, so the
// name fits in 255) + ".tmp" + 6 random letters or digits, or ".tmp" + 6 of
// them with name_after_target = false; up to
// 65,536 names are tried, then Io "too many temporary files exist". Neither
// form has the extension of the target, so listings by extension never take
// a temporary for a finished file. Reentrant.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml {

class PendingFile;

struct DurableWriteOptions {
  // Refuse to replace an existing target: the call then gives false and
  // writes nothing under the target's name.
  bool keep_existing = false;
  // Whether the temporary's name carries the target's file name.
  bool name_after_target = true;
  // Whether the directory is synced after the rename. Off only for a caller
  // that syncs the directory itself once all its files are in (a hidden
  // folder renamed into place afterwards), so the folder is synced once.
  bool sync_directory = true;
  // Put before the system's message when the rename fails.
  std::string_view rename_context;
  // Test hook: runs once the temporary is whole and synced, just before the
  // rename, so a test can end the process in the middle of a save.
  std::function<void(const std::filesystem::path& temporary)> before_rename;
  // Files of the same commit synced together with this one, before its
  // rename; none of them is renamed here. Not owned.
  std::span<PendingFile* const> sync_with;
};

// A file whose bytes are written and on their way to the disk but not yet
// waited for. Not thread-safe; movable. Dropping one that was made as a
// temporary and never renamed removes it.
class PendingFile {
 public:
  // Creates `path` exclusively (Io with the system's error, EEXIST when it
  // is there), writes the pieces and starts their write-back.
  static Result<PendingFile, MlError> write(const std::filesystem::path& path,
                                            std::span<const std::string_view> pieces);
  // The same under a fresh temporary name (".tmp" + 6) in `dir`.
  static Result<PendingFile, MlError> write_temporary(const std::filesystem::path& dir, std::string_view bytes);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile();

  const std::filesystem::path& path() const noexcept { return path_; }
  // Waits until the bytes are durable and closes the file; Io with the
  // system's error. A second call does nothing.
  Result<void, MlError> sync();
  // Renames the synced temporary onto `target`, replacing it (the folder is
  // not synced); Io with `context` before the system's message.
  Result<void, MlError> rename_to(const std::filesystem::path& target, std::string_view context = {});

 private:
  PendingFile(std::filesystem::path path, int fd, bool temporary) : path_(std::move(path)), fd_(fd), temporary_(temporary) {}
  std::filesystem::path path_;
  int fd_ = -1;
  bool temporary_ = false;
};

// Syncs each file (the first wait covers the others' write-back too).
Result<void, MlError> sync_together(std::initializer_list<PendingFile*> files);

// fsync of a folder, so the names made or renamed in it are durable; Io
// "failed to sync the directory: " + the system's message.
Result<void, MlError> sync_directory(const std::filesystem::path& dir);

// Gives true once the pieces, one after the other, are the target's content;
// false only with keep_existing when the target already existed.
Result<bool, MlError> write_file_durably(const std::filesystem::path& target,
                                         std::span<const std::string_view> pieces,
                                         const DurableWriteOptions& options = {});
Result<bool, MlError> write_file_durably(const std::filesystem::path& target, std::string_view bytes,
                                         const DurableWriteOptions& options = {});

// The whole content of a file, read to its end (interrupted reads resumed);
// Io with the system's error when it cannot be opened or read.
Result<std::string, MlError> read_whole_file(const std::filesystem::path& path);

}  // namespace quorvel::ml
