// The verification bundle made from a project's files, read back from its
// JSON text, and its page checked in a real browser.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/hash.hpp"
#include "project_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/record_file.hpp"
#include "zavov_odade/report/escaping.hpp"
#include "zavov_odade/verification_bundle.hpp"

namespace quorvel::zavov_odade {
namespace {

using namespace project_test;
using ::testing::HasSubstr;

// Builds projects in temporary folders, makes bundles from them with VerificationBundle::create,
// and compares the fields, hash, JSON text and HTML page with expected values. A bundle reads its
// records from the project's trust_dir at the moment of the create call, so tests change files
// between calls and create again. The hash covers genesis, anchors, decisions and milestones, in
// that order, and verify() recomputes it from the records held in memory. The last test writes
// finished pages to disk and needs the timeout and chromium commands on the machine.
DecisionRecord decision(const std::string& what, ConfidentialityLevel level, std::optional<double> confidence = {}) {
  return DecisionRecord::create(what, "r", DecisionType::from_str("testing"), confidence, {}, {}, {}, {},
                                UtcDateTime::from_system(std::chrono::system_clock::now()), ReviewRequirement::Quick,
                                level);
}

// Works on any result type whose error has a message. Success gives "ok", so comparing this with
// an expected error text also fails when the call succeeds unexpectedly.
std::string message(const auto& r) { return r ? std::string("ok") : r.error().message(); }

// Each input goes through both escapers, since their sets differ: the Markdown one touches
// backslash, backtick, pipe and hash here but leaves *, _, [ and < alone. Neither recognises text
// that is already escaped: "&amp;" becomes "&amp;amp;", and a backslash before a pipe gets its own
// backslash. Each must therefore be applied exactly once.
TEST(ReportEscaping, MarkdownAndHtml) {
  const struct {
    std::string in, markdown, html;
  } cases[] = {
      {"a|b#c", "a\\|b\\#c", "a|b#c"},
      {"`x`", "\\`x\\`", "`x`"},
      {"\\|", "\\\\|", "\\|"},
      {"plain *_[< text\n", "plain *_[< text\n", "plain *_[&lt; text\n"},
      {"<a href='x'>&</a>", "<a href='x'>&</a>", "&lt;a href=&#x27;x&#x27;&gt;&amp;&lt;/a&gt;"},
      {"&amp;", "&amp;", "&amp;amp;"},
      {"\"é|\"", "\"é\\|\"", "&quot;é|&quot;"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_markdown(c.in), c.markdown) << c.in;
    EXPECT_EQ(escape_html(c.in), c.html) << c.in;
  }
}

TEST(VerificationBundle, HashesGenesisAndRecordsInNameOrder) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  TrustProject project = created(root / "p");
  // From here create() sees only the files this test writes, not those created() made under p. The
  // manifest and the key still come from the project object.
  project.trust_dir = root / "bare";
  // No milestones or chains folder is made, so the first create() also shows that a missing folder
  // counts as having no records.
  fs::create_directories(root / "bare/anchors");
  fs::create_directories(root / "bare/decisions");

  auto empty = VerificationBundle::create(project, ConfidentialityLevel::TopSecret);
  ASSERT_TRUE(empty) << message(empty);
  EXPECT_TRUE(empty->genesis.is_null());
  EXPECT_TRUE(empty->anchors.empty() && empty->decisions.empty() && empty->milestones.empty());
  // An absent genesis is still an element of the hashed array, as null. The text hashed for an
  // empty project is "[null]", not "[]".
  EXPECT_EQ(empty->bundle_hash, common::sha256_hex("[null]"));
  EXPECT_EQ(empty->public_key, project.operational_verifying_key.to_hex());
  EXPECT_EQ(empty->manifest, project.manifest);

