// Locked, atomic and no-follow file access: temporary names and modes,
// links and FIFOs refused, pair writes, removal, counting, identifiers.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "zavov_odade/locking.hpp"

namespace quorvel::zavov_odade {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Runs the locked, atomic and no-follow file functions against real temporary directories, then
// checks an identifier validator that touches no files. A test lays out files with put(), calls
// the function through a TrustPath, and inspects the outcome with slurp() and names_in(), which
// use the standard library and not the code being tested. The two path forms differ: below()
// refuses linked folders under its root, while own() lets the caller's path pass through them.
// Failures are compared as whole messages through error_text(), errno number included.
void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A missing file also gives an empty string, so tests that expect empty content check separately
// that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted because directory iteration has no fixed order. Names that begin with a dot are included,
// so a leftover temporary file makes these comparisons fail.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Results without a value take this overload, and the template below covers the others.
std::string error_text(const Result<void, TrustDirectoryError>& r) { return r ? "ok" : r.error().message(); }
template <class T>
std::string error_text(const Result<T, TrustDirectoryError>& r) {
  return r ? "ok" : r.error().message();
}

const std::string kLoop = "I/O error: Too many levels of symbolic links (os error 40)";

TEST(AtomicWrite, GoesThroughADotTemporaryAndLeavesOnlyTheTarget0600) {
  testing::TempDir dir;
  // The old file is given mode 0644, so the mode check at the end can tell a new file put in its
  // place from an old one rewritten.
  put(dir.file("manifest.json"), "old");
  ::chmod(dir.file("manifest.json").c_str(), 0644);
  // Non-blocking, so that the read below returns at once instead of hanging when no event arrives.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Added after the old manifest was created, so that creation is not recorded. IN_MOVED_FROM
  // gives the name a file had before its rename.
  ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE | IN_MOVED_FROM), 0);

  ASSERT_TRUE(locking::atomic_write(TrustPath::below(dir.path(), "manifest.json"), "{\"new\":1}"));

  // The bytes are read through inotify_event pointers below, so the buffer needs that type's
  // alignment.
  alignas(inotify_event) char buf[4096];
  const ssize_t n = ::read(watch, buf, sizeof buf);
  ::close(watch);
  std::vector<std::string> created, moved;
  // If the read failed, n is negative, the loop does not run, and the size check on created
  // reports it.
  for (ssize_t at = 0; at < n;) {
    const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
    (e->mask & IN_CREATE ? created : moved).push_back(e->name);
    // Records vary in length: a fixed header followed by len bytes of padded name, so the step has
    // to include both.
    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
  }
  ASSERT_EQ(created.size(), 1u);
  EXPECT_TRUE(std::regex_match(created[0], std::regex(R"(\.manifest\.json\.tmp\.[0-9a-f]{32})"))) << created[0];
  // The one file created is also the one renamed away, so the new content reached the target by a
  // rename and not by writing into it.
  EXPECT_EQ(moved, created);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"manifest.json"});
  EXPECT_EQ(slurp(dir.file("manifest.json")), "{\"new\":1}");
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("manifest.json").c_str(), &st), 0);
  // The umask can be read just by setting it, so the lambda sets 0 and puts the old value back at
  // once. With a umask of 022 the expected mode is still 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600 & ~[] { const mode_t m = ::umask(0); ::umask(m); return m; }());
}

TEST(AtomicWrite, EmptyContentAndBothPathFormsWrite) {
  testing::TempDir dir;
  // Empty content must still create the file, which is why existence is checked before the
  // content.
  ASSERT_TRUE(locking::atomic_write(TrustPath::own(dir.file("a.json")), ""));
  EXPECT_TRUE(fs::exists(dir.file("a.json")));
  EXPECT_EQ(slurp(dir.file("a.json")), "");
  fs::create_directory(dir.file("decisions"));
  ASSERT_TRUE(locking::atomic_write(TrustPath::below(dir.path(), "decisions/dec-1.json"), "x"));
  EXPECT_EQ(slurp(dir.file("decisions/dec-1.json")), "x");
}

