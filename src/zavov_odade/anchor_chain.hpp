// The audit chain's tip, derived from the signed anchors on disk every
// time it is needed and never read from `manifest.json`.
//
//   QV_TRY_ASSIGN(auto chain, anchor_chain::derive_tip(TrustPath::below(dir, "anchors"), operational_key));
//   chain.tip        // the anchor the next one names as its parent; none without signed anchors
//
// Every "*.json" entry is read (as locking::read_no_follow reads, through
// one locking::RecordFolder) and its signature
// checked with ovex::verify_strict over the 64 ASCII characters of its
// `record_hash` under the operational verifying key. A file that does not
// parse (listed by path) or an anchor that is not signed by that key
// (listed by `anchor_id`) is excluded with a WARN under
// "zavov_odade::anchor_chain" and can neither be the tip nor re-point it.
// The signed anchors must form exactly one chain; otherwise TamperDetected
// with the problem (a duplicate id, no tip, several tips, a cycle, a
// hole) followed by one fixed explanation. A chain whose oldest anchor
// names a parent that is gone still loads, with a WARN.
//
// Files are read and signatures checked on the shared worker pool; the
// result, the messages and the log follow the listing order as one loop
// would. Reads files and logs; writes nothing. Any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ovex/keys.hpp"
#include "zavov_odade/anchor.hpp"
#include "zavov_odade/error.hpp"
#include "zavov_odade/locking.hpp"

namespace quorvel::zavov_odade::anchor_chain {

struct DerivedChain {
  // Per left-out entry, in listing order: the file's path for a file that
  // does not parse, the `anchor_id` for one whose signature fails.
  std::vector<std::string> excluded;
  std::optional<std::string> tip;
  std::size_t chain_len = 0;  // the signed anchors, all on the chain

  friend bool operator==(const DerivedChain&, const DerivedChain&) = default;
};

// The explanation every TamperDetected text of the derivation ends with.
extern const std::string_view kTamperExplanation;

// One "*.json" entry of the anchors folder as read and judged, for the
// callers that look at every file themselves (verification) and then
// derive the tip from the same reading.
struct AnchorFile {
  std::string path;                    // the entry's path as text
  std::optional<AnchorRecord> anchor;  // none when it could not be read or parsed
  std::string error;                   // then the read or parse error's text
  std::string signature_error;         // Signature::from_hex's text when the signature does not parse
  bool signed_by_key = false;          // the signature parsed and verifies over record_hash
};

// The anchor files one project value has read and judged, by name, with
// the identity of the file each was read from: a file whose identity has
// not changed is taken from here instead of being read and checked again,
// so re-deriving the tip before every record costs a listing and a stat a
// file. Entries of files that are gone are dropped. Used under the
// project's write_mutex only; one key per cache.
class AnchorFileCache {
 public:
  struct Entry {
    locking::FileIdentity identity;
    AnchorFile file;
  };
  std::map<std::string, Entry, std::less<>> entries;
};

// Every "*.json" entry in listing order, read and checked on the shared
// worker pool; with a cache, only the entries it does not hold as they
// are now, and the cache then holds exactly the listed ones. A folder
// that is missing or no folder (links followed) gives none; Io when it
// cannot be listed.
Result<std::vector<AnchorFile>, TrustDirectoryError> read_anchor_files(const TrustPath& anchors_dir,
                                                                       const ovex::VerifyingKey& operational_key,
                                                                       AnchorFileCache* cache = nullptr);

// The tip of the chain those files form, logged and judged as below.
Result<DerivedChain, TrustDirectoryError> derive_tip_of(const TrustPath& anchors_dir,
                                                        const std::vector<AnchorFile>& files);

// read_anchor_files, then derive_tip_of. A directory that is missing or
// no directory (links followed) is an empty chain. Io when it cannot be listed (a linked record folder
// included); a file that cannot be read is excluded as one that does not
// parse. TamperDetected as above.
Result<DerivedChain, TrustDirectoryError> derive_tip(const TrustPath& anchors_dir,
                                                     const ovex::VerifyingKey& operational_key,
                                                     AnchorFileCache* cache = nullptr);

}  // namespace quorvel::zavov_odade::anchor_chain
