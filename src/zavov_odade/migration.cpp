/*
 * Brings a project directory to the layout with a `chains` folder and one anchor chain, in a
 * single pass under the lock. The manifest is read first, and its mark ends the run early;
 * otherwise the genesis copy, the rewritten anchors and the marked manifest are written in that
 * order. Every anchor is read, sorted and relinked in memory before one is replaced, so a listing
 * or serialisation error leaves the anchor files as they were.
 */
#include "zavov_odade/migration.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "zavov_odade/anchor.hpp"
#include "zavov_odade/locking.hpp"
#include "zavov_odade/manifest.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {
namespace {

UtcDateTime now() { return UtcDateTime::from_system(std::chrono::system_clock::now()); }

// Keeps the file name with its anchor, since after sorting the rewrite must still replace the same
// entry.
struct Kept {
  std::string name;  // in the anchors folder
  AnchorRecord anchor;
};

}  // namespace

Result<MigrationReport, TrustDirectoryError> migrate_project_layout(const std::filesystem::path& project_dir) {
  auto at = [&](const std::filesystem::path& relative) { return TrustPath::below(project_dir, relative); };
  QV_TRY_ASSIGN(locking::LockGuard lock, locking::acquire_lock(at(".lock"), std::chrono::seconds(10)));
  QV_TRY_ASSIGN(ProjectManifest manifest, read_manifest(at("manifest.json")));
  MigrationReport report;
  // The key's presence decides, not its value; the report keeps its zero counters.
  if (manifest.metadata.contains("migrated_at")) {
    report.was_successful = true;
    return report;
  }
  if (!locking::exists(at("genesis.json"))) {
    return Err(TrustDirectoryError(TrustDirectoryError::Migration{"genesis.json not found in project directory"}));
  }
  QV_TRY(locking::create_dir(at("chains")));
  // A copy already there is kept, so a run repeated after a failure does not write it again.
  if (!locking::exists(at("chains/genesis.json"))) {
    QV_TRY_ASSIGN(std::string genesis, locking::read_no_follow(at("genesis.json")));
    QV_TRY(locking::atomic_write(at("chains/genesis.json"), genesis));
  }

  std::vector<Kept> kept;
  std::optional<locking::RecordFolder> folder;
  std::error_code ec;
  // Without this folder the run still goes on to mark the manifest, with no anchors migrated.
  if (std::filesystem::is_directory(project_dir / "anchors", ec)) {
    QV_TRY_ASSIGN(folder, locking::RecordFolder::open(at("anchors")));
    QV_TRY_ASSIGN(std::vector<std::string> names, folder->json_files());
    for (std::string& name : names) {
      auto bytes = folder->read(name);
      auto anchor = bytes ? parse_record_file<AnchorRecord>(*bytes) : Result<AnchorRecord, TrustDirectoryError>(Err(bytes.error()));
      if (!anchor) {
        report.errors.push_back("cannot parse anchor " + folder->entry(name).text() + ": " + anchor.error().message());
        continue;
      }
      kept.push_back({std::move(name), std::move(anchor).value()});
    }
  }
  // Anchors created at the same instant keep their listing order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& a, const Kept& b) { return a.anchor.created_at < b.anchor.created_at; });
  std::optional<std::string> previous;
  std::vector<std::pair<std::string, std::string>> rewrites;
  for (Kept& k : kept) {
    // The oldest anchor must have no parent. With A, B, C by time and both B and C naming A, only
    // C is rewritten, to name B, while anchors_migrated reaches 3.
    if (k.anchor.parent_anchor_id != previous) {
      k.anchor.parent_anchor_id = previous;
      QV_TRY_ASSIGN(std::string text, record_file_text(k.anchor));
      rewrites.emplace_back(std::move(k.name), std::move(text));
      report.parent_chain_reconstructed = true;
    }
    previous = k.anchor.anchor_id;
    ++report.anchors_migrated;
  }
  // Relinking changes no signature and the manifest is marked only after,
  // so a crash part way leaves a directory the next run relinks again.
  if (!rewrites.empty()) QV_TRY(folder->replace_all(rewrites));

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