// A rename replaces the directory entry, so the link itself becomes a regular file and what it
// pointed to keeps its bytes.
TEST(AtomicWrite, ReplacesALinkItselfNotItsTarget) {
  testing::TempDir dir;
  put(dir.file("target.json"), "target");
  fs::create_symlink(dir.file("target.json"), dir.file("link.json"));
  ASSERT_TRUE(locking::atomic_write(TrustPath::below(dir.path(), "link.json"), "new"));
  EXPECT_FALSE(fs::is_symlink(dir.file("link.json")));
  EXPECT_EQ(slurp(dir.file("link.json")), "new");
  EXPECT_EQ(slurp(dir.file("target.json")), "target");
}

TEST(AtomicWrite, RefusedPathsLeaveNothingBehind) {
  testing::TempDir dir;
  fs::create_directory(dir.file("real"));
  fs::create_directory_symlink(dir.file("real"), dir.file("linked"));
  fs::create_directory(dir.file("full"));
  put(dir.file("full/inside"), "x");
  // A path that climbs out with ".." and an absolute one both give errno 18, although no second
  // device is involved. The explicit length 3 keeps the NUL inside the name; without it the string
  // would end after "a". A missing folder is an error and is not created.
  const struct {
    TrustPath path;
    std::string text;
  } cases[] = {
      {TrustPath::below(dir.path(), "linked/dec-1.json"), kLoop},
      {TrustPath::below(dir.path(), "../escape.json"), "I/O error: Invalid cross-device link (os error 18)"},
      {TrustPath::below(dir.path(), "/etc/x.json"), "I/O error: Invalid cross-device link (os error 18)"},
      {TrustPath::below(dir.path(), "missing/x.json"), "I/O error: No such file or directory (os error 2)"},
      {TrustPath::below(dir.path(), ""), "I/O error: path has no parent directory"},
      {TrustPath::own("/"), "I/O error: path has no parent directory"},
      {TrustPath::own(std::string("a\0b", 3)), "I/O error: file name contained an unexpected NUL byte"},
      // A directory cannot be renamed over: the temporary is removed.
      {TrustPath::below(dir.path(), "full"), "I/O error: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(locking::atomic_write(c.path, "data")), c.text) << c.path.text();
  }
  // Compared once after all the cases, so a temporary file left by one of them would appear here.
  // The next line shows that nothing was written through the linked folder.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"full", "linked", "real"}));
  EXPECT_TRUE(fs::is_empty(dir.file("real")));
  EXPECT_EQ(names_in(dir.file("full")), std::vector<std::string>{"inside"});
}

TEST(AtomicWritePair, PublishesBothAndLeavesNoStagedCopy) {
  testing::TempDir dir;
  put(dir.file("e.json"), "old-e");
  put(dir.file("e.sig"), "old-s");
  ASSERT_TRUE(locking::atomic_write_pair(TrustPath::below(dir.path(), "e.json"), "new-e",
                                         TrustPath::below(dir.path(), "e.sig"), "new-s"));
  EXPECT_EQ(slurp(dir.file("e.json")), "new-e");
  EXPECT_EQ(slurp(dir.file("e.sig")), "new-s");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"e.json", "e.sig"}));
}

// The second file cannot be staged because its folder does not exist. Both copies therefore have
// to be staged before either is published; otherwise e.json would already hold the new text when
// the failure came, with no signature to match it.
TEST(AtomicWritePair, AFailedSecondStagingChangesNothing) {
  testing::TempDir dir;
  put(dir.file("e.json"), "old-e");
  const auto r = locking::atomic_write_pair(TrustPath::below(dir.path(), "e.json"), "new-e",
                                            TrustPath::below(dir.path(), "missing/e.sig"), "new-s");
  EXPECT_EQ(error_text(r), "I/O error: No such file or directory (os error 2)");
  EXPECT_EQ(slurp(dir.file("e.json")), "old-e");
  // The copy already staged for e.json must be removed as well.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"e.json"});
}

