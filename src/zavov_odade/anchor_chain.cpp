/*
 * Works out the tip of the audit chain from the anchor files themselves. Files are read, parsed
 * and checked against the operational key, with a cache sparing unchanged ones; derive_tip_of()
 * then works on those verdicts without touching the disk. Files that do not parse or are not
 * signed by the key are logged and left out, while a signed set that does not form one chain is an
 * error. The tip is the one signed anchor that no other names as parent, and a walk back from it
 * must reach all the rest.
 */
#include "zavov_odade/anchor_chain.hpp"

#include <map>
#include <set>
#include <string_view>
#include <system_error>

#include "common/log.hpp"
#include "common/quote.hpp"
#include "common/worker_pool.hpp"
#include "zavov_odade/anchor.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade::anchor_chain {

const std::string_view kTamperExplanation =
    "The chain tip is derived from the signed anchor set (#2161) and is no longer read from manifest.json, so an "
    "incomplete or inconsistent anchors/ directory now fails closed instead of trusting an unsigned value. Restore "
    "the missing anchor file(s) from backup, or remove the extra ones: anchor files are the tamper-evidence record "
    "and cannot be regenerated. Run `orvik verify` on a restored copy to confirm before writing further records.";

namespace {

constexpr std::string_view kTarget = "zavov_odade::anchor_chain";

TrustDirectoryError tamper(std::string problem) {
  problem += ' ';
  problem += kTamperExplanation;
  return TrustDirectoryError(TrustDirectoryError::TamperDetected{std::move(problem)});
}

std::string joined(const std::vector<std::string>& parts) { return common::join(parts, ", "); }

}  // namespace

namespace {

// Reads and judges one listed file, remembering the identity of what it read.
void judge(const locking::RecordFolder& folder, const std::string& name, const ovex::VerifyingKey& key,
           AnchorFile& file, locking::FileIdentity& identity) {
  // Set before anything can fail, so a file that cannot be read or parsed can still be named in
  // the log. Failures are stored in the slot and not returned, so one bad file does not stop the
  // others from being judged.
  file.path = folder.entry(name).text();
  auto bytes = folder.read(name, identity);
  if (!bytes) {
    file.error = bytes.error().message();
    return;
  }
  auto anchor = parse_record_file<AnchorRecord>(*bytes);
  if (!anchor) {
    file.error = anchor.error().message();
    return;
  }
  auto signature = ovex::Signature::from_hex(anchor->signature);
  if (signature) {
    file.signed_by_key = ovex::verify_strict(*signature, key.bytes(), anchor->record_hash).ok();
  } else {
    // A signature that is not valid hex still leaves the parsed anchor in place, so a caller can
    // tell it from a file that did not parse.
    file.signature_error = signature.error();
  }
  file.anchor = std::move(anchor).value();
}

}  // namespace

Result<std::vector<AnchorFile>, TrustDirectoryError> read_anchor_files(const TrustPath& anchors_dir,
                                                                       const ovex::VerifyingKey& operational_key,
                                                                       AnchorFileCache* cache) {
  std::vector<AnchorFile> files;
  std::error_code ec;
  const auto status = std::filesystem::status(anchors_dir.full(), ec);
  // A missing directory, or a path that is not one, gives an empty list and not an error. The
  // cache is emptied too, as its entries no longer match any file.
  if (ec || !std::filesystem::is_directory(status)) {
    if (cache != nullptr) cache->entries.clear();
    return files;
  }
  // Opened once: each file is then one open, not a walk from the project.
  QV_TRY_ASSIGN(locking::RecordFolder folder, locking::RecordFolder::open(anchors_dir));
  QV_TRY_ASSIGN(std::vector<std::string> names, folder.json_files());

  // Both vectors get their full size before the loop, so each index writes only its own slot and
  // ranges can run side by side without a lock. The cache is only read in the loop and is replaced
  // after it.
  files.resize(names.size());
  std::vector<locking::FileIdentity> identities(names.size());
  common::for_each_range(names.size(), 32, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (cache != nullptr) {
        const auto known = cache->entries.find(names[i]);
        // A match on both name and file identity reuses the earlier verdict, signature result
        // included. The entry does not record the key, so a cache must be used with one
        // operational key only.
        if (known != cache->entries.end() && folder.identity(names[i]) == known->second.identity) {
          files[i] = known->second.file;
          identities[i] = known->second.identity;
          continue;
        }
      }
      judge(folder, names[i], operational_key, files[i], identities[i]);
    }
  });
  if (cache != nullptr) {
    // Built anew from the current listing, so entries for deleted files disappear. Anchors with a
    // bad signature are kept as well, since that verdict holds while the file is unchanged.
    std::map<std::string, AnchorFileCache::Entry, std::less<>> kept;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Only what was read whole and judged is worth keeping.
      if (files[i].anchor) kept.emplace(std::move(names[i]), AnchorFileCache::Entry{identities[i], files[i]});
    }
    cache->entries = std::move(kept);
  }
  return files;
}

Result<DerivedChain, TrustDirectoryError> derive_tip(const TrustPath& anchors_dir,
                                                     const ovex::VerifyingKey& operational_key,
                                                     AnchorFileCache* cache) {
  QV_TRY_ASSIGN(std::vector<AnchorFile> files, read_anchor_files(anchors_dir, operational_key, cache));
  return derive_tip_of(anchors_dir, files);
}

