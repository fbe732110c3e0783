/*
 * Checks the file and memory stores for audit events, the router that picks a store by posture
 * tier, and the wording of audit errors. A file store keeps one JSON record per line, and reading
 * accepts an unfinished last line as the trace of a crash but treats the same damage earlier in
 * the file as corruption. Further tests cover symbolic links and owner-only permissions, many
 * threads sharing one store, and a process killed while writing. Expected system error texts are
 * those of Linux.
 */
#include "virn/audit/audit_store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "support/temp_dir.hpp"
#include "virn/audit/audit_dispatcher.hpp"
#include "virn/audit/audit_router.hpp"
#include "virn/audit/json_lines_file.hpp"

namespace quorvel::virn {
namespace {

using testing::TempDir;

TieredAuditEvent event(std::string id, TrustPostureLevel posture = TrustPostureLevel::Supervised,
                       GradientZone zone = GradientZone::Flagged) {
  GovernanceVerdict v;
  v.reason = "r";
  v.action = "act";
  v.role_address = "D1-R1";
  v.zone = zone;
  auto e = TieredAuditEvent::from_verdict(v, posture);
  e.event_id = std::move(id);
  return e;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_raw(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string line(const TieredAuditEvent& e) { return *to_json_line(e); }

std::vector<std::string> ids(const std::vector<TieredAuditEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.event_id);
  return out;
}

// Uses lstat, so a symbolic link would report its own mode and not that of its target. The mask
// keeps the permission bits and drops the file type.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(FileAuditStore, AppendWritesOneLineAndReadsBack) {
  TempDir dir;
  FileAuditStore store(PostureTier::Zone2Guardian, dir.file("z2.jsonl"));
  EXPECT_EQ(store.tier(), PostureTier::Zone2Guardian);
  // Constructing the store does not create the file, and reading a missing file is an error rather
  // than an empty history.
  auto missing = store.read_all();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "audit I/O error: No such file or directory (os error 2)");

  auto a = event("a");
  ASSERT_TRUE(store.append(a));
  EXPECT_EQ(slurp(store.path()), line(a) + "\n");
  ASSERT_TRUE(store.append(event("b")));
  auto all = store.read_all();
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((*all)[0], a);
  EXPECT_EQ(*store.count(), 2u);

  // A text that is not UTF-8 cannot be written as JSON; nothing is appended.
  const std::string before = slurp(store.path());
  auto bad = event("c");
  bad.reason = "\xff";
  auto refused = store.append(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), AuditError::Kind::Json);
  EXPECT_EQ(slurp(store.path()), before);
}

TEST(FileAuditStore, TornAndOddLines) {
  TempDir dir;
  const std::string path = dir.file("z.jsonl");
  FileAuditStore store(PostureTier::Zone1Pseudo, path);
  const std::string a = line(event("a")), b = line(event("b")), c = line(event("c"));
  const std::string torn = a.substr(0, 17);
  struct Case {
    std::string name;
    std::string content;
    std::vector<std::string> ids;
  };
  // One unreadable line is tolerated when no content follows it, even if it was cut inside a
  // multi-byte character. Blank lines do not count as content, so the record {"x":1}, valid JSON
  // but no event, is still last in the final case. A complete record without its newline is kept.
  const Case readable[] = {
      {"only a torn line", torn, {}},
      {"three records then a torn line", a + "\n" + b + "\n" + c + "\n" + torn, {"a", "b", "c"}},
      {"crlf endings and empty lines", "\n" + a + "\r\n\r\n\n" + b + "\r\n", {"a", "b"}},
      {"last line without its newline", a + "\n" + b, {"a", "b"}},
      {"a torn line cut inside a character", a + "\n" + "{\"event_id\":\"\xc3", {"a"}},
      {"an unreadable last line then empty lines", a + "\n" + "{\"x\":1}\n\n\n", {"a"}},
  };
  for (const Case& k : readable) {
    write_raw(path, k.content);
    auto all = store.read_all();
    ASSERT_TRUE(all) << k.name << ": " << all.error().message();
    EXPECT_EQ(ids(*all), k.ids) << k.name;
  }

  // Invalid UTF-8 is forgiven in an unfinished tail, not in a line closed by a newline, even the
  // last one. In the second content this error is reported ahead of the unparseable first line.
  for (const std::string& content : {a + "\n" + "\xff\xfe" + "\n", torn + "\n" + "\xff\n" + a + "\n"}) {
    write_raw(path, content);
    EXPECT_EQ(store.read_all().error().message(), "audit I/O error: stream did not contain valid UTF-8");
  }

  // The next append closes the torn line, which is then no longer last.
  write_raw(path, a + "\n" + torn);
  const auto d = event("d");
  ASSERT_TRUE(store.append(d));
  // The append first writes the missing newline. Without it the new record would be glued to the
  // 17 torn bytes and lost with them.
  EXPECT_EQ(slurp(path), a + "\n" + torn + "\n" + line(d) + "\n");
  auto broken = store.read_all();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), AuditError::Kind::ChainVerification);
  // The count of following bytes is the size of the new record without its final newline, and the
  // torn line is reported by length, not by content.
  EXPECT_EQ(broken.error().message(),
            "audit chain verification error: corrupt audit record in " + path + " followed by " +
                std::to_string(line(d).size()) +
                " more byte(s) of content — an unparseable line is tolerated ONLY as a torn final line from a "
                "crash, so this is corruption or tampering and the store refuses to report a silently truncated "
                "history (offending line: 17 byte(s))");
  EXPECT_FALSE(store.count());
}

