// Verification and repair of a project, and the text forms of their
// reports.
#include <sys/stat.h>

#include <set>
#include <unordered_set>

#include "common/worker_pool.hpp"
#include "zavov_odade/anchor_chain.hpp"
#include "zavov_odade/milestone.hpp"
#include "zavov_odade/project/trust_project.hpp"
#include "zavov_odade/project/write_section.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {

// There is no default case, so a compiler can warn when a new severity is not handled. Low leaves
// the switch and shares the final return, which also covers a value outside the enumerators.
std::string_view severity_text(IssueSeverity severity) noexcept {
  switch (severity) {
    case IssueSeverity::Critical:
      return "critical";
    case IssueSeverity::High:
      return "high";
    case IssueSeverity::Medium:
      return "medium";
    case IssueSeverity::Low:
      break;
  }
  return "low";
}

// The file an issue points to is not part of this text; callers that need it must read it from the
// issue itself.
std::string VerificationIssue::to_string() const {
  return "VerificationIssue(severity='" + std::string(severity_text(severity)) + "', type='" + issue_type +
         "', desc='" + description + "')";
}

// Gives only the number of issues, not their contents.
std::string VerificationReport::to_string() const {
  return "VerificationReport(valid=" + std::string(is_valid ? "true" : "false") +
         ", issues=" + std::to_string(issues.size()) + ", decisions=" + std::to_string(decisions_checked) +
         ", milestones=" + std::to_string(milestones_checked) + ", anchors=" + std::to_string(anchors_checked) + ")";
}

std::string RepairReport::to_string() const {
  return "RepairReport(found=" + std::to_string(issues_found) + ", fixed=" + std::to_string(issues_fixed) + ")";
}

namespace {

namespace fs = std::filesystem;
using Error = TrustDirectoryError;

// stat follows links, so a link to a folder counts as one. Any failure, including a missing path,
// gives false.
bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One record file as read: its stored id, and whether it matches its
// content; or why it did not read or parse.
struct RecordFile {
  std::string path;
  // Doubles as the success flag: it is set only after the file was read and parsed. When it is
  // empty, error holds the reason and expected_id is unset.
  std::optional<std::string> id;
  // The folder's prefix plus the first 12 characters of the recomputed content hash, so a
  // decision's is "dec-" and 12 characters, 16 in all.
  std::string expected_id;
  std::string error;
};

// Every record file of one folder, read and judged on the worker pool.
template <class Record>
Result<std::vector<RecordFile>, Error> read_records(const TrustPath& dir, std::string_view prefix) {
  std::vector<RecordFile> files;
  // A missing folder counts as having no records, so verify() reports zero checked instead of
  // failing.
  if (!is_folder(dir.full())) return files;
  QV_TRY_ASSIGN(locking::RecordFolder folder, locking::RecordFolder::open(dir));
  QV_TRY_ASSIGN(std::vector<std::string> names, folder.json_files());
  // Sized before the workers start. Each index writes its own element and the vector never grows
  // meanwhile, so no lock is needed and the results keep the order of names.
  files.resize(names.size());
  common::for_each_range(names.size(), 32, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      RecordFile& file = files[i];
      file.path = folder.entry(names[i]).text();
      auto bytes = folder.read(names[i]);
      if (!bytes) {
        // A file that cannot be read or parsed is noted in its own entry and the loop goes on, so
        // one bad file does not hide the state of the others.
        file.error = bytes.error().message();
        continue;
      }
      auto record = parse_record_file<Record>(*bytes);
      if (!record) {
        file.error = record.error().message();
        continue;
      }
      file.id = std::move(record->id);
      // The id is built from the content hash, so the stored id must not feed into it. A
      // moved-from string has an unspecified value; clearing it makes the input to content_hash
      // definite.
      record->id.clear();
      file.expected_id = std::string(prefix) + record->content_hash().substr(0, 12);
    }
  });
  return files;
}

// Keeps an absent id apart from a present one in messages: an id of a1 prints as Some("a1"), no id
// as None.
std::string debug_form(const std::optional<std::string>& id) { return id ? "Some(\"" + *id + "\")" : "None"; }

struct Findings {
  std::vector<VerificationIssue> issues;
  void add(IssueSeverity severity, std::string type, std::string description, std::optional<std::string> file) {
    issues.push_back({severity, std::move(type), std::move(description), std::move(file)});
  }
};

// Gives at most one issue per file: either it did not parse, or its stored id differs from the
// recomputed one.
void judge_ids(Findings& out, const std::vector<RecordFile>& files, std::string_view kind) {
  for (const RecordFile& f : files) {
    if (!f.id) {
      out.add(IssueSeverity::High, "parse_error", "cannot parse " + std::string(kind) + " file: " + f.error, f.path);
    } else if (*f.id != f.expected_id) {
      out.add(IssueSeverity::High, "content_hash_mismatch",
              std::string(kind) + " " + *f.id + " has ID that doesn't match content hash (expected " + f.expected_id +
                  ")",
              f.path);
    }
  }
}