TEST(ReadNoFollow, ReadsRegularFilesOnly) {
  testing::TempDir dir;
  // Longer than 64 KiB, so the content has to be collected up to the end of the file and not from
  // one small buffer.
  put(dir.file("a.json"), std::string(100000, 'x'));
  fs::create_symlink(dir.file("a.json"), dir.file("link.json"));
  fs::create_directory(dir.file("real"));
  put(dir.file("real/r.json"), "r");
  fs::create_directory_symlink(dir.file("real"), dir.file("linked"));
  // A plain blocking open of a FIFO for reading waits for a writer, and none comes here. The read
  // must refuse it without waiting, or the test would hang.
  ASSERT_EQ(::mkfifo(dir.file("x.json").c_str(), 0600), 0);

  auto whole = locking::read_no_follow(TrustPath::below(dir.path(), "a.json"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, std::string(100000, 'x'));
  // A link as the last part of the path is refused in both path forms. A linked folder on the way
  // is refused for below(), and the own() read after the loop shows that it is accepted there.
  const struct {
    TrustPath path;
    std::string text;
  } cases[] = {
      {TrustPath::below(dir.path(), "link.json"), kLoop},
      {TrustPath::own(dir.file("link.json")), kLoop},
      {TrustPath::below(dir.path(), "linked/r.json"), kLoop},
      {TrustPath::below(dir.path(), "missing.json"), "I/O error: No such file or directory (os error 2)"},
      {TrustPath::below(dir.path(), "x.json"), "I/O error: not a regular file: " + dir.file("x.json")},
      {TrustPath::below(dir.path(), "real"), "I/O error: not a regular file: " + dir.file("real")},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(locking::read_no_follow(c.path)), c.text) << c.path.text();
  // A caller's own file may sit in a linked folder.
  auto own = locking::read_no_follow(TrustPath::own(dir.file("linked/r.json")));
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, "r");
}

