/*
 * Builds, hashes, checks and renders a project's verification bundle. create reads the record
 * files into the four groups genesis, anchors, decisions and milestones, then fills in the hash
 * and the descriptive fields. The hash, its recheck in verify and the page from to_html all go
 * through hashed_text, so the three agree on the exact bytes; a change to that text changes the
 * hash of every bundle, and the page's script has to follow it. Errors travel back as
 * TrustDirectoryError through QV_TRY, and the first one ends the call without a partial result.
 */
#include "zavov_odade/verification_bundle.hpp"

#include <algorithm>
#include <system_error>

#include "common/hash.hpp"
#include "zavov_odade/decision.hpp"
#include "zavov_odade/project/trust_project.hpp"
#include "zavov_odade/record_file.hpp"
#include "zavov_odade/report/escaping.hpp"

namespace quorvel::zavov_odade {
namespace {

// The bytes the bundle hash is taken over (header).
Result<std::string, TrustDirectoryError> hashed_text(const JsonValue& genesis, std::span<const JsonValue> anchors,
                                                     std::span<const JsonValue> decisions,
                                                     std::span<const JsonValue> milestones) {
  // Genesis and the three lists are flattened into one array, with no nested array per list. With
  // a null genesis and a single anchor {"a":1} the text is [null,{"a":1}]. The page's script
  // rebuilds the same flat shape with concat, so the order of the groups must match there.
  std::string text;
  text.reserve(1024);
  text += '[';
  auto put = [&](const JsonValue& v) -> Result<void, TrustDirectoryError> {
    // Only the opening bracket is in the text before the first value, so a size of 1 means that no
    // comma is due yet.
    if (text.size() > 1) text += ',';
    if (auto w = ovex::canonical::write_utf8_json(v, text); !w) return Err(writer_error(w.error()));
    return {};
  };
  QV_TRY(put(genesis));
  // The list holds pointers, so the spans are walked in place. Their order here is part of the
  // hashed bytes.
  for (const auto* list : {&anchors, &decisions, &milestones}) {
    for (const JsonValue& v : *list) QV_TRY(put(v));
  }
  text += ']';
  return text;
}

// Reads the bytes as one untyped value. A reader error is wrapped as the json kind of
// TrustDirectoryError, so callers can pass it on with QV_TRY.
Result<JsonValue, TrustDirectoryError> parse_json_value(std::string_view bytes) {
  auto value = core::json::read_document<JsonValue>(
      bytes, [](core::json::Reader& r, JsonValue& out) { return ovex::records::read_json_member(r, out); });
  if (!value) return Err(TrustDirectoryError::json(std::move(value).error()));
  return std::move(value).value();
}

// The page around its five filled texts. The script hashes the hidden copy
// of the hashed text itself, not a re-serialisation of the displayed JSON:
// a browser writes numbers its own way (1.0 as 1), so only the exact bytes
// reproduce the digest. The displayed records must then be the same values
// as the hashed ones, compared with keys sorted, so an edit to what is
// shown still fails.
constexpr std::string_view kPageHead = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Trust Verification Bundle - )page";

// Follows the project name in the title and ends inside an open dd element, so to_html must append
// the escaped name again straight after it.
constexpr std::string_view kPageStyle = R"page(</title>
<style>
body { font-family: system-ui, -apple-system, "Segoe UI", sans-serif; max-width: 900px; margin: 2em auto; padding: 0 1em; color: #1f2933; background: #f8fafc; }
.meta { background: #e0f0ff; border-radius: 8px; padding: 1em 1.5em; }
.meta dt { font-weight: bold; }
.meta dd { margin: 0 0 0.5em 0; }
.status { padding: 0.8em 1em; border-radius: 6px; margin: 1em 0; font-weight: bold; }
.status.valid { background: #d1fadf; color: #05603a; }
.status.invalid { background: #fee4e2; color: #912018; }
.status.pending { background: #fef7c3; color: #854a0e; }
pre { background: #1e293b; color: #e2e8f0; padding: 1em; overflow-x: auto; max-height: 400px; }
</style>
</head>
<body>
<h1>Trust Verification Bundle</h1>
<dl class="meta">
<dt>Project</dt><dd>)page";

// Starts by closing the pre element that to_html leaves open around the bundle JSON. The script
// finds its inputs by the ids verify-status, bundle-json and bundle-hashed, which to_html writes,
// so they must be renamed together. When the hidden text has the right digest but the displayed
// records differ from it, the digest is taken again over the displayed records, and the failure
// message then reports that one.
constexpr std::string_view kPageScript = R"page(</pre>
<script>
(async function () {
  const status = document.getElementById("verify-status");
  const sorted = (v) => {
    if (Array.isArray(v)) return "[" + v.map(sorted).join(",") + "]";
    if (v !== null && typeof v === "object") {
      return "{" + Object.keys(v).sort().map((k) => JSON.stringify(k) + ":" + sorted(v[k])).join(",") + "}";
    }
    return JSON.stringify(v);
  };
  const hex = async (text) => {
    const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
    return Array.from(new Uint8Array(digest)).map((b) => b.toString(16).padStart(2, "0")).join("");
  };
  try {
    const bundle = JSON.parse(document.getElementById("bundle-json").textContent);
    const shown = [bundle.genesis].concat(bundle.anchors, bundle.decisions, bundle.milestones);
    const hashedText = document.getElementById("bundle-hashed").textContent;
    let computed = await hex(hashedText);
    if (computed === bundle.bundle_hash && sorted(JSON.parse(hashedText)) !== sorted(shown)) {
      computed = await hex(JSON.stringify(shown));
    }
    if (computed === bundle.bundle_hash) {
      status.textContent = "Bundle integrity verified (SHA-256 match)";
      status.className = "status valid";
    } else {
      status.textContent = "Bundle integrity FAILED: hash mismatch (expected " + bundle.bundle_hash + ", got " + computed + ")";
      status.className = "status invalid";
    }
  } catch (e) {
    status.textContent = "Verification error: " + e.message;
    status.className = "status invalid";
  }
})();
</script>
</body>
</html>
)page";

// Hands the bytes of each "*.json" file of the folder to `take`, in name
// order (read_json_records' rules).
template <class Take>
Result<void, TrustDirectoryError> for_each_json_file(const TrustPath& folder, Take take) {
  std::error_code ec;
  // The error_code overload does not throw. A missing folder, or a path that is something else,
  // ends here as success without a call to take.
  if (!std::filesystem::is_directory(folder.full(), ec)) return {};
  QV_TRY_ASSIGN(auto records, locking::RecordFolder::open(folder));
  QV_TRY_ASSIGN(std::vector<std::string> names, records.json_files());
  // Name order fixes the order of the records, and with it the bundle hash, whatever order the
  // folder is listed in. The comparison is by bytes, so 10.json comes before 2.json.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    QV_TRY_ASSIGN(std::string bytes, records.read(name));
    QV_TRY(take(bytes));
  }
  return {};
}

}  // namespace

Result<std::vector<JsonValue>, TrustDirectoryError> read_json_records(const TrustPath& folder) {
  std::vector<JsonValue> out;
  QV_TRY(for_each_json_file(folder, [&](std::string_view bytes) -> Result<void, TrustDirectoryError> {
    QV_TRY_ASSIGN(JsonValue value, parse_json_value(bytes));
    out.push_back(std::move(value));
    return {};
  }));
  return out;
}

Result<VerificationBundle, TrustDirectoryError> VerificationBundle::create(const TrustProject& project,
                                                                           ConfidentialityLevel level) {
  const std::filesystem::path& dir = project.trust_dir;
  VerificationBundle bundle;
  // The first path that exists wins. If chains/genesis.json exists but cannot be read or parsed,
  // create fails and does not fall back to genesis.json. When neither exists, bundle.genesis keeps
  // its default value.
  for (const char* name : {"chains/genesis.json", "genesis.json"}) {
    std::error_code ec;
    if (!std::filesystem::exists(dir / name, ec)) continue;
    QV_TRY_ASSIGN(bundle.genesis, read_json_value(TrustPath::below(dir, name)));
    break;
  }
  // One read serves both readings of a decision file: as a record, whose
  // level decides whether the bundle may carry it, and as the value carried.
  QV_TRY(for_each_json_file(TrustPath::below(dir, "decisions"),
                            [&](std::string_view bytes) -> Result<void, TrustDirectoryError> {
                              QV_TRY_ASSIGN(DecisionRecord record, parse_record_file<DecisionRecord>(bytes));
                              // Relies on the enumerators of ConfidentialityLevel being ordered
                              // from least to most confidential. The record is parsed before this
                              // test, so a malformed decision file fails the whole bundle whatever
                              // level it carries. A decision that is skipped here enters neither
                              // the list, the count on the page nor the hash.
                              if (record.confidentiality > level) return {};
                              QV_TRY_ASSIGN(JsonValue value, parse_json_value(bytes));
                              bundle.decisions.push_back(std::move(value));
                              return {};
                            }));
  QV_TRY_ASSIGN(bundle.milestones, read_json_records(TrustPath::below(dir, "milestones")));
  QV_TRY_ASSIGN(bundle.anchors, read_json_records(TrustPath::below(dir, "anchors")));
  // Must come after all four groups are filled. The fields set below do not enter the hash, so two
  // bundles made from the same files at the same level have equal hashes although created_at
  // differs.
  QV_TRY_ASSIGN(bundle.bundle_hash, compute_hash(bundle.genesis, bundle.anchors, bundle.decisions, bundle.milestones));
  bundle.public_key = project.operational_verifying_key.to_hex();
  bundle.manifest = project.manifest;
  bundle.created_at = UtcDateTime::from_system(std::chrono::system_clock::now());
  bundle.confidentiality_level = level;
  return bundle;
}

Result<std::string, TrustDirectoryError> VerificationBundle::serialize() const { return record_file_text(*this); }

// Static, so that create can call it before the bundle is complete and verify can call it on the
// stored records.
Result<std::string, TrustDirectoryError> VerificationBundle::compute_hash(const JsonValue& genesis,
                                                                          std::span<const JsonValue> anchors,
                                                                          std::span<const JsonValue> decisions,
                                                                          std::span<const JsonValue> milestones) {
  QV_TRY_ASSIGN(std::string text, hashed_text(genesis, anchors, decisions, milestones));
  return common::sha256_hex(text);
}

Result<void, TrustDirectoryError> VerificationBundle::verify() const {
  QV_TRY_ASSIGN(std::string computed, compute_hash(genesis, anchors, decisions, milestones));
  if (computed == bundle_hash) return {};
  return Err(TrustDirectoryError(
      TrustDirectoryError::BundleIntegrity{"bundle hash mismatch: expected " + bundle_hash + ", computed " + computed}));
}

// Does not call verify; a caller who wants the stored hash compared with the records calls it on
// the result.
Result<VerificationBundle, TrustDirectoryError> VerificationBundle::from_json(std::string_view text) {
  return parse_record_file<VerificationBundle>(text);
}

Result<std::string, TrustDirectoryError> VerificationBundle::to_html() const {
  // Both texts are made before any of the page, so a value that the writer refuses gives an error
  // and no half-written page.
  QV_TRY_ASSIGN(std::string json, serialize());
  QV_TRY_ASSIGN(std::string hashed, hashed_text(genesis, anchors, decisions, milestones));
  const std::string name = escape_html(manifest.project_name);
  std::string page;
  // Only a capacity estimate: the JSON is counted twice to leave room for the characters that
  // escaping lengthens. A longer page still grows as needed.
  page.reserve(2 * json.size() + hashed.size() + 4096);
  page += kPageHead;
  page += name;
  page += kPageStyle;
  page += name;
  page += "</dd>\n<dt>Author</dt><dd>" + escape_html(manifest.author);
  page += "</dd>\n<dt>Decisions</dt><dd>" + std::to_string(decisions.size());
  page += "</dd>\n<dt>Milestones</dt><dd>" + std::to_string(milestones.size());
  page += "</dd>\n<dt>Anchors</dt><dd>" + std::to_string(anchors.size());
  page += "</dd>\n<dt>Public Key</dt><dd><code>" + escape_html(public_key) + "</code></dd>\n</dl>\n";
  // This pending text stays on the page when the script does not run.
  page += "<div id=\"verify-status\" class=\"status pending\">Verifying bundle integrity...</div>\n";
  // The script reads textContent, which undoes the escaping and yields the hashed bytes again.
  // Nothing may be added inside the element, not even a line break before the closing tag, since
  // it would change the digest.
  page += "<pre id=\"bundle-hashed\" hidden>" + escape_html(hashed) + "</pre>\n";
  page += "<h2>Bundle JSON</h2>\n<pre id=\"bundle-json\">" + escape_html(json);
  page += kPageScript;
  return page;
}

}  // namespace quorvel::zavov_odade