// Files without an id are passed over because judge_ids has already listed them as parse errors.
void judge_anchored(Findings& out, const std::vector<RecordFile>& files, std::string_view kind,
                    const std::unordered_set<std::string_view>& anchored) {
  for (const RecordFile& f : files) {
    if (f.id && !anchored.contains(*f.id)) {
      out.add(IssueSeverity::Medium, "missing_anchor", std::string(kind) + " " + *f.id + " has no corresponding anchor",
              f.path);
    }
  }
}

}  // namespace

// Takes no locks and writes nothing. Problems in the data become issues in the report; an error is
// returned only when a folder's files cannot be gathered at all. The manifest it judges is the one
// held in memory, not a fresh read.
Result<VerificationReport, Error> TrustProject::verify() {
  Findings found;
  if (trust_chain) {
    if (auto ok = trust_chain->verify(); !ok) {
      found.add(IssueSeverity::Critical, "chain_integrity", "OVEX chain verification failed: " + ok.error().message(),
                std::nullopt);
    }
  }
  const TrustPath anchors_dir = TrustPath::below(trust_dir, "anchors");
  QV_TRY_ASSIGN(std::vector<RecordFile> decisions,
                read_records<DecisionRecord>(TrustPath::below(trust_dir, "decisions"), "dec-"));
  judge_ids(found, decisions, "decision");
  QV_TRY_ASSIGN(std::vector<RecordFile> milestones,
                read_records<MilestoneRecord>(TrustPath::below(trust_dir, "milestones"), "ms-"));
  judge_ids(found, milestones, "milestone");

  QV_TRY_ASSIGN(std::vector<anchor_chain::AnchorFile> anchors,
                anchor_chain::read_anchor_files(anchors_dir, operational_verifying_key));
  // Both sets hold views into the strings of anchors, so that vector must stay unchanged for as
  // long as they are in use.
  std::unordered_set<std::string_view> known_ids;
  std::unordered_set<std::string_view> anchored_records;
  for (const anchor_chain::AnchorFile& f : anchors) {
    if (!f.anchor) {
      found.add(IssueSeverity::High, "parse_error", "cannot parse anchor file: " + f.error, f.path);
      continue;
    }
    // Added before the signature is judged. An anchor with a bad signature thus gets its own
    // Critical issue, without its children also being listed as having a missing parent or its
    // record as unanchored.
    known_ids.insert(f.anchor->anchor_id);
    anchored_records.insert(f.anchor->record_id);
    if (!f.signature_error.empty()) {
      found.add(IssueSeverity::Critical, "signature_parse_error",
                "anchor " + f.anchor->anchor_id + " has unparseable signature: " + f.signature_error, f.path);
    } else if (!f.signed_by_key) {
      found.add(IssueSeverity::Critical, "signature_invalid", "anchor " + f.anchor->anchor_id + " has invalid signature",
                f.path);
    }
  }
  // A second pass, because a parent may come later in the list than its child; known_ids is
  // complete only after the first loop. An anchor that names no parent is not an issue here.
  for (const anchor_chain::AnchorFile& f : anchors) {
    if (f.anchor && f.anchor->parent_anchor_id && !known_ids.contains(*f.anchor->parent_anchor_id)) {
      found.add(IssueSeverity::High, "broken_parent_chain",
                "anchor " + f.anchor->anchor_id + " references missing parent anchor " + *f.anchor->parent_anchor_id,
                std::nullopt);
    }
  }
  // Works on the anchors already read above, so the tip and the issues describe the same set of
  // files.
  auto chain = anchor_chain::derive_tip_of(anchors_dir, anchors);
  if (!chain) {
    found.add(IssueSeverity::Critical, "anchor_chain_underivable",
              "cannot derive the audit chain tip: " + chain.error().message(), anchors_dir.text());
  } else if (chain->tip != manifest.last_anchor_id) {
    found.add(IssueSeverity::High, "manifest_tip_mismatch",
              "manifest.last_anchor_id (" + debug_form(manifest.last_anchor_id) +
                  ") does not match the tip derived from the signed anchor set (" + debug_form(chain->tip) +
                  "). The derived tip is authoritative (#2161); the manifest value has been ignored.",
              TrustPath::below(trust_dir, "manifest.json").text());
  }
  judge_anchored(found, decisions, "decision", anchored_records);
  judge_anchored(found, milestones, "milestone", anchored_records);

  VerificationReport report;
  // These counts are files looked at, including those that failed to parse.
  report.decisions_checked = decisions.size();
  report.milestones_checked = milestones.size();
  report.anchors_checked = anchors.size();
  for (const VerificationIssue& issue : found.issues) {
    // Only Critical and High issues clear is_valid. A missing_anchor finding is Medium, so it is
    // listed without making the project invalid.
    if (issue.severity == IssueSeverity::Critical || issue.severity == IssueSeverity::High) report.is_valid = false;
  }
  report.issues = std::move(found.issues);
  return report;
}

