// Where audit events persist: the store interface, its in-memory form and
// its JSON-lines file form.
//
//   auto store = std::make_shared<FileAuditStore>(PostureTier::Zone2Guardian, dir + "/zone2-guardian.jsonl");
//   QV_TRY(store->append(event));               // durable when it returns
//   auto events = store->read_all();            // file order
//
// Every operation takes the store by shared reference and is safe from any
// thread. MemoryAuditStore keeps copies under one mutex, has no size limit
// and never fails.
//
// FileAuditStore appends under its write mutex through append_json_line
// (json_lines_file.hpp: created 0600 in the opening call, no symbolic link
// followed, a torn last line closed first, the record and its "\n" in one
// write, then fdatasync). Errors: Json when the event holds a text that is
// not UTF-8; Io for every failure of the file ("audit I/O error: Too many
// levels of symbolic links (os error 40)" for a planted link). A failed
// append leaves earlier records as they were; at worst a partial last line,
// which the next append closes.
//
// FileAuditStore::read_all takes no lock. A missing file is Io. A line that
// does not read as an event is dropped only while it is the last non-empty
// line; one followed by more is ChainVerification "corrupt audit record in
// {path} followed by {n} more byte(s) of content — an unparseable line is
// tolerated ONLY as a torn final line from a crash, so this is corruption or
// tampering and the store refuses to report a silently truncated history
// (offending line: {m} byte(s))". So a torn line followed by a later append
// makes the file unreadable until repaired by hand: kept so, a silent gap
// in an audit trail being worse. A complete line that is not UTF-8 is Io
// "stream did not contain valid UTF-8". count() is read_all's length.
//
// tighten_audit_file_permissions sets 0600 without following a link; a
// failure is logged (WARN "virn.audit", "failed to tighten audit file
// permissions to 0o600", path, error) and otherwise ignored.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "virn/audit/audit_error.hpp"
#include "virn/audit/tiered_audit_event.hpp"

namespace quorvel::virn {

class AuditStore {
 public:
  virtual ~AuditStore() = default;
  virtual PostureTier tier() const noexcept = 0;
  // Stores a copy of `event`.
  virtual Result<void, AuditError> append(const TieredAuditEvent& event) = 0;
  virtual Result<std::size_t, AuditError> count() const = 0;
  // Copies of every stored event, in storage order.
  virtual Result<std::vector<TieredAuditEvent>, AuditError> read_all() const = 0;
};

class MemoryAuditStore final : public AuditStore {
 public:
  explicit MemoryAuditStore(PostureTier tier) noexcept : tier_(tier) {}
  PostureTier tier() const noexcept override { return tier_; }
  Result<void, AuditError> append(const TieredAuditEvent& event) override;
  Result<std::size_t, AuditError> count() const override;
  Result<std::vector<TieredAuditEvent>, AuditError> read_all() const override;

 private:
  PostureTier tier_;
  mutable std::mutex mutex_;
  std::vector<TieredAuditEvent> events_;
};

class FileAuditStore final : public AuditStore {
 public:
  // Touches nothing: the file is made by the first append.
  FileAuditStore(PostureTier tier, std::string path) : tier_(tier), path_(std::move(path)) {}
  PostureTier tier() const noexcept override { return tier_; }
  const std::string& path() const noexcept { return path_; }
  Result<void, AuditError> append(const TieredAuditEvent& event) override;
  Result<std::size_t, AuditError> count() const override;
  Result<std::vector<TieredAuditEvent>, AuditError> read_all() const override;

 private:
  PostureTier tier_;
  std::string path_;
  std::mutex write_mutex_;
};

void tighten_audit_file_permissions(const std::string& path);

}  // namespace quorvel::virn
