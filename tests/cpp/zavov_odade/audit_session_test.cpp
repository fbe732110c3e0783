// Audit sessions: the start (id, Git commit, file snapshot) and the
// changes found since, on real trees and real git repositories.
#include <stdlib.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/hash.hpp"
#include "project_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/report/audit_session.hpp"

namespace quorvel::zavov_odade {
namespace {

using namespace project_test;
using ::testing::HasSubstr;
using Kind = FileChange::Kind;

// Starts audit sessions on temporary trees and checks what the start records and what a later diff
// finds. A session holds the root as given, a random id, the commit if git names one, and a map
// from path to content hash; compute_diff scans the root again and compares against that map
// without changing it. Git's behaviour is steered through PATH, which the tests point at an empty
// directory or at small scripts named git. Changes to the tree are made between start and diff, so
// their order matters.
std::string message(const auto& r) { return r ? std::string("ok") : r.error().message(); }

// Runs a shell line for the test's setup; fails the test when it fails.
void sh(const std::string& line) { ASSERT_EQ(std::system(("(" + line + ") >/dev/null 2>&1").c_str()), 0) << line; }

// PATH set for the life of the object.
class PathOverride {
 public:
  // The old value is copied into a string before setenv runs, since the pointer from getenv may
  // not outlive the change. The environment belongs to the whole process, so the override has to
  // end with its scope.
  explicit PathOverride(const std::string& path) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathOverride() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(AuditSession, StartRefusesAMissingRootAndKeepsALinkedOne) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  write_text(root / "file", "x");
  // A path that does not exist and one that is a regular file are refused with the same message.
  for (const fs::path& bad : {root / "missing", root / "file"}) {
    auto r = AuditSession::start(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "session error: scan root does not exist or is not a directory: " + bad.string());
  }
  fs::create_directories(root / "tree/sub");
  write_text(root / "tree/sub/a.txt", "a");
  fs::create_directory_symlink(root / "tree", root / "link");
  auto linked = AuditSession::start(root / "link");
  ASSERT_TRUE(linked) << message(linked);
  EXPECT_EQ(linked->scan_root, root / "link");
  // The keys keep the spelling through the link. Resolving the root first would give
  // tree/sub/a.txt and later paths would not match what the caller passed in.
  EXPECT_THAT(linked->snapshot, ::testing::ElementsAre(::testing::Pair((root / "link/sub/a.txt").string(),
                                                                       common::sha256_hex("a"))));
  EXPECT_FALSE(linked->git_head);
  EXPECT_FALSE(linked->end_time);

  auto again = AuditSession::start(root / "tree");
  ASSERT_TRUE(again);
  EXPECT_NE(again->session_id, linked->session_id);
  // The id has the text form of a version 4 UUID: 36 characters, the first hyphen at index 8 and
  // the version digit at index 14, after 8 + 1 + 4 + 1 characters.
  for (const auto* s : {&*linked, &*again}) {
    ASSERT_EQ(s->session_id.size(), 36u);
    EXPECT_EQ(s->session_id[14], '4') << s->session_id;
    EXPECT_EQ(s->session_id[8], '-');
  }
}

TEST(AuditSession, GitHeadIsTheCommitOrUnset) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  // The identity goes on the command line so that the commit works on a machine with no git
  // configuration.
  const std::string ident = "-c user.name=t -c user.email=t@example.invalid";
  // Both object formats are tried because their commit names differ in length: 40 hex digits for
  // SHA-1 and 64 for SHA-256.
  for (const char* format : {"sha1", "sha256"}) {
    const fs::path repo = root / format;
    fs::create_directories(repo);
    sh("git init -q --object-format=" + std::string(format) + " '" + repo.string() + "'");
    write_text(repo / "f", "1");
    sh("cd '" + repo.string() + "' && git add f && git " + ident + " commit -q -m c");
    // Git's own answer is the expected value. It is written beside the repository, not into it, so
    // it does not become part of the tree being scanned.
    sh("cd '" + repo.string() + "' && git rev-parse HEAD > '" + (root / format).string() + ".head'");
    auto session = AuditSession::start(repo);
    ASSERT_TRUE(session) << message(session);
    ASSERT_TRUE(session->git_head) << format;
    std::string expected = read_text(root / (std::string(format) + ".head"));
    ASSERT_TRUE(expected.ends_with("\n")) << expected;
    // The shell's output ends with a newline, which the recorded commit must not have.
    expected.pop_back();
    EXPECT_EQ(*session->git_head, expected);
    EXPECT_EQ(session->git_head->size(), std::string(format) == "sha1" ? 40u : 64u);
  }
  fs::create_directories(root / "unborn");
  sh("git init -q '" + (root / "unborn").string() + "'");
  // A fresh repository has a HEAD but no commit for it to name. The session still starts, with the
  // commit unset.
  EXPECT_FALSE(AuditSession::start(root / "unborn")->git_head);

