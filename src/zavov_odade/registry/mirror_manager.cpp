#include "zavov_odade/registry/mirror_manager.hpp"

#include <cstdio>
#include <system_error>

#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {
namespace {

namespace fs = std::filesystem;

template <class R>
Result<std::string, TrustDirectoryError> write_mirror(const fs::path& trust_dir, const char* folder,
                                                      const char* prefix, const R& record) {
  QV_TRY(validate_identifier(record.id, prefix));
  std::error_code ec;
  fs::create_directories(trust_dir / folder, ec);
  if (ec) return Err(TrustDirectoryError::os(ec.value()));
  QV_TRY(write_record_file(TrustPath::below(trust_dir, fs::path(folder) / (record.id + ".json")), record));
  return record.id;
}

bool has_json_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "json") == 0;
}

template <class R>
void read_mirror(const fs::path& folder, std::vector<R>& out) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    if (!has_json_extension(name)) continue;
    const TrustPath path = TrustPath::own(it->path());
    auto record = read_record_file<R>(path);
    if (!record) {
      const std::string line =
          "warning: skipping corrupt mirror record " + path.text() + ": " + record.error().message() + "\n";
      std::fputs(line.c_str(), stderr);
      continue;
    }
    out.push_back(std::move(record).value());
  }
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
