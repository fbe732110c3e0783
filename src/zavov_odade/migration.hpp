// The one-time migration of a trust directory written by an earlier
// version to the current layout: the `chains/genesis.json` copy of the
// genesis block, the anchors relinked into one chain by creation time,
// and the mark `metadata["migrated_at"]` in `manifest.json` that makes a
// second run do nothing.
//
//   QV_TRY_ASSIGN(MigrationReport report, migrate_project_layout(dir));
//
// The whole run holds the project's `.lock` (10 seconds), taken before the
// first read: an anchor appended meanwhile by another process would
// otherwise be linked to the wrong parent or cut out of the chain. No key
// is needed and nothing is re-signed: a signature covers only the
// anchor's `record_hash`, so relinking keeps it valid. An anchor file that
// does not parse is reported, and the manifest is marked all the same;
// every other failure ends the run with its error, leaving what was
// already written and the manifest unmarked.
//
// Not thread-safe against the project's other writers except through the
// `.lock`; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "zavov_odade/error.hpp"

namespace quorvel::zavov_odade {

struct MigrationReport {
  bool was_needed = false;                  // false when the mark was already there
  bool was_successful = false;              // `errors` is empty
  std::uint64_t anchors_migrated = 0;       // anchors that parsed and were relinked, rewritten or not
  bool parent_chain_reconstructed = false;  // at least one anchor was rewritten
  std::vector<std::string> errors;          // "cannot parse anchor <path>: <error>" per unparsable file

  friend bool operator==(const MigrationReport&, const MigrationReport&) = default;
};

// Migrates the directory as given (the trust root is not consulted).
// Errors: the lock's LockTimeout or Io; the manifest reader's Io or
// Serialization; Migration "genesis.json not found in project directory";
// Io of creating `chains`, copying the genesis block, listing `anchors`,
// rewriting an anchor or writing the manifest.
Result<MigrationReport, TrustDirectoryError> migrate_project_layout(const std::filesystem::path& project_dir);

}  // namespace quorvel::zavov_odade