  // The keys are deliberately out of order and the text has spaces. The hashed form sorts the keys
  // and drops the spaces, but keeps é as raw UTF-8 instead of an escape.
  write_text(root / "bare/genesis.json", R"({"b": 1, "a": ["é", 2.5]})");
  EXPECT_EQ(VerificationBundle::create(project, ConfidentialityLevel::Public)->bundle_hash,
            common::sha256_hex(R"([{"a":["é",2.5],"b":1}])"));
  // The genesis.json at the root stays in place, so the next hash also shows that
  // chains/genesis.json takes precedence when both exist.
  fs::create_directories(root / "bare/chains");
  write_text(root / "bare/chains/genesis.json", R"({"chain": true})");
  // Written out of order on purpose. Names are compared as text, not as numbers, so the hash
  // expects anc-1, anc-10, anc-2.
  for (const char* name : {"anc-2", "anc-10", "anc-1"}) {
    write_text(root / "bare/anchors" / (std::string(name) + ".json"), std::string(R"({"n": ")") + name + "\"}");
  }
  // This would be a parse error if it were read. The success below shows that files without the
  // .json extension are passed over.
  write_text(root / "bare/anchors/notes.txt", "{");
  auto bundle = VerificationBundle::create(project, ConfidentialityLevel::Public);
  ASSERT_TRUE(bundle) << message(bundle);
  ASSERT_EQ(bundle->anchors.size(), 3u);
  EXPECT_EQ(bundle->bundle_hash,
            common::sha256_hex(R"([{"chain":true},{"n":"anc-1"},{"n":"anc-10"},{"n":"anc-2"}])"));
  EXPECT_TRUE(bundle->verify());