TEST(RecordFolder, ListsAndReadsItsEntriesAsReadNoFollowDoes) {
  testing::TempDir dir;
  fs::create_directory(dir.file("d"));
  put(dir.file("d/a.json"), std::string(70000, 'a'));
  put(dir.file("d/b.json"), "");
  put(dir.file("d/notes.txt"), "n");
  put(dir.file("outside.json"), "o");
  fs::create_symlink(dir.file("d/a.json"), dir.file("d/link.json"));
  ASSERT_EQ(::mkfifo(dir.file("d/fifo.json").c_str(), 0600), 0);
  fs::create_directory(dir.file("d/sub.json"));

  auto folder = locking::RecordFolder::open(TrustPath::below(dir.path(), "d"));
  ASSERT_TRUE(folder) << error_text(folder);
  auto names = folder->json_files();
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  // Listing goes by the name's ending alone, so the FIFO, the link and the folder are listed too
  // and are refused later, when read. A caller must expect read() to fail for a listed name.
  EXPECT_EQ(*names, (std::vector<std::string>{"a.json", "b.json", "fifo.json", "link.json", "sub.json"}));
  // A second listing starts from the top again.
  EXPECT_EQ(folder->json_files()->size(), 5u);
  EXPECT_EQ(*folder->read("a.json"), std::string(70000, 'a'));
  EXPECT_EQ(*folder->read("b.json"), "");
  EXPECT_EQ(folder->entry("a.json").text(), dir.file("d/a.json"));
  // outside.json exists, so its refusal is about leaving the folder and not about a missing file.
  // The last name is "a.json", a NUL and "x", 8 bytes in all; cut at the NUL it would name a real
  // entry and be read by mistake.
  const struct {
    std::string name;
    std::string text;
  } cases[] = {
      {"link.json", kLoop},
      {"fifo.json", "I/O error: not a regular file: " + dir.file("d/fifo.json")},
      {"sub.json", "I/O error: not a regular file: " + dir.file("d/sub.json")},
      {"missing.json", "I/O error: No such file or directory (os error 2)"},
      {"../outside.json", "I/O error: Invalid cross-device link (os error 18)"},
      {"..", "I/O error: Invalid cross-device link (os error 18)"},
      {std::string("a.json\0x", 8), "I/O error: file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(folder->read(c.name)), c.text) << c.name;
    // The same verdict as reading the entry's path one by one.
    if (c.name.find('/') == std::string::npos && c.name != ".." && c.name.find('\0') == std::string::npos) {
      // Names with a slash, "..", or a NUL are left out, since they do not name a single entry of
      // the folder; for the others both ways of reading must give the same message.
      EXPECT_EQ(error_text(locking::read_no_follow(folder->entry(c.name))), c.text) << c.name;
    }
  }

  // A linked folder is refused as a linked path below a project is.
  fs::create_directory_symlink(dir.file("d"), dir.file("linked"));
  // The folder itself is what gets opened here, and a link in its place gives errno 20, not the 40
  // seen when a link is met on the way to a file.
  EXPECT_EQ(error_text(locking::RecordFolder::open(TrustPath::below(dir.path(), "linked"))),
            "I/O error: Not a directory (os error 20)");
  EXPECT_EQ(error_text(locking::RecordFolder::open(TrustPath::below(dir.path(), "missing"))),
            "I/O error: No such file or directory (os error 2)");
  // Moved, the folder keeps its descriptor.
  locking::RecordFolder moved = std::move(folder).value();
  EXPECT_EQ(*moved.read("b.json"), "");
}

TEST(RecordFolder, ReplacesABatchAndLeavesNoTemporary) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  fs::create_directories(dir / "anchors");
  put(dir / "anchors" / "a.json", "old a");
  put(dir / "anchors" / "keep.json", "kept");
  auto folder = locking::RecordFolder::open(TrustPath::below(dir, "anchors"));
  ASSERT_TRUE(folder);
  // One entry replaces a file and the other creates an empty one. keep.json is not in the batch
  // and must be left alone, so this is no replacement of the whole folder.
  const std::vector<std::pair<std::string, std::string>> batch = {{"a.json", "new a"}, {"b.json", ""}};
  ASSERT_TRUE(folder->replace_all(batch));
  EXPECT_EQ(names_in(dir / "anchors"), (std::vector<std::string>{"a.json", "b.json", "keep.json"}));
  EXPECT_EQ(slurp(dir / "anchors" / "a.json"), "new a");
  EXPECT_EQ(slurp(dir / "anchors" / "b.json"), "");
  EXPECT_EQ(slurp(dir / "anchors" / "keep.json"), "kept");
  // A batch with no entries is a success, so callers need no check of their own.
  EXPECT_TRUE(folder->replace_all({}));

  struct Case {
    std::vector<std::pair<std::string, std::string>> batch;
    std::string error;
  } refused[] = {
      {{{"ok.json", "x"}, {"../out.json", "x"}}, "I/O error: Invalid cross-device link (os error 18)"},
      {{{"", "x"}}, "I/O error: Invalid cross-device link (os error 18)"},
      {{{"..", "x"}}, "I/O error: Invalid cross-device link (os error 18)"},
      {{{std::string("n\0ul", 4), "x"}}, "I/O error: file name contained an unexpected NUL byte"},
  };
  // In the first case a good name comes before the bad one, and ok.json must still not appear: a
  // bad name refuses the batch before anything is published. The listing after each case also
  // shows that no temporary file stays.
  for (const Case& c : refused) {
    auto r = folder->replace_all(c.batch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(names_in(dir / "anchors"), (std::vector<std::string>{"a.json", "b.json", "keep.json"}));
  }
  EXPECT_FALSE(fs::exists(dir / "out.json"));

  // A rename that fails part way: the entries before it stay replaced, and
  // no temporary is left.
  fs::create_directory(dir / "anchors" / "c.json");
  // The order matters: a.json is published, c.json fails, and keep.json is not reached. A batch is
  // therefore not all or nothing, and after an error the caller may find its first entries already
  // replaced.
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"a.json", "newer a"}, {"c.json", "x"}, {"keep.json", "not written"}};
  auto r = folder->replace_all(broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TrustDirectoryError::Kind::Io);
  EXPECT_EQ(slurp(dir / "anchors" / "a.json"), "newer a");
  EXPECT_EQ(slurp(dir / "anchors" / "keep.json"), "kept");
  EXPECT_EQ(names_in(dir / "anchors"), (std::vector<std::string>{"a.json", "b.json", "c.json", "keep.json"}));
}

