#include "zavov_odade/migration.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "zavov_odade/anchor.hpp"
#include "zavov_odade/locking.hpp"
#include "zavov_odade/manifest.hpp"

namespace quorvel::zavov_odade {
namespace {

UtcDateTime now() { return UtcDateTime::from_system(std::chrono::system_clock::now()); }

struct Kept {
  TrustPath path;
  AnchorRecord anchor;
};

}  // namespace

Result<MigrationReport, TrustDirectoryError> migrate_project_layout(const std::filesystem::path& project_dir) {
  auto at = [&](const std::filesystem::path& relative) { return TrustPath::below(project_dir, relative); };
  QV_TRY_ASSIGN(locking::LockGuard lock, locking::acquire_lock(at(".lock"), std::chrono::seconds(10)));
  QV_TRY_ASSIGN(ProjectManifest manifest, read_manifest(at("manifest.json")));
  MigrationReport report;
  if (manifest.metadata.contains("migrated_at")) {
    report.was_successful = true;
    return report;
  }
  if (!locking::exists(at("genesis.json"))) {
    return Err(TrustDirectoryError(TrustDirectoryError::Migration{"genesis.json not found in project directory"}));
  }
  QV_TRY(locking::create_dir(at("chains")));
  if (!locking::exists(at("chains/genesis.json"))) {
    QV_TRY_ASSIGN(std::string genesis, locking::read_no_follow(at("genesis.json")));
    QV_TRY(locking::atomic_write(at("chains/genesis.json"), genesis));
  }

  std::vector<Kept> kept;
  std::error_code ec;
  if (std::filesystem::is_directory(project_dir / "anchors", ec)) {
    QV_TRY_ASSIGN(std::vector<std::string> names, list_json_files(at("anchors")));
    for (const std::string& name : names) {
      TrustPath path = at(std::filesystem::path("anchors") / name);
      auto anchor = AnchorRecord::deserialize(path);
      if (!anchor) {
        report.errors.push_back("cannot parse anchor " + path.text() + ": " + anchor.error().message());
        continue;
      }
      kept.push_back({std::move(path), std::move(anchor).value()});
    }
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& a, const Kept& b) { return a.anchor.created_at < b.anchor.created_at; });
  std::optional<std::string> previous;
  for (Kept& k : kept) {
    if (k.anchor.parent_anchor_id != previous) {
      k.anchor.parent_anchor_id = previous;
      QV_TRY(write_anchor_record(k.path, k.anchor));
      report.parent_chain_reconstructed = true;
    }
    previous = k.anchor.anchor_id;
    ++report.anchors_migrated;
  }

  // Read again: repair rewrites the manifest without taking the lock.
  QV_TRY_ASSIGN(manifest, read_manifest(at("manifest.json")));
  manifest.metadata["migrated_at"] = JsonValue(now().to_rfc3339_offset());
  manifest.updated_at = now();
  QV_TRY(write_manifest(at("manifest.json"), manifest));
  report.was_needed = true;
  report.was_successful = report.errors.empty();
  return report;
}

}  // namespace quorvel::zavov_odade
