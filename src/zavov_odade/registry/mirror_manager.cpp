/*
 * Writes and reads the records of the mirror log, one JSON file a record and one folder a kind.
 * The three writers differ only in folder and id prefix and share a template that checks the id,
 * makes the folder and writes the file; the reader goes through the same three folders. Writer and
 * reader each spell out the folder names, so a change to one must be made in the other too.
 */
#include "zavov_odade/registry/mirror_manager.hpp"

#include <cstdio>
#include <system_error>

#include "zavov_odade/record_file.hpp"
#include "zavov_odade/registry/registry_files.hpp"

namespace quorvel::zavov_odade {
namespace {

namespace fs = std::filesystem;

template <class R>
Result<std::string, TrustDirectoryError> write_mirror(const fs::path& trust_dir, const char* folder,
                                                      const char* prefix, const R& record) {
  // The id becomes the file name, so it is checked before the folder is made: a refused record
  // leaves nothing on disk.
  QV_TRY(validate_identifier(record.id, prefix));
  std::error_code ec;
  fs::create_directories(trust_dir / folder, ec);
  if (ec) return Err(TrustDirectoryError::os(ec.value()));
  QV_TRY(write_record_file(TrustPath::below(trust_dir, fs::path(folder) / (record.id + ".json")), record));
  return record.id;
}

template <class R>
void read_mirror(const fs::path& folder, std::vector<R>& out) {
  registry_detail::read_records_lenient<R>(folder, [&](R record) { out.push_back(std::move(record)); },
                                           [](const TrustPath& path, const TrustDirectoryError& error) {
                                             // The line is built whole and written with one call,
                                             // so that output from other threads does not split
                                             // it.
                                             const std::string line = "warning: skipping corrupt mirror record " +
                                                                      path.text() + ": " + error.message() + "\n";
                                             std::fputs(line.c_str(), stderr);
                                           });
}

}  // namespace

Result<std::string, TrustDirectoryError> MirrorManager::record_execution(ExecutionRecord record) const {
  return write_mirror(trust_dir_, "mirror/execution", "exec-", record);
}

Result<std::string, TrustDirectoryError> MirrorManager::record_escalation(EscalationRecord record) const {
  return write_mirror(trust_dir_, "mirror/escalation", "esc-", record);
}

Result<std::string, TrustDirectoryError> MirrorManager::record_intervention(InterventionRecord record) const {
  return write_mirror(trust_dir_, "mirror/intervention", "int-", record);
}

MirrorRecords MirrorManager::load_records() const {
  MirrorRecords records;
  read_mirror(trust_dir_ / "mirror/execution", records.executions);
  read_mirror(trust_dir_ / "mirror/escalation", records.escalations);
  read_mirror(trust_dir_ / "mirror/intervention", records.interventions);
  return records;
}

}  // namespace quorvel::zavov_odade