TEST(RemovePathBestEffort, RemovesFilesTreesAndLinksNeverTheirTargets) {
  testing::TempDir dir;
  put(dir.file("f"), "x");
  fs::create_directories(dir.file("tree/a/b"));
  put(dir.file("tree/a/b/c"), "x");
  put(dir.file("tree/top"), "x");
  fs::create_directory(dir.file("kept"));
  put(dir.file("kept/k"), "x");
  // This link lies deep inside the tree to be removed and points outside it. A removal that
  // followed it would delete kept/k; the second link tests the same for a path that is itself a
  // link.
  fs::create_directory_symlink(dir.file("kept"), dir.file("tree/a/into-kept"));
  fs::create_directory_symlink(dir.file("kept"), dir.file("link"));
  // "missing" is in the list because an absent path has to be passed over quietly: there is no
  // result to report it.
  for (const char* name : {"f", "tree", "link", "missing"}) remove_path_best_effort(TrustPath::below(dir.path(), name));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept"});
  EXPECT_EQ(names_in(dir.file("kept")), std::vector<std::string>{"k"});
}

TEST(CountJsonFiles, CountsTheJsonExtensionOnly) {
  testing::TempDir dir;
  fs::create_directory(dir.file("d"));
  // The match is case-sensitive, so b.JSON is left out. ".json" is a name beginning with a dot and
  // has no extension, and the last name has the form of an atomic write's temporary file, which
  // must not be counted as a record.
  for (const char* name : {"a.json", "b.JSON", ".json", "c.json.bak", ".a.json.tmp.0123"}) put(dir.file(std::string("d/") + name), "");
  fs::create_directory(dir.file("d/sub.json"));
  EXPECT_EQ(count_json_files(TrustPath::below(dir.path(), "d")), 2u);  // a.json and the folder sub.json
  EXPECT_EQ(count_json_files(TrustPath::own(dir.file("d"))), 2u);
  // A missing folder and a path that is a regular file both count as 0, so a zero does not show
  // that the folder exists.
  EXPECT_EQ(count_json_files(TrustPath::below(dir.path(), "missing")), 0u);
  EXPECT_EQ(count_json_files(TrustPath::below(dir.path(), "d/a.json")), 0u);
  fs::create_directory_symlink(dir.file("d"), dir.file("linked"));
  // The same link gives 0 when reached below a root and 2 as the caller's own path.
  EXPECT_EQ(count_json_files(TrustPath::below(dir.path(), "linked")), 0u);
  EXPECT_EQ(count_json_files(TrustPath::own(dir.file("linked"))), 2u);
}