  // Three ways to be unreadable: JSON that is cut off, valid JSON that lacks fields, and extra
  // text after a complete value. One such file fails the whole bundle; it is not left out
  // silently.
  const struct {
    const char* file;
    const char* text;
    const char* error;
  } bad[] = {
      {"anchors/anc-3.json", "{", "serialization error: "},
      {"decisions/d.json", R"({"id": "dec-1"})", "serialization error: missing field"},
      {"chains/genesis.json", "[1] 2", "serialization error: "},
  };
  for (const auto& c : bad) {
    // The chain file exists already and the other two do not. Putting back or removing the file
    // after each case leaves a single bad file per pass and a good set for the link case below.
    const std::string before = fs::exists(root / "bare" / c.file) ? read_text(root / "bare" / c.file) : "";
    write_text(root / "bare" / c.file, c.text);
    auto r = VerificationBundle::create(project, ConfidentialityLevel::Public);
    ASSERT_FALSE(r) << c.file;
    EXPECT_THAT(r.error().message(), HasSubstr(c.error)) << c.file;
    if (before.empty()) fs::remove(root / "bare" / c.file);
    else write_text(root / "bare" / c.file, before);
  }
  // The link leads to a valid anchor in the same folder, so the refusal can only come from its
  // being a link, not from its content or its place.
  fs::create_symlink(root / "bare/anchors/anc-1.json", root / "bare/anchors/anc-4.json");
  auto linked = VerificationBundle::create(project, ConfidentialityLevel::Public);
  ASSERT_FALSE(linked);
  EXPECT_THAT(linked.error().message(), HasSubstr("I/O error"));
}

TEST(VerificationBundle, KeepsOnlyDecisionsAtOrBelowItsLevelAndReadsBack) {
  testing::TempDir dir;
  const fs::path p = fs::path(dir.path()) / "p";
  TrustProject project = created(p);
  ASSERT_TRUE(project.record_decision(decision("open", ConfidentialityLevel::Public, 1.0)));
  ASSERT_TRUE(project.record_decision(decision("closed", ConfidentialityLevel::Secret)));
  // A milestone is recorded without a level, and the Public bundle below still keeps it.
  ASSERT_TRUE(project.record_milestone("1.0", "first", std::nullopt));

  // The level is an inclusive upper bound: Secret keeps both decisions, Public only the first.
  auto everything = *VerificationBundle::create(project, ConfidentialityLevel::TopSecret);
  auto secret = *VerificationBundle::create(project, ConfidentialityLevel::Secret);
  auto open = *VerificationBundle::create(project, ConfidentialityLevel::Public);
  EXPECT_EQ(everything.decisions.size(), 2u);
  EXPECT_EQ(secret.decisions.size(), 2u);
  ASSERT_EQ(open.decisions.size(), 1u);
  EXPECT_EQ(open.milestones.size(), 1u);
  // Anchors are not filtered by level, so their number is the same in the Public bundle even
  // though a decision is left out.
  EXPECT_EQ(open.anchors.size(), everything.anchors.size());
  // The hash is taken after filtering. Each level has its own hash and verifies without the
  // records it left out.
  EXPECT_NE(open.bundle_hash, everything.bundle_hash);
  EXPECT_TRUE(open.verify());
  EXPECT_EQ(open.confidentiality_level, ConfidentialityLevel::Public);

  const std::string text = *open.serialize();
  auto back = VerificationBundle::from_json(text);
  ASSERT_TRUE(back) << message(back);
  EXPECT_EQ(*back, open);
  EXPECT_TRUE(back->verify());
  EXPECT_FALSE(VerificationBundle::from_json("{"));

  // Edits to hashed records fail; the manifest and time are not covered.
  const struct {
    std::string from, to;
    bool covered;
  } edits[] = {
      {"\"decision\": \"open\"", "\"decision\": \"opened\"", true},
      {"\"description\": \"first\"", "\"description\": \"firsts\"", true},
      {"\"project_name\": \"proj\"", "\"project_name\": \"other\"", false},
  };
  // Reading succeeds for every edit, because from_json does not compare hashes. Only verify()
  // does, so a caller that skips it would accept changed records.
  for (const auto& e : edits) {
    std::string edited = text;
    const auto at = edited.find(e.from);
    ASSERT_NE(at, std::string::npos) << e.from;
    edited.replace(at, e.from.size(), e.to);
    auto read = VerificationBundle::from_json(edited);
    ASSERT_TRUE(read) << message(read);
    auto verdict = read->verify();
    EXPECT_EQ(!verdict, e.covered) << e.from;
    if (!verdict) {
      EXPECT_THAT(verdict.error().message(),
                  HasSubstr("bundle integrity error: bundle hash mismatch: expected " + open.bundle_hash + ", computed "));
    }
  }
  std::string anchor_edit = text;
  const auto anchor_at = anchor_edit.find("\"anchor_id\": \"");
  ASSERT_NE(anchor_at, std::string::npos);
  // The searched text is 14 characters long, up to and including the opening quote of the value.
  // The "x" thus becomes the first character of the first anchor's id and the JSON stays valid.
  anchor_edit.insert(anchor_at + 14, "x");
  auto tampered = VerificationBundle::from_json(anchor_edit);
  ASSERT_TRUE(tampered);
  // The message pairs the hash stored in the text, which the edit left alone, with one computed
  // from the records as read. Recomputing it here pins the whole message.
  const auto recomputed = VerificationBundle::compute_hash(tampered->genesis, tampered->anchors, tampered->decisions,
                                                           tampered->milestones);
  EXPECT_EQ(message(tampered->verify()),
            "bundle integrity error: bundle hash mismatch: expected " + open.bundle_hash + ", computed " + *recomputed);
}

TEST(VerificationBundle, ThePageEscapesItsTexts) {
  testing::TempDir dir;
  TrustProject project = created(fs::path(dir.path()) / "p");
  // Changed in memory only. create() copies the manifest from the project object, so nothing has
  // to be written to disk for the page to show these texts.
  project.manifest.project_name = "<script>alert('x')</script>";
  project.manifest.author = "a & b";
  auto bundle = *VerificationBundle::create(project, ConfidentialityLevel::Public);
  const std::string page = *bundle.to_html();
  const std::string name = "&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt;";
  EXPECT_THAT(page, HasSubstr("<title>Trust Verification Bundle - " + name + "</title>"));
  EXPECT_THAT(page, HasSubstr("<dt>Project</dt><dd>" + name + "</dd>"));
  EXPECT_THAT(page, HasSubstr("<dt>Author</dt><dd>a &amp; b</dd>"));
  EXPECT_THAT(page, HasSubstr("<dt>Anchors</dt><dd>" + std::to_string(bundle.anchors.size()) + "</dd>"));
  EXPECT_THAT(page, HasSubstr("<code>" + bundle.public_key + "</code>"));
  EXPECT_THAT(page, HasSubstr("<div id=\"verify-status\" class=\"status pending\">Verifying bundle integrity...</div>"));
  // Catches a raw copy of the name anywhere in the page, including places that the checks above do
  // not name.
  EXPECT_THAT(page, ::testing::Not(HasSubstr("<script>alert")));
  // The embedded JSON is escaped too: its quotes become &quot; and the name inside it has the same
  // form as in the visible fields.
  EXPECT_THAT(page, HasSubstr("&quot;project_name&quot;: &quot;" + name));
}

// The page as headless Chromium leaves it once its script has run.
std::string rendered(const fs::path& page, const fs::path& profile) {
  // The time limit keeps a hanging browser from blocking the test, and the virtual time budget
  // lets the page's script finish before the DOM is printed. Both paths stand in single quotes for
  // the shell, so neither may contain one.
  const std::string command = "timeout 120 chromium --headless=new --no-sandbox --disable-gpu --no-first-run "
                              "--disable-background-networking --user-data-dir='" + profile.string() +
                              "' --virtual-time-budget=20000 --dump-dom 'file://" + page.string() + "' 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  // A fatal assertion is not possible in a function that returns a value. The failure is recorded
  // here, and the empty text returned next also fails the caller's check.
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return {};
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

TEST(VerificationBundle, ABrowserVerifiesTheExactHashedTextAndRefusesAnEditedPage) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  TrustProject project = created(root / "p");
  // A confidence of 1 is written 1.0 in the files, 1 by the browser.
  ASSERT_TRUE(project.record_decision(decision("whole <b>&</b>", ConfidentialityLevel::Public, 1.0)));
  ASSERT_TRUE(project.record_decision(decision("unicode é ✓", ConfidentialityLevel::Public, 0.85)));
  auto bundle = *VerificationBundle::create(project, ConfidentialityLevel::Public);
  const std::string page = *bundle.to_html();
  // Makes sure the page really holds the spelling that a browser would change. Without it, the
  // valid case could pass even if the script hashed reserialised JSON.
  ASSERT_THAT(page, HasSubstr("&quot;confidence&quot;: 1.0"));

  std::string edited = page;
  // Both edits are placed from this tag on, so they change the embedded JSON and not another part
  // of the page that might show the same text.
  const std::string shown = "<pre id=\"bundle-json\">";
  const auto at = edited.find("unicode é ✓", edited.find(shown));
  ASSERT_NE(at, std::string::npos);
  // Replaces the seven bytes of "unicode" and leaves the non-ASCII characters after it alone. The
  // JSON still parses, so only the hash can reveal the change.
  edited.replace(at, 7, "UNICODE");
  std::string broken = page;
  // Two opening braces in a row are not valid JSON, which leads to the script's error text instead
  // of its mismatch text.
  broken.insert(broken.find(shown) + shown.size(), "{");

  const struct {
    const char* name;
    const std::string* page;
    const char* expected;
  } cases[] = {
      {"valid.html", &page, "Bundle integrity verified (SHA-256 match)"},
      {"edited.html", &edited, "Bundle integrity FAILED: hash mismatch (expected "},
      {"broken.html", &broken, "Verification error: "},
  };
  for (const auto& c : cases) {
    write_text(root / c.name, *c.page);
    const std::string dom = rendered(root / c.name, root / (std::string(c.name) + ".profile"));
    EXPECT_THAT(dom, HasSubstr(c.expected)) << c.name << "\n" << dom.substr(0, 2000);
    // The page starts with this pending text. Its absence shows that the script ran and replaced
    // it with a verdict.
    EXPECT_THAT(dom, ::testing::Not(HasSubstr("Verifying bundle integrity..."))) << c.name;
  }
}

}  // namespace
}  // namespace quorvel::zavov_odade