  // A machine without git, and gits that print something else or hang.
  fs::create_directories(root / "bin-none");
  {
    // With an empty directory as the whole PATH no git can be found; the block restores PATH
    // before the next case.
    PathOverride path((root / "bin-none").string());
    EXPECT_FALSE(AuditSession::start(root / "sha1")->git_head);
  }
  // Each script breaks one condition: text that is not hex, capital digits, a second line, a
  // failing exit status after a good line, and no end within the time allowed. In every case the
  // session must start without a commit.
  const struct {
    const char* name;
    const char* script;
  } fakes[] = {
      {"prose", "#!/bin/sh\necho 'fatal: not a commit'\n"},
      {"upper", "#!/bin/sh\necho 0123456789ABCDEF0123456789abcdef01234567\n"},
      {"twice", "#!/bin/sh\necho 0123456789abcdef0123456789abcdef01234567\necho x\n"},
      {"failing", "#!/bin/sh\necho 0123456789abcdef0123456789abcdef01234567\nexit 1\n"},
      {"hang", "#!/bin/sh\nexec sleep 60\n"},
  };
  for (const auto& fake : fakes) {
    const fs::path bin = root / (std::string("bin-") + fake.name);
    fs::create_directories(bin);
    write_text(bin / "git", fake.script);
    fs::permissions(bin / "git", fs::perms::owner_all);
    // The script's directory comes first so that its git wins, and the system directories stay
    // behind it so that sleep is still found.
    PathOverride path(bin.string() + ":/usr/bin:/bin");
    const auto began = std::chrono::steady_clock::now();
    auto session = AuditSession::start(root / "sha1");
    ASSERT_TRUE(session) << fake.name;
    EXPECT_FALSE(session->git_head) << fake.name << ": " << session->git_head.value_or("");
    // The hanging script sleeps for 60 seconds, so finishing within 40 shows that the start gives
    // up on git by itself instead of waiting for it.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(40)) << fake.name;
  }
  const fs::path good = root / "bin-good";
  fs::create_directories(good);
  write_text(good / "git", "#!/bin/sh\necho 0123456789abcdef0123456789abcdef01234567\n");
  fs::permissions(good / "git", fs::perms::owner_all);
  PathOverride path(good.string() + ":/usr/bin:/bin");
  // The counterpart to the scripts above: one well-formed line and exit status 0 are accepted. The
  // repository has no commit, so the value can only come from the script.
  EXPECT_EQ(AuditSession::start(root / "unborn")->git_head, "0123456789abcdef0123456789abcdef01234567");
}

TEST(AuditSession, SnapshotKeepsRegularFilesInComponentOrderUpToTheCap) {
  testing::TempDir dir;
  const fs::path root = fs::path(dir.path()) / "t";
  fs::create_directories(root / "d");
  // Adding 100000 gives all names six digits, so name order equals number order. The 10,001 files
  // run from f100000 to f110000, and the last is the one left out.
  for (int i = 0; i < 10001; ++i) write_text(root / "d" / ("f" + std::to_string(100000 + i)), "");
  ::testing::internal::CaptureStderr();
  FileSnapshot capped = AuditSession::snapshot_files(root);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "warning: audit session file cap reached (10000), 1 files excluded\n");
  EXPECT_EQ(capped.size(), 10000u);
  EXPECT_FALSE(capped.contains((root / "d/f110000").string()));
  EXPECT_TRUE(capped.contains((root / "d/f109999").string()));
  fs::remove(root / "d/f110000");
  ::testing::internal::CaptureStderr();
  // Exactly 10,000 files fill the cap without exceeding it, so there is no warning.
  EXPECT_EQ(AuditSession::snapshot_files(root).size(), 10000u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  fs::remove_all(root / "d");

  // Component order decides which files the cap keeps: a/b comes first.
  fs::create_directories(root / "a");
  fs::create_directories(root / "a-b");
  write_text(root / "a/b", "1");
  write_text(root / "a.b", "2");
  write_text(root / "a-b/c", "3");
  // Opening a FIFO for reading waits for a writer, so a scan that did not skip it would hang here.
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  fs::create_symlink(root / "a.b", root / "file-link");
  fs::create_directory_symlink(root / "a", root / "dir-link");
  const FileSnapshot snapshot = AuditSession::snapshot_files(root);
  // The three are a/b, a.b and a-b/c. Links below the root are not followed, neither to a file nor
  // to a directory, although the root itself may be a link.
  EXPECT_EQ(snapshot.size(), 3u);
  EXPECT_EQ(snapshot.at((root / "a.b").string()), common::sha256_hex("2"));
  EXPECT_FALSE(snapshot.contains((root / "file-link").string()));
  EXPECT_FALSE(snapshot.contains((root / "dir-link/b").string()));
}

TEST(AuditSession, ComputeDiffReportsEachChangeOnceInComponentOrder) {
  testing::TempDir dir;
  const fs::path root = fs::path(dir.path()) / "t";
  fs::create_directories(root / "a");
  // Each file holds its own name as content, which makes the expected old hashes easy to compute.
  for (const char* f : {"a/b", "same", "gone", "keep"}) write_text(root / f, f);
  auto session = *AuditSession::start(root);
  EXPECT_TRUE(session.compute_diff()->empty());

  // Contents are compared by hash, so a rewrite that touches no byte must not be reported.
  write_text(root / "same", "same");  // the same bytes again
  write_text(root / "a/b", "changed");
  fs::remove(root / "gone");
  fs::create_directories(root / "a-b");
  write_text(root / "a-b/c", "new");
  write_text(root / "a.b", "new");
  auto changes = session.compute_diff();
  ASSERT_TRUE(changes) << message(changes);
  std::vector<std::string> seen;
  for (const FileChange& c : *changes) seen.push_back(std::string(c.change_type()) + " " + c.path);
  // The kinds are mixed in one path order. Compared as plain strings, '-' and '.' sort before '/',
  // which would put a-b/c and a.b ahead of a/b; by component, "a" comes before "a-b" and "a.b".
  EXPECT_THAT(seen, ::testing::ElementsAre("modified " + (root / "a/b").string(), "added " + (root / "a-b/c").string(),
                                           "added " + (root / "a.b").string(), "deleted " + (root / "gone").string()));
  const FileChange& modified = changes->front();
  EXPECT_EQ(modified.old_hash, common::sha256_hex("a/b"));
  EXPECT_EQ(modified.new_hash, common::sha256_hex("changed"));
  // The second entry is an added file, and it carries neither hash; the modified one above has
  // both.
  EXPECT_FALSE((*changes)[1].old_hash || (*changes)[1].new_hash);
  EXPECT_EQ(modified.to_string(), "FileChange(type='modified', path='" + (root / "a/b").string() + "')");
  EXPECT_EQ(session.snapshot.size(), 4u);  // the session keeps its start

  AuditSession empty = session;
  // Against an empty start, the five files now present all count as added: a/b, a-b/c, a.b, keep
  // and same.
  empty.snapshot.clear();
  auto added = empty.compute_diff();
  ASSERT_TRUE(added);
  EXPECT_EQ(added->size(), 5u);
  for (const FileChange& c : *added) EXPECT_EQ(c.kind, Kind::Added) << c.path;
  fs::remove_all(root);
  // A root that is gone is an error and not a list of deletions, so a lost directory cannot pass
  // for files removed one by one.
  auto vanished = session.compute_diff();
  ASSERT_FALSE(vanished);
  EXPECT_EQ(vanished.error().message(), "session error: scan root no longer exists: " + root.string());
  fs::create_directories(root);
  // Once the root exists again, though empty, the same session reports its four starting files as
  // deleted.
  auto all_gone = session.compute_diff();
  ASSERT_TRUE(all_gone);
  EXPECT_EQ(all_gone->size(), 4u);
  for (const FileChange& c : *all_gone) EXPECT_EQ(c.kind, Kind::Deleted) << c.path;
}

}  // namespace
}  // namespace quorvel::zavov_odade
