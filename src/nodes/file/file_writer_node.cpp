// FileWriterNode: one value encoded by format and written to a file by
// mode. A replacing write is atomic by default: the bytes go to
// "{path}.tmp.{uuid}" beside the target, are synced, and the temporary file
// is renamed over the target, whose directory is then synced, so a reader
// sees the old file or the whole new one and a crash leaves no half file.
// Mode "fail" also refuses a file made after its first check: it creates
// with O_EXCL, or renames without replacing.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/uuid.hpp"
#include "core/nodes/node_support.hpp"
#include "nodes/file/file_format.hpp"
#include "nodes/file/file_nodes.hpp"
#include "nodes/file/file_support.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::file {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "FileWriterNode";
constexpr mode_t kFileMode = 0666;  // reduced by the process's umask

std::vector<ParamRow> input_rows() {
  return {{"path", ParamType::Kind::String, "Path to the file to write", true, true},
          {"content", ParamType::Kind::Any, "Content to write", true, true},
          {"format", ParamType::Kind::String, "Format override (json/toml/text/binary)", false, true}};
}

std::vector<ParamRow> output_rows() {
  return {{"path", ParamType::Kind::String, "The path that was written to", false, true},
          {"size_bytes", ParamType::Kind::Integer, "Number of bytes written", false, true},
          {"format", ParamType::Kind::String, "Format that was used", false, true}};
}

NodeError already_exists(const std::string& path) { return NodeError::execution_failed("file already exists: " + path); }

// The new name is an entry in the directory, so the directory needs its own sync for the rename to
// reach the disk. A bare file name has an empty parent and lives in the current directory, hence
// ".".
void sync_directory_of(const std::string& path) {
  std::string dir(parent_of(path));
  if (dir.empty()) dir = ".";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the rename is done; durability is best effort here
  ::fsync(fd);
  ::close(fd);
}

// Moves `tmp` to `path` without replacing anything there: RENAME_NOREPLACE,
// or, on file systems without it, a hard link then unlinking `tmp`.
int rename_no_replace(const std::string& tmp, const std::string& path) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  // These three codes are taken to mean that the no-replace flag is unsupported, and lead to the
  // fallback. Any other error, EEXIST for a taken name among them, is final and goes back as the
  // errno.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // link fails with EEXIST when the name is taken, which gives the same guarantee as the flag. On
  // failure tmp is left in place for the caller to remove.
  if (::link(tmp.c_str(), path.c_str()) != 0) return errno;
  ::unlink(tmp.c_str());
  return 0;
}

// The order is what makes the replacement atomic: write, sync, close, rename, then sync the
// directory. Renaming before the sync could leave the new name pointing at missing data after a
// crash. Every failure after the temporary file is created removes it again before returning.
Result<void, NodeError> write_atomic(const std::string& path, std::string_view bytes, WriteMode mode) {
  // Built from the full target path, so both names share a directory; rename cannot move a file
  // across file systems.
  const std::string tmp = path + ".tmp." + common::uuid_v4();
  // O_EXCL: the name is fresh, and a link planted under it is never followed.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd < 0) return Err(failed_with("failed to write temp file '" + tmp + "': ", os_error_text(errno)));
  auto wrote = write_all(fd, bytes);
  int err = wrote ? 0 : wrote.error();
  // The sync is skipped once a write has failed, so the first error is the one reported. It is
  // held in err because the close and unlink below may change errno.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  if (err != 0) {
    ::unlink(tmp.c_str());
    return Err(failed_with("failed to write temp file '" + tmp + "': ", os_error_text(err)));
  }
  if (mode == WriteMode::Fail) {
    err = rename_no_replace(tmp, path);
  } else {
    err = ::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
  }
  if (err != 0) {
    ::unlink(tmp.c_str());
    // In this mode EEXIST means another writer took the name after the first check, so the caller
    // gets the same message as from that check.
    if (mode == WriteMode::Fail && err == EEXIST) return Err(already_exists(path));
    return Err(failed_with("failed to rename temp file to '" + path + "': ", os_error_text(err)));
  }
  sync_directory_of(path);
  return {};
}

Result<void, NodeError> write_in_place(const std::string& path, std::string_view bytes, WriteMode mode) {
  // In Fail mode O_EXCL makes the check and the creation one step. Otherwise O_TRUNC empties an
  // existing target at open, before the first byte is written, so readers can see a partial file
  // in the meantime.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == WriteMode::Fail ? O_EXCL : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, kFileMode);
  if (fd < 0) {
    if (mode == WriteMode::Fail && errno == EEXIST) return Err(already_exists(path));
    return Err(failed_with("failed to write file '" + path + "': ", os_error_text(errno)));
  }
  auto wrote = write_all(fd, bytes);
  ::close(fd);
  if (!wrote) return Err(failed_with("failed to write file '" + path + "': ", os_error_text(wrote.error())));
  return {};
}

// O_APPEND moves to the current end of the file at each write, so no offset is kept here. The
// encoded bytes are added as they are, with no separator between one call's output and the next.
Result<void, NodeError> append(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode);
  if (fd < 0) return Err(failed_with("failed to open file '" + path + "' for append: ", os_error_text(errno)));
  auto wrote = write_all(fd, bytes);
  ::close(fd);
  if (!wrote) return Err(failed_with("failed to append to file '" + path + "': ", os_error_text(wrote.error())));
  return {};
}

