// What the trust directory's registries and report share: a folder's
// creation, the project lock their writes take, and the strict and the
// lenient load of every record file of a folder. Internal to them.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/result.hpp"
#include "zavov_odade/locking.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade::registry_detail {

inline constexpr std::chrono::seconds kLockTimeout{10};

// The trust directory (with any missing parents) and its `folder`: Io.
inline Result<void, TrustDirectoryError> create_folder(const std::filesystem::path& trust_dir, std::string_view folder) {
  std::error_code ec;
  std::filesystem::create_directories(trust_dir, ec);
  if (ec) return Err(TrustDirectoryError::os(ec.value()));
  return locking::create_dir(TrustPath::below(trust_dir, folder));
}

// The project's `.lock`, waited for ten seconds.
inline Result<locking::LockGuard, TrustDirectoryError> lock_project(const std::filesystem::path& trust_dir) {
  return locking::acquire_lock(TrustPath::below(trust_dir, ".lock"), kLockTimeout);
}

// Every "*.json" record of `folder`, read without following links, parsed
// as R and its id (`id_of`) checked with `prefix`, handed to `keep` in
// listing order; a missing folder holds none. The first failure is
// returned.
template <class R, class IdOf, class Keep>
Result<void, TrustDirectoryError> load_folder(const std::filesystem::path& trust_dir, std::string_view folder,
                                              std::string_view prefix, IdOf id_of, Keep keep) {
  const TrustPath dir = TrustPath::below(trust_dir, folder);
  if (!locking::exists(dir)) return {};
  QV_TRY_ASSIGN(auto records, locking::RecordFolder::open(dir));
  QV_TRY_ASSIGN(auto names, records.json_files());
  for (const std::string& name : names) {
    QV_TRY_ASSIGN(std::string bytes, records.read(name));
    QV_TRY_ASSIGN(R record, parse_record_file<R>(bytes));
    QV_TRY(validate_identifier(id_of(record), prefix));
    keep(std::move(record));
  }
  return {};
}

// The lenient reading: the folder (links followed to it) listed, each
// "*.json" entry read without following a link and parsed as R, handed to
// `keep` in listing order; `failed` hears of each file that could not be
// read or parsed, which is then left out. A missing or unlistable folder
// gives nothing.
template <class R, class Keep, class Failed>
void read_records_lenient(const std::filesystem::path& folder, Keep keep, Failed failed) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "json") != 0) continue;
    const TrustPath path = TrustPath::own(it->path());
    auto record = read_record_file<R>(path);
    if (!record) {
      failed(path, record.error());
      continue;
    }
    keep(std::move(record).value());
  }
}

}  // namespace quorvel::zavov_odade::registry_detail