TEST(FileAuditStore, SymbolicLinkIsNotFollowedAndFilesAreOwnerOnly) {
  TempDir dir;
  // With no umask, the modes seen below come from the code under test alone and not from the
  // environment the test runs in.
  const mode_t old_mask = ::umask(0);
  const std::string target = dir.file("target");
  write_raw(target, "precious\n");
  ::chmod(target.c_str(), 0644);
  const std::string link = dir.file("link.jsonl");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  FileAuditStore planted(PostureTier::Zone1Pseudo, link);
  auto appended = planted.append(event("a"));
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().message(), "audit I/O error: Too many levels of symbolic links (os error 40)");
  // Reading refuses the link too. Otherwise a link put in place of the audit file could pass off
  // another file's content as history.
  EXPECT_FALSE(planted.read_all());
  EXPECT_EQ(slurp(target), "precious\n");
  // Tightening must not reach through the link: the target keeps its mode of 0644.
  tighten_audit_file_permissions(link);
  EXPECT_EQ(mode_of(target), 0644u);

  FileAuditStore store(PostureTier::Zone1Pseudo, dir.file("fresh.jsonl"));
  ASSERT_TRUE(store.append(event("a")));
  EXPECT_EQ(mode_of(store.path()), 0600u);

  auto router = TieredAuditRouter::file_backed(dir.path());
  ASSERT_TRUE(router) << router.error();
  // Building the router already creates the files, with owner-only modes, before an event is
  // appended.
  for (const char* name : {"zone1-pseudo.jsonl", "zone2-guardian.jsonl", "zone3-cognate.jsonl"}) {
    EXPECT_EQ(mode_of(dir.file(name)), 0600u) << name;
  }
  const std::string nested = dir.file("a/b/c");
  ASSERT_TRUE(create_private_directories(nested));
  for (const char* p : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(dir.file(p)), 0700u) << p;
  EXPECT_TRUE(create_private_directories(nested));  // already there
  // One part of this path is a regular file, so nothing can be created below it; the error value
  // is the plain errno.
  EXPECT_EQ(create_private_directories(target + "/below").error(), ENOTDIR);

  // An existing file made wide by someone else is narrowed.
  write_raw(dir.file("wide"), "");
  ::chmod(dir.file("wide").c_str(), 0666);
  tighten_audit_file_permissions(dir.file("wide"));
  EXPECT_EQ(mode_of(dir.file("wide")), 0600u);
  ::umask(old_mask);
}

// Sixteen threads append 500 records each through one shared store, so 8000 records must come
// back, none split or merged. Their order in the file is left to the scheduler.
TEST(FileAuditStore, ConcurrentAppendsStayWholeAndChain) {
  TempDir dir;
  auto store = std::make_shared<FileAuditStore>(PostureTier::Zone2Guardian, dir.file("z2.jsonl"));
  constexpr int kThreads = 16, kEach = 500;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Long reasons make a torn interleaving visible as an unreadable line.
        auto e = event("t" + std::to_string(t) + "-" + std::to_string(i));
        e.reason.assign(3000, static_cast<char>('a' + t));
        if (!store->append(e)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto all = store->read_all();
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), static_cast<std::size_t>(kThreads * kEach));

  // Link them into one envelope in file order: the chain verifies.
  std::string prev(GENESIS_PREV_HASH);
  std::uint64_t seq = 0;
  // Sequence and hashes are assigned in file order, since the order in which threads finished is
  // not known beforehand. This changes just the events in memory; the file stays as written.
  for (auto& e : *all) {
    e.envelope_id = "env";
    e.sequence = seq++;
    e.prev_hash = prev;
    prev = *event_chain_hash(e);
  }
  auto walked = verify_sorted_chain("env", *all);
  ASSERT_TRUE(walked) << walked.error().message();
  EXPECT_EQ(*walked, static_cast<std::size_t>(kThreads * kEach));
}

TEST(FileAuditStore, ProcessKilledMidAppendLeavesAReadableFile) {
  TempDir dir;
  const std::string path = dir.file("z.jsonl");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child appends until it is killed. It leaves by _exit on failure, which skips the exit
  // handlers and buffered output copied from the parent, and its code 3 can be told apart from
  // death by signal.
  if (child == 0) {
    FileAuditStore store(PostureTier::Zone1Pseudo, path);
    auto e = event("child");
    e.reason.assign(200000, 'x');
    for (;;) {
      if (!store.append(e)) ::_exit(3);
    }
  }
  // Wait for some records, then kill it wherever it is.
  for (int i = 0; i < 2000; ++i) {
    struct stat st {};
    // More than two million bytes means about ten records of 200000 characters, so some are
    // complete before the kill. The wait is bounded to 2000 polls of about a millisecond.
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 2'000'000) break;
    ::usleep(1000);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Confirms that the child was still appending when the signal came; an exit with code 3 would
  // mean that an append had failed.
  ASSERT_TRUE(WIFSIGNALED(status));
  FileAuditStore store(PostureTier::Zone1Pseudo, path);
  auto all = store.read_all();
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_GE(all->size(), 1u);
  // A record cut by the kill must be left out, not returned with a shortened reason.
  for (const auto& e : *all) EXPECT_EQ(e.reason.size(), 200000u);
}

