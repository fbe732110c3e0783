// The twelve checks that read what lies on disk or what verification
// reports; only VER-SHOULD-001 writes, and it puts back what it changed.
#include <cstdio>
#include <set>
#include <system_error>

#include "ovex/keys.hpp"
#include "zavov_odade/anchor.hpp"
#include "zavov_odade/anchor_chain.hpp"
#include "zavov_odade/conformance/checks.hpp"
#include "zavov_odade/decision.hpp"
#include "zavov_odade/envelope.hpp"
#include "zavov_odade/locking.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade::conformance::checks {

namespace fs = std::filesystem;

// Drops the error's own "I/O error: " label so that it does not stand beside the label a check
// adds. For an Io error whose message is "I/O error: denied", anc_must_002 reports "read anchors:
// denied". Errors of another kind keep their full text.
std::string os_text(const TrustDirectoryError& error) {
  std::string text = error.message();
  constexpr std::string_view kPrefix = "I/O error: ";
  if (error.kind() == TrustDirectoryError::Kind::Io && text.starts_with(kPrefix)) text.erase(0, kPrefix.size());
  return text;
}

// The error_code overload keeps this from throwing, so a path whose status cannot be read counts
// as no folder. Links are followed: a link to a directory is accepted.
bool folder_exists(const fs::path& path) noexcept {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

namespace {

// Follows links, so a link whose target is gone counts as absent, as does a path whose status
// cannot be read. The error is swallowed, and the caller sees only false.
bool exists_following(const fs::path& path) noexcept {
  std::error_code ec;
  return fs::exists(path, ec);
}

TrustPath genesis_path(const TrustProject& project) { return TrustPath::below(project.trust_dir, "genesis.json"); }

// An optional id as a debug rendering shows it: None, or Some("...") with
// quotation marks, backslashes and control characters escaped.
std::string debug_optional(const std::optional<std::string>& id) {
  // An absent id gives None while an empty one gives Some(""), so the two stay distinct in a
  // failure message.
  if (!id) return "None";
  std::string out = "Some(\"";
  // Going through unsigned char keeps bytes from 0x80 up positive. As negative char values they
  // would fall under the 0x20 test below and be escaped; this way UTF-8 text passes through
  // unchanged.
  for (unsigned char c : *id) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\")";
}

}  // namespace

// Tests presence only; whether the file parses and holds its fields is left to genesis_must_002.
CheckVerdict genesis_must_001(TrustProject& project) {
  if (exists_following(project.trust_dir / "genesis.json")) return CheckVerdict::pass();
  return CheckVerdict::fail("genesis.json does not exist in project directory");
}

// Fails at the first thing that is wrong: unreadable or unparsable file, a top level that is not
// an object, then the first absent key in list order. Only the presence of a key counts; its value
// and type are not looked at.
CheckVerdict genesis_must_002(TrustProject& project) {
  auto value = read_json_value(genesis_path(project));
  if (!value) return CheckVerdict::fail("cannot read genesis.json: " + value.error().message());
  const auto* object = value->as_object();
  if (object == nullptr) return CheckVerdict::fail("genesis.json is not a JSON object");
  for (const char* key : {"org_id", "public_key_hex", "created_at"}) {
    if (object->find(key) == object->end()) {
      return CheckVerdict::fail(std::string("genesis.json missing required field: ") + key);
    }
  }
  return CheckVerdict::pass();
}

CheckVerdict genesis_may_001(TrustProject& project) {
  auto value = read_json_value(genesis_path(project));
  if (!value) return CheckVerdict::fail("read: " + value.error().message());
  std::string org_id;
  if (const auto* object = value->as_object()) {
    const auto it = object->find("org_id");
    if (it != object->end() && it->second.as_string()) org_id = *it->second.as_string();
  }
  const std::string& name = project.manifest.project_name;
  // Containment in either direction is a match, so org_id "north-tools" fits project "north" and
  // org_id "north" fits project "north-tools". The comparison is case-sensitive.
  if (org_id.find(name) != std::string::npos || name.find(org_id) != std::string::npos) return CheckVerdict::pass();
  return CheckVerdict::fail("genesis org_id '" + org_id + "' does not match project name '" + name + "'");
}

// Compares the envelope with itself, so is_tighter_than must accept equal limits; a strict
// comparison would fail here. Without an envelope the verdict is undetermined, which the runner
// does not count as a pass.
CheckVerdict const_must_001(TrustProject& project) {
  if (!project.envelope) {
    return CheckVerdict::undetermined("project has no constraint envelope; reflexive tightening was not exercised");
  }
  if (project.envelope->is_tighter_than(*project.envelope)) return CheckVerdict::pass();
  return CheckVerdict::fail("constraint envelope fails reflexive tightening");
}

CheckVerdict const_should_001(TrustProject& project) {
  if (!project.envelope) {
    return CheckVerdict::undetermined("project has no constraint envelope; hash determinism was not exercised");
  }
  // Both hashes come from the same unchanged object in one process, so a difference can only arise
  // inside envelope_hash itself, for instance from an unstable order of its input.
  const std::string first = envelope_hash(*project.envelope);
  const std::string second = envelope_hash(*project.envelope);
  if (first == second) return CheckVerdict::pass();
  return CheckVerdict::fail("hash not deterministic: " + first + " != " + second);
}

CheckVerdict anc_must_001(TrustProject& project) {
  if (folder_exists(project.trust_dir / "anchors")) return CheckVerdict::pass();
  return CheckVerdict::fail("anchors/ directory does not exist");
}

// Works in two passes: the first collects the id of each anchor, the second looks up each named
// parent among them. One pass would not do, because a child may be listed before its parent. What
// is proved is that named parents exist, not that the chain forms a single line.
CheckVerdict anc_must_002(TrustProject& project) {
  if (!folder_exists(project.trust_dir / "anchors")) {
    return CheckVerdict::undetermined("anchors/ directory does not exist; no parent chain to verify");
  }
  const TrustPath dir = TrustPath::below(project.trust_dir, "anchors");
  std::set<std::string, std::less<>> ids;
  {
    auto names = list_json_files(dir);
    if (!names) return CheckVerdict::fail("read anchors: " + os_text(names.error()));
    for (const std::string& name : *names) {
      const TrustPath file = TrustPath::below(project.trust_dir, fs::path("anchors") / name);
      auto anchor = AnchorRecord::deserialize(file);
      // One unreadable anchor ends the check. Skipping it would leave its id out of the set, and
      // its children would then be reported as having no parent.
      if (!anchor) return CheckVerdict::fail("parse anchor " + file.text() + ": " + anchor.error().message());
      ids.insert(anchor->anchor_id);
    }
  }
  if (ids.empty()) {
    return CheckVerdict::undetermined("anchors/ contains no anchor records; no parent chain to verify");
  }
  auto names = list_json_files(dir);
  if (!names) return CheckVerdict::fail("read anchors: " + os_text(names.error()));
  for (const std::string& name : *names) {
    auto anchor = AnchorRecord::deserialize(TrustPath::below(project.trust_dir, fs::path("anchors") / name));
    if (!anchor) return CheckVerdict::fail("parse anchor: " + anchor.error().message());
    // An anchor without a parent id is accepted as a starting point, and the number of such
    // anchors is not limited.
    if (anchor->parent_anchor_id && !ids.contains(*anchor->parent_anchor_id)) {
      return CheckVerdict::fail("anchor " + anchor->anchor_id + " references non-existent parent " +
                                *anchor->parent_anchor_id);
    }
  }
  return CheckVerdict::pass();
}

// Examines the form of each signature: it must be present and must decode through
// Signature::from_hex. No key and no signed content take part here; anc_may_001 is the check that
// hands the verifying key to the chain code.
CheckVerdict anc_should_001(TrustProject& project) {
  if (!folder_exists(project.trust_dir / "anchors")) {
    return CheckVerdict::undetermined("anchors/ directory does not exist; no signature was verified");
  }
  auto names = list_json_files(TrustPath::below(project.trust_dir, "anchors"));
  if (!names) return CheckVerdict::fail("read: " + os_text(names.error()));
  std::size_t counted = 0;
  for (const std::string& name : *names) {
    auto anchor = AnchorRecord::deserialize(TrustPath::below(project.trust_dir, fs::path("anchors") / name));
    if (!anchor) return CheckVerdict::fail("parse: " + anchor.error().message());
    if (anchor->signature.empty()) return CheckVerdict::fail("anchor " + anchor->anchor_id + " has empty signature");
    if (!ovex::Signature::from_hex(anchor->signature)) {
      return CheckVerdict::fail("anchor " + anchor->anchor_id + " has invalid signature hex");
    }
    ++counted;
  }
  // A bad anchor has already returned above, so a count of zero means the folder listed no anchor
  // files.
  if (counted == 0) return CheckVerdict::undetermined("anchors/ contains no anchor records; no signature was verified");
  return CheckVerdict::pass();
}

CheckVerdict anc_may_001(TrustProject& project) {
  const std::optional<std::string>& recorded = project.manifest.last_anchor_id;
  auto chain = anchor_chain::derive_tip(TrustPath::below(project.trust_dir, "anchors"),
                                        project.operational_verifying_key);
  if (!chain) return CheckVerdict::fail("cannot derive the tip from the signed anchor set: " + chain.error().message());
  // Compares as optionals: a manifest without a recorded id never equals a tip that is present,
  // not even an empty one. A mismatch is printed through debug_optional for that reason.
  if (recorded == chain->tip) return CheckVerdict::pass();
  return CheckVerdict::fail("manifest last_anchor_id (" + debug_optional(recorded) +
                            ") != the tip derived from the signed anchor set (" + debug_optional(chain->tip) + ")");
}

// Keeps two failures apart: verify() could not finish, or it finished and found issues. In a suite
// run the requirement table places recording checks such as ATT-MUST-001 earlier, so the records
// they leave are verified here too.
CheckVerdict ver_must_001(TrustProject& project) {
  auto report = project.verify();
  if (!report) return CheckVerdict::fail("verify() failed: " + report.error().message());
  if (report->is_valid) return CheckVerdict::pass();
  return CheckVerdict::fail("verify() returned is_valid=false with " + std::to_string(report->issues.size()) +
                            " issues");
}

// Saves the bytes of one decision, stores an altered version, verifies, puts the bytes back and
// only then judges the report. The file on disk is changed between the two writes, so nothing else
// should use the project meanwhile.
CheckVerdict ver_should_001(TrustProject& project) {
  if (!folder_exists(project.trust_dir / "decisions")) {
    return CheckVerdict::undetermined("decisions/ directory does not exist; no record was tampered and no verify ran");
  }
  auto names = list_json_files(TrustPath::below(project.trust_dir, "decisions"));
  if (!names) return CheckVerdict::fail("read: " + os_text(names.error()));
  if (names->empty()) {
    return CheckVerdict::undetermined("decisions/ contains no records; no record was tampered and no verify ran");
  }
  const TrustPath file = TrustPath::below(project.trust_dir, fs::path("decisions") / names->front());
  // Read without following a final link, as every trust-directory read is:
  // a linked decision must not bring another file's bytes into the project
  // when the saved copy is written back.
  auto saved = locking::read_no_follow(file);
  if (!saved) return CheckVerdict::fail("read: " + os_text(saved.error()));
  // Parsed from the saved bytes rather than read again, so the record altered is exactly the one
  // restored later.
  auto record = DecisionRecord::deserialize(*saved);
  if (!record) return CheckVerdict::fail("parse: " + record.error().message());
  // Only the text changes, "ship" becoming "ship-TAMPERED"; the id stays as it was, so it no
  // longer fits the content it was derived from.
  record->decision += "-TAMPERED";
  if (auto written = write_decision_record(file, *record); !written) {
    return CheckVerdict::fail("write tampered: " + written.error().message());
  }
  auto report = project.verify();
  // The restore comes before the report is examined, so a verify() error cannot return early and
  // leave the altered record behind. Writing the saved bytes, not a fresh rendering, keeps the
  // file identical to what was read.
  if (auto restored = locking::atomic_write(file, *saved); !restored) {
    return CheckVerdict::fail("restore: " + restored.error().message());
  }
  if (!report) return CheckVerdict::fail("verify: " + report.error().message());
  for (const VerificationIssue& issue : report->issues) {
    // This issue type alone decides; is_valid and other issues are not consulted.
    if (issue.issue_type == "content_hash_mismatch") return CheckVerdict::pass();
  }
  return CheckVerdict::fail("verify did not detect content hash mismatch after tampering");
}

CheckVerdict ver_may_001(TrustProject& project) {
  auto report = project.verify();
  if (!report) return CheckVerdict::fail("verify: " + report.error().message());
  const ProjectManifest& m = project.manifest;
  // Only a shortfall fails. With five decisions in the manifest, four checked is a failure, while
  // five or six pass.
  if (report->decisions_checked < m.decision_count || report->milestones_checked < m.milestone_count) {
    return CheckVerdict::fail("verification counts off: decisions checked=" + std::to_string(report->decisions_checked) +
                              " (manifest=" + std::to_string(m.decision_count) +
                              "), milestones checked=" + std::to_string(report->milestones_checked) +
                              " (manifest=" + std::to_string(m.milestone_count) + ")");
  }
  return CheckVerdict::pass();
}

}  // namespace quorvel::zavov_odade::conformance::checks
