/*
 * Implements the memory and file audit stores behind one interface of append, count and read_all.
 * The memory store copies events in and out under its mutex. The file store writes one JSON line
 * per event and parses the file anew on each read, keeping no events in memory.
 */
#include "virn/audit/audit_store.hpp"

#include "common/log.hpp"
#include "virn/audit/json_lines_file.hpp"

namespace quorvel::virn {

Result<void, AuditError> MemoryAuditStore::append(const TieredAuditEvent& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
  return {};
}

Result<std::size_t, AuditError> MemoryAuditStore::count() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

Result<std::vector<TieredAuditEvent>, AuditError> MemoryAuditStore::read_all() const {
  std::lock_guard lock(mutex_);
  return events_;
}

Result<void, AuditError> FileAuditStore::append(const TieredAuditEvent& event) {
  // Encoding happens before the lock and the write, so an event that cannot be encoded leaves the
  // file untouched and does not hold up other writers.
  auto line = to_json_line(event);
  if (!line) return Err(AuditError::json(line.error().message()));
  std::lock_guard lock(write_mutex_);
  if (auto written = append_json_line(path_, *line); !written) return Err(AuditError::io_errno(written.error()));
  return {};
}

Result<std::vector<TieredAuditEvent>, AuditError> FileAuditStore::read_all() const {
  std::vector<TieredAuditEvent> events;
  auto scanned = scan_json_lines(path_, [&](std::string_view line) {
    auto event = read_tiered_audit_event(line);
    // False marks the line as unparseable; the scan then decides by its place. With nothing after
    // it, the events parsed so far are returned; with content after it, the scan fails as
    // CorruptFollowed.
    if (!event) return false;
    events.push_back(std::move(*event));
    return true;
  });
  if (!scanned) {
    const LineScanError& e = scanned.error();
    switch (e.kind) {
      case LineScanError::Kind::Os:
        return Err(AuditError::io_errno(e.os_error));
      case LineScanError::Kind::NotUtf8:
        return Err(AuditError::io("stream did not contain valid UTF-8"));
      case LineScanError::Kind::CorruptFollowed:
        return Err(AuditError::chain(
            "corrupt audit record in " + path_ + " followed by " + std::to_string(e.following_line_bytes) +
            " more byte(s) of content — an unparseable line is tolerated ONLY as a torn final line from a crash, "
            "so this is corruption or tampering and the store refuses to report a silently truncated history "
            "(offending line: " +
            std::to_string(e.failed_line_bytes) + " byte(s))"));
    }
  }
  return events;
}

Result<std::size_t, AuditError> FileAuditStore::count() const {
  // Parses the whole file, so the cost grows with the history and a read error comes back in place
  // of a number. A torn final line is not counted.
  QV_TRY_ASSIGN(std::vector<TieredAuditEvent> events, read_all());
  return events.size();
}

// Failure is only logged, so a file whose mode cannot be changed still gets its store.
void tighten_audit_file_permissions(const std::string& path) {
  if (auto done = set_owner_only_mode(path); !done) {
    common::log::warn("virn.audit", "failed to tighten audit file permissions to 0o600",
                      {{"path", path}, {"error", os_error_text(done.error())}});
  }
}

}  // namespace quorvel::virn