// Recreates missing folders, then corrects the manifest's counts, then looks for anchors whose
// record is gone. With dry_run it only counts and describes: no lock, no write, and the comparison
// uses the manifest already in memory.
Result<RepairReport, Error> TrustProject::repair(bool dry_run) {
  // A real repair rewrites the manifest's counts: it must not overwrite a
  // recording that lands between its reading and its write.
  std::optional<project_detail::WriteSection> section;
  if (!dry_run) {
    QV_TRY_ASSIGN(project_detail::WriteSection held, project_detail::enter_write_section(*this));
    // Moved into the outer optional so that the locks last until repair returns; held on its own
    // would release them at the end of this block.
    section.emplace(std::move(held));
    QV_TRY_ASSIGN(ProjectManifest reread, read_manifest(TrustPath::below(trust_dir, "manifest.json")));
    manifest = std::move(reread);
  }
  RepairReport report;
  static constexpr std::string_view kFolders[] = {"decisions", "milestones",       "anchors",
                                                  "chains",    "delegates",        "holds",
                                                  "mirror/execution", "mirror/escalation", "mirror/intervention",
                                                  "keys"};
  for (std::string_view name : kFolders) {
    const fs::path path = trust_dir / name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) continue;
    ++report.issues_found;
    if (dry_run) {
      report.details.push_back("missing directory: " + TrustPath::own(path).text());
      continue;
    }
    std::error_code ec;
    // Creates parents too, so mirror/execution also brings back mirror. With the error code passed
    // in, a failure is returned as an Error and not thrown.
    fs::create_directories(path, ec);
    if (ec) return Err(Error::os(ec.value()));
    ++report.issues_fixed;
    report.details.push_back("recreated missing directory: " + TrustPath::own(path).text());
  }

  struct Count {
    std::string_view folder;
    // A pointer to member lets one loop read and correct all three counters.
    std::uint64_t ProjectManifest::*field;
    std::string_view label;
  };
  static constexpr Count kCounts[] = {{"decisions", &ProjectManifest::decision_count, "decision_count"},
                                      {"milestones", &ProjectManifest::milestone_count, "milestone_count"},
                                      {"anchors", &ProjectManifest::anchor_count, "anchor_count"}};
  for (const Count& c : kCounts) {
    // The files on disk are taken as the truth. If the manifest says 5 decisions and 7 files
    // exist, the issue count rises by one, the field becomes 7 and the line ends in " -- fixed"; a
    // dry run leaves the field at 5. Folders are recreated before this, so a real run counts those
    // as empty.
    const std::uint64_t actual = count_json_files(TrustPath::below(trust_dir, std::string(c.folder)));
    const std::uint64_t said = manifest.*c.field;
    if (actual == said) continue;
    ++report.issues_found;
    std::string line = std::string(c.label) + " mismatch: manifest says " + std::to_string(said) + ", actual files " +
                       std::to_string(actual);
    if (!dry_run) {
      manifest.*c.field = actual;
      line += " -- fixed";
      ++report.issues_fixed;
    }
    report.details.push_back(std::move(line));
  }

  const TrustPath anchors_dir = TrustPath::below(trust_dir, "anchors");
  // Orphaned anchors are reported but not fixed, so issues_found can exceed issues_fixed even
  // after a real repair.
  if (is_folder(anchors_dir.full())) {
    QV_TRY_ASSIGN(locking::RecordFolder folder, locking::RecordFolder::open(anchors_dir));
    QV_TRY_ASSIGN(std::vector<std::string> names, folder.json_files());
    for (const std::string& name : names) {
      auto bytes = folder.read(name);
      // Anchors that cannot be read or parsed are skipped here; verify() is what lists them, as
      // parse_error.
      if (!bytes) continue;
      auto anchor = parse_record_file<AnchorRecord>(*bytes);
      if (!anchor) continue;
      std::string_view records;
      if (anchor->anchor_type == anchor_kinds::kDecision.anchor_type) {
        records = "decisions/";
      } else if (anchor->anchor_type == anchor_kinds::kMilestone.anchor_type) {
        records = "milestones/";
      } else {
        // Only decision and milestone anchors name a record file. Others, such as the shadow mode
        // anchors, have none to look for.
        continue;
      }
      const fs::path record = trust_dir / (std::string(records) + anchor->record_id + ".json");
      struct stat st {};
      if (::stat(record.c_str(), &st) == 0) continue;
      ++report.issues_found;
      report.details.push_back("orphaned anchor: " + anchor->anchor_id + " references missing " + anchor->anchor_type +
                               " record " + anchor->record_id);
    }
  }

  // Corrected counts live only in memory until this write. A recreated folder alone also gets
  // here, and then the manifest changes in its timestamp only.
  if (!dry_run && report.issues_fixed > 0) {
    manifest.updated_at = UtcDateTime::from_system(std::chrono::system_clock::now());
    QV_TRY(write_manifest(TrustPath::below(trust_dir, "manifest.json"), manifest));
  }
  return report;
}

}  // namespace quorvel::zavov_odade