Result<DerivedChain, TrustDirectoryError> derive_tip_of(const TrustPath& anchors_dir,
                                                        const std::vector<AnchorFile>& files) {
  DerivedChain out;
  const std::string dir_text = anchors_dir.text();
  // The maps, sets and pointers here refer to strings inside files, which must stay unchanged
  // until the function returns.
  std::map<std::string_view, const AnchorRecord*> by_id;  // ordered: every listing below comes out sorted
  std::vector<const AnchorRecord*> listed;                // the signed ones, in listing order
  for (const AnchorFile& slot : files) {
    if (!slot.anchor) {
      const std::string& path = slot.path;
      common::log::warn(kTarget,
                        "anchor file does not parse; excluded from the audit chain (#2161). `verify` reports it as "
                        "a parse error.",
                        {{"path", path}, {"error", slot.error}});
      out.excluded.push_back(path);
      continue;
    }
    const AnchorRecord& anchor = *slot.anchor;
    if (!slot.signed_by_key) {
      common::log::warn(kTarget,
                        "anchor is not signed by this project's operational key; excluded from the audit chain "
                        "(#2161). It cannot re-point the chain tip. `verify` reports it as an invalid signature.",
                        {{"path", slot.path}, {"anchor_id", anchor.anchor_id}});
      out.excluded.push_back(anchor.anchor_id);
      continue;
    }
    listed.push_back(&anchor);
  }
  // Only once every file has been judged (and logged) does the signed set
  // itself get checked.
  for (const AnchorRecord* anchor : listed) {
    // emplace() does not replace an existing key, so a false result means the id is already taken
    // by another signed file.
    if (!by_id.emplace(anchor->anchor_id, anchor).second) {
      return Err(tamper("two signed anchor files in " + dir_text + " claim the same anchor id '" + anchor->anchor_id +
                        "'."));
    }
  }
  // With no signed anchor there is no chain to check; the result has no tip set here but still
  // lists what was excluded.
  if (by_id.empty()) return out;

  std::vector<std::string> dangling;
  std::set<std::string_view> claimed;
  for (const AnchorRecord* a : listed) {
    if (!a->parent_anchor_id) continue;
    // For A, B with parent A, and C with parent B, claimed becomes {A, B} and C is the only tip. A
    // parent that is not on disk is claimed too, and also noted as dangling.
    claimed.insert(*a->parent_anchor_id);
    if (!by_id.contains(*a->parent_anchor_id)) dangling.push_back(a->anchor_id + " -> " + *a->parent_anchor_id);
  }
  std::vector<std::string> tips;
  for (const auto& [id, anchor] : by_id) {
    if (!claimed.contains(id)) tips.emplace_back(id);
  }
  if (tips.empty()) {
    return Err(tamper("every signed anchor in " + dir_text +
                      " is claimed as a parent by another anchor, so the chain has no tip — the parent links form a "
                      "cycle. This happens when two different operations minted the same anchor id and the second "
                      "write overwrote the first (" +
                      std::to_string(by_id.size()) + " signed anchors)."));
  }
  // Losing B from the chain A, B, C ends here: C still names B, nobody names A, so both A and C
  // count as tips.
  if (tips.size() > 1) {
    return Err(tamper("the signed anchors in " + dir_text + " do not form one chain: " + std::to_string(tips.size()) +
                      " of them are claimed as a parent by no other anchor (" + joined(tips) +
                      "), so the tip is ambiguous. Anchors naming a parent that is not on disk: [" + joined(dangling) +
                      "]."));
  }

  std::set<std::string_view> visited;
  std::string_view at = tips.front();
  for (;;) {
    // One tip does not rule out a loop further back: if C names B, B names A and A names B, only C
    // is unclaimed, and the walk meets B twice.
    if (!visited.insert(at).second) {
      return Err(tamper("the parent links in " + dir_text + " revisit anchor '" + std::string(at) +
                        "', so the chain is cyclic."));
    }
    const AnchorRecord* anchor = by_id.at(at);
    // Ends at the first anchor, or at one whose parent is not on disk; the second case is judged
    // below.
    if (!anchor->parent_anchor_id || !by_id.contains(*anchor->parent_anchor_id)) break;
    at = *anchor->parent_anchor_id;
  }
  // Catches a separate loop, which has no tip of its own: beside a chain A, B, anchors X and Y
  // naming each other leave one tip but only two of four visited.
  if (visited.size() < by_id.size()) {
    std::vector<std::string> unreached;
    for (const auto& [id, anchor] : by_id) {
      if (!visited.contains(id)) unreached.emplace_back(id);
    }
    return Err(tamper(std::to_string(unreached.size()) + " signed anchor(s) in " + dir_text +
                      " are not reachable from the chain tip '" + tips.front() + "' (" + joined(unreached) +
                      "). The chain has a hole — an anchor was removed from the middle, or a second detached chain "
                      "is present. Anchors naming a parent that is not on disk: [" +
                      joined(dangling) + "]."));
  }
  // By now the signed anchors form a single line, so only its oldest one can have a missing
  // parent. That is accepted with a warning because the tip does not depend on it.
  if (!dangling.empty()) {
    common::log::warn(kTarget,
                      "the audit chain starts at an anchor whose parent is not on disk — older history has been "
                      "archived or removed. The tip is unambiguous, so the project loads.",
                      {{"anchors_dir", dir_text}, {"dangling", joined(dangling)}});
  }
  out.tip = tips.front();
  // Counts the signed anchors found on disk, so archived older ones are not included.
  out.chain_len = by_id.size();
  return out;
}

}  // namespace quorvel::zavov_odade::anchor_chain