TEST(MemoryAuditStore, KeepsCopiesInOrder) {
  MemoryAuditStore store(PostureTier::Zone3Cognate);
  EXPECT_EQ(store.tier(), PostureTier::Zone3Cognate);
  auto e = event("a");
  ASSERT_TRUE(store.append(e));
  // The store holds its own copy, so changing the caller's event afterwards leaves the stored id
  // at "a".
  e.event_id = "changed";
  ASSERT_TRUE(store.append(event("b")));
  EXPECT_EQ(ids(*store.read_all()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*store.count(), 2u);
}

TEST(TieredAuditRouter, FilesByTierAndCountsDrops) {
  auto capture = common::log::CaptureSink::install();
  auto router = TieredAuditRouter::in_memory();
  ASSERT_TRUE(router->append(event("c", TrustPostureLevel::ContinuousInsight)));
  for (std::size_t i = 0; i < kPostureTierCount; ++i) {
    const auto tier = static_cast<PostureTier>(i);
    EXPECT_EQ(router->store(tier)->tier(), tier);
    EXPECT_EQ(*router->store(tier)->count(), tier == PostureTier::Zone3Cognate ? 1u : 0u);
  }
  auto appended = capture->find("virn.audit.append");
  ASSERT_EQ(appended.size(), 1u);
  EXPECT_EQ(appended[0].to_string(),
            "INFO virn.audit: virn.audit.append tier=zone3_cognate event_id=c action=act role_address=D1-R1 "
            "zone=flagged");

  TempDir dir;
  auto files = TieredAuditRouter::file_backed(dir.path());
  ASSERT_TRUE(files) << files.error();
  // The file-backed set has no store for this tier, so its events are refused with an error,
  // counted and logged rather than filed under another tier.
  EXPECT_EQ((*files)->store(PostureTier::Zone4Delegated), nullptr);
  const auto pseudo = event("p", TrustPostureLevel::PseudoAgent);
  ASSERT_TRUE((*files)->append(pseudo));
  for (int i = 0; i < 2; ++i) {
    auto dropped = (*files)->append(event("d", TrustPostureLevel::Delegated));
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().message(), "no store configured for tier zone4_delegated");
  }
  EXPECT_EQ((*files)->dropped_count(), 2u);
  EXPECT_EQ(capture->find("virn.audit.drop no_store_for_tier").size(), 2u);
  EXPECT_EQ(slurp(dir.file("zone1-pseudo.jsonl")), line(pseudo) + "\n");
  EXPECT_EQ(*(*files)->store(PostureTier::Zone1Pseudo)->count(), 1u);
  EXPECT_EQ(slurp(dir.file("zone2-guardian.jsonl")), "");
  EXPECT_EQ(slurp(dir.file("zone3-cognate.jsonl")), "");

  // The directory is not created on demand. The first file to be opened is that of zone 1, so its
  // path appears in the message.
  auto no_dir = TieredAuditRouter::file_backed(dir.file("missing"));
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "failed to open audit file '" + dir.file("missing") +
                                "/zone1-pseudo.jsonl': audit I/O error: No such file or directory (os error 2)");
}

TEST(AuditError, Messages) {
  const std::pair<AuditError, std::string> cases[] = {
      {AuditError::io("x"), "audit I/O error: x"},
      {AuditError::json("bad at line 1 column 2"), "audit JSON encoding or decoding failed: bad at line 1 column 2"},
      {AuditError(AuditError::Sqlite{"locked"}), "audit sqlite error: locked"},
      {AuditError::no_store(PostureTier::Zone1Pseudo), "no store configured for tier zone1_pseudo"},
      {AuditError(AuditError::RuntimeUnavailable{}), "no asynchronous runtime is active for the SQLite audit store"},
      {AuditError(AuditError::Config{"c"}), "audit configuration error: c"},
      {AuditError(AuditError::Conformance{ovex::ledger::AnchorInputError(
           ovex::ledger::AnchorInputError::MetadataNotObject{"e1", "number"})}),
       "audit chain conformance error: vector e1: metadata must be null or a JSON object, found number"},
      {AuditError::chain("t"), "audit chain verification error: t"},
  };
  // The prefix comes from the kind of error and the rest from its payload; a missing runtime
  // carries no payload and has a fixed text.
  for (const auto& [e, text] : cases) EXPECT_EQ(e.message(), text);
  EXPECT_EQ(AuditError::io("x").kind_name(), "Io");
}

}  // namespace
}  // namespace quorvel::virn