// The node's settings after parsing; the initialisers are the defaults for keys that are absent or
// of the wrong kind. A format of Auto leaves the choice to the path's extension.
struct WriterConfig {
  FileFormat format = FileFormat::Auto;
  WriteMode mode = WriteMode::Overwrite;
  bool create_dirs = true;
  bool atomic = true;
};

Result<ValueMap, NodeError> write_file(const std::string& path, const Value& content, FileFormat format,
                                       const WriterConfig& cfg) {
  // An early refusal, made before any directory is created or content encoded. It does not settle
  // the matter, since a file can appear afterwards; the exclusive create or no-replace rename
  // further down does.
  if (cfg.mode == WriteMode::Fail) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return Err(already_exists(path));
  }
  if (cfg.create_dirs) {
    const std::string parent(parent_of(path));
    if (auto made = create_directories(parent); !made) {
      return Err(failed_with("failed to create directories for '" + path + "': ", os_error_text(made.error())));
    }
  }
  // Encoding finishes before any file is opened, so a value the format refuses leaves an existing
  // target untouched.
  auto bytes = encode_file_content(content, format);
  if (!bytes) return Err(std::move(bytes).error());
  Result<void, NodeError> wrote;
  // Append comes first, so the atomic setting has no effect in that mode.
  if (cfg.mode == WriteMode::Append) {
    wrote = append(path, *bytes);
  } else if (cfg.atomic) {
    wrote = write_atomic(path, *bytes, cfg.mode);
  } else {
    wrote = write_in_place(path, *bytes, cfg.mode);
  }
  if (!wrote) return Err(std::move(wrote).error());
  ValueMap out;
  out.insert("path", Value(path));
  // Counts the bytes encoded by this call; after an append that is the added part, not the file's
  // whole size.
  out.insert("size_bytes", Value(static_cast<std::int64_t>(bytes->size())));
  out.insert("format", Value(format_name(format)));
  return out;
}

class FileWriterNode final : public core::nodes::ParamListNode {
 public:
  explicit FileWriterNode(WriterConfig cfg)
      : core::nodes::ParamListNode(instance_params(input_rows()), instance_params(output_rows())), cfg_(cfg) {}

  std::string_view type_name() const override { return kType; }

  boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                             const core::ExecutionContext&) const override {
    const Value* p = inputs.get("path");
    if (p == nullptr || p->as_string() == nullptr) co_return Err(NodeError::missing_input("path"));
    std::string path = p->as_string()->str();
    const Value* c = inputs.get("content");
    // Any kind of value passes here; encode_file_content decides whether it suits the format.
    if (c == nullptr) co_return Err(NodeError::missing_input("content"));
    Value content = *c;
    FileFormat format = FileFormat::Auto;
    if (const Value* f = inputs.get("format"); f != nullptr && f->as_string() != nullptr) {
      format = parse_file_format(f->as_string()->view());
    }
    // The input's format wins, then the configured one, then the extension. An unrecognised name
    // parses to Auto and so falls through like a missing one: input "yaml" with no configured
    // format and path "out.json" gives Json. A path ending in ".csv" gives Csv, which encoding
    // refuses, unless an earlier choice names another format.
    if (format == FileFormat::Auto) format = cfg_.format;
    if (format == FileFormat::Auto) format = detect_file_format(path);
    // Copied so that the task owns everything it uses on the pool thread and does not reach back
    // into the node.
    const WriterConfig cfg = cfg_;
    // A named task: GCC 12 may destroy a temporary in a co_await
    // expression twice.
    auto task = [path = std::move(path), content = std::move(content), format, cfg]() {
          return write_file(path, content, format, cfg);
        };
    co_return co_await run_file_task(std::move(task), "file write");
  }

 private:
  WriterConfig cfg_;
};

}  // namespace

std::unique_ptr<core::NodeFactory> make_file_writer_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Writes content to files with format support and atomic operations",
                       metadata_params(input_rows()), metadata_params(output_rows()), {"file", "io", "writer"}),
      [](ValueMap config) -> core::NodeResult {
        WriterConfig cfg;
        if (const Value* f = config.get("format"); f != nullptr && f->as_string() != nullptr) {
          cfg.format = parse_file_format(f->as_string()->view());
        }
        if (const Value* m = config.get("mode"); m != nullptr && m->as_string() != nullptr) {
          // The mode comes from the configuration alone, and an unknown name parses to Overwrite.
          cfg.mode = parse_write_mode(m->as_string()->view());
        }
        // Only a real boolean counts: the string "false" leaves the default of true.
        if (const Value* d = config.get("create_dirs"); d != nullptr && d->as_bool() != nullptr) cfg.create_dirs = *d->as_bool();
        if (const Value* a = config.get("atomic"); a != nullptr && a->as_bool() != nullptr) cfg.atomic = *a->as_bool();
        return std::shared_ptr<const core::Node>(std::make_shared<FileWriterNode>(cfg));
      });
}

}  // namespace quorvel::nodes::file