TEST(AcquireLock, ZeroTimeoutMakesOneAttemptAndTheFileStays) {
  testing::TempDir dir;
  const auto lock = TrustPath::below(dir.path(), ".lock");
  {
    // A timeout of zero still makes one attempt, so a free lock is taken. The guard holds it until
    // the end of this block.
    auto guard = locking::acquire_lock(lock, milliseconds(0));
    ASSERT_TRUE(guard);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file(".lock").c_str(), &st), 0);
    // The mask 077 covers the permission bits of group and others.
    EXPECT_EQ(st.st_mode & 077, 0u);  // nobody else may open it
    // A second descriptor of this process contends as another process would.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_text(locking::acquire_lock(lock, milliseconds(0))), "lock timeout after 0s on " + dir.file(".lock"));
    // The limit is far above what one attempt takes, yet low enough to catch a call that waits in
    // spite of its zero timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(500));
    EXPECT_EQ(error_text(locking::acquire_lock(lock, milliseconds(50))),
              "lock timeout after 0.05s on " + dir.file(".lock"));
  }
  // Releasing the lock leaves the file in place. Were it deleted, one process could hold the old
  // file while another locked a new one under the same name.
  EXPECT_TRUE(fs::exists(dir.file(".lock")));
  // Succeeds at the first attempt because the guard above has gone out of scope and released the
  // lock.
  auto again = locking::acquire_lock(lock, milliseconds(0));
  EXPECT_TRUE(again);
}

// The link points to a name that does not exist, so an open that creates files and follows links
// would make "elsewhere". Here own() refuses as well, because the link is the last part of the
// path.
TEST(AcquireLock, ALinkedLockFileFailsWithoutCreatingItsTarget) {
  testing::TempDir dir;
  fs::create_symlink(dir.file("elsewhere"), dir.file(".lock"));
  EXPECT_EQ(error_text(locking::acquire_lock(TrustPath::below(dir.path(), ".lock"), milliseconds(0))), kLoop);
  EXPECT_EQ(error_text(locking::acquire_lock(TrustPath::own(dir.file(".lock")), milliseconds(0))), kLoop);
  EXPECT_FALSE(fs::exists(dir.file("elsewhere")));
}

TEST(ValidateIdentifier, StopsAtTheFirstFailureInOrder) {
  // Several ids break more than one rule, which fixes the order of the checks. "dec-../x" holds
  // both ".." and a slash and is reported as traversal, and "." with the prefix "dec-" fails as
  // '.' before the prefix is looked at. An empty prefix accepts any beginning. Letters and digits
  // outside ASCII are allowed, but the lone byte \xFF is not valid UTF-8 and counts as an invalid
  // character.
  const struct {
    std::string id;
    std::string prefix;
    std::string text;  // empty: accepted
  } cases[] = {
      {"dec-0123456789ab", "dec-", ""},
      {"dec-\xC3\xA9t\xC3\xA9", "dec-", ""},
      {"dec-\xD9\xA3_x", "dec-", ""},  // an Arabic-Indic digit
      {"anything-goes_1", "", ""},
      {"", "dec-", "identifier is empty"},
      {std::string("dec-\0", 5), "dec-", "identifier contains null byte"},
      {"dec-../x", "dec-", "identifier 'dec-../x' contains path traversal"},
      {"dec-a/b", "dec-", "identifier 'dec-a/b' contains path separator"},
      {"dec-a\\b", "dec-", "identifier 'dec-a\\b' contains path separator"},
      {".", "", "identifier is '.'"},
      {".", "dec-", "identifier is '.'"},
      {"hold-1", "dec-", "identifier 'hold-1' does not start with expected prefix 'dec-'"},
      {"dec-a.b", "dec-", "identifier 'dec-a.b' contains invalid characters (allowed: alphanumeric, -, _)"},
      {"dec- a", "dec-", "identifier 'dec- a' contains invalid characters (allowed: alphanumeric, -, _)"},
      {"dec-\xFF", "dec-", "identifier 'dec-\xFF' contains invalid characters (allowed: alphanumeric, -, _)"},
  };
  for (const auto& c : cases) {
    const auto r = validate_identifier(c.id, c.prefix);
    if (c.text.empty()) {
      EXPECT_TRUE(r) << c.id << ": " << error_text(r);
    } else {
      EXPECT_EQ(error_text(r), "invalid identifier: " + c.text);
    }
  }
}

}  // namespace
}  // namespace quorvel::zavov_odade
