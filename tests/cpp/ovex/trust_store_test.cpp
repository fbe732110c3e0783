/*
 * Exercises three stores for trust blocks (SQL, memory and file system) and the
 * passphrase-encrypted key files of the last one. Asynchronous calls are driven to their end by a
 * small helper, so the tests read as plain sequences. The SQL tests run once for each backend and
 * are skipped where no server is configured. The file tests work in temporary directories, first
 * through the store's own calls, then by damaging its files, killing a writer and exchanging files
 * with the age command. The umask is shared by the whole process, so a test that changes it has to
 * restore it.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../common/mariadb_env.hpp"
#include "../common/postgres_env.hpp"
#include "common/async/run_blocking.hpp"
#include "common/sql/pool.hpp"
#include "ovex/store/age_file.hpp"
#include "ovex/store/filesystem_store.hpp"
#include "ovex/store/memory_store.hpp"
#include "ovex/store/sqlx_store.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::ovex::store {
namespace {

namespace fs = std::filesystem;
using common::async::run_blocking;

// Cheap scrypt for the tests' key files; one test keeps age's default.
constexpr std::uint8_t kTestWorkFactor = 10;

// Makes a new io_context for every call and blocks until the task is done. The context is gone on
// return, so a task must not leave anything behind that still needs it.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  return run_blocking(io, std::move(task));
}

// ---- SQL -------------------------------------------------------------------

struct Backend {
  const char* name;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Backend.
// Without it, a failing parameter would be shown as raw bytes.
void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

// GoogleTest builds a new fixture for each test, so every test gets its own directory and with it
// a new SQLite file. Calling fresh_url twice within one test would name the same SQLite file
// again.
class SqlxStoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  // A fresh database of the parameter's backend, or "" when the test ended.
  std::string fresh_url() {
    const std::string kind = GetParam().name;
    if (kind == "sqlite") return "sqlite://" + dir_.file("trust.db");
    // The mariadb backend reads its server address from the MySQL variable.
    const char* env = kind == "postgres" ? "QUORVEL_TEST_POSTGRES_URL" : "QUORVEL_TEST_MYSQL_URL";
    const std::string base = testing::env_or_empty(env);
    if (base.empty()) {
      // A missing server fails the test in CI and only skips it elsewhere. ADD_FAILURE does not
      // leave the function, so the empty string is returned in both cases and the caller ends the
      // test on it.
      if (testing::in_ci()) ADD_FAILURE() << env << " is not set in CI";
      return "";
    }
    return kind == "postgres" ? testing::fresh_schema_url(base) : testing::fresh_mariadb_url(base);
  }

  // Objects of the two tables and their indexes, as the catalog lists them.
  std::int64_t count(common::sql::Pool& pool, const std::string& sql) {
    // Declared before the statement, so it is destroyed after it and the connection outlives what
    // was prepared on it. The query must return a row with an integer in its first column, as a
    // COUNT does.
    auto lease = pool.acquire();
    EXPECT_TRUE(lease) << lease.error().message;
    auto stmt = (*lease)->prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().message;
    auto row = stmt->step();
    EXPECT_TRUE(row && *row);
    return stmt->row().int64(0);
  }

  testing::TempDir dir_;
};

// The second connect meets a schema that is already there and must neither fail nor add to it.
// Rows are later inserted through the second store's pool and counted through the first store,
// which shows that both work on the same database.
TEST_P(SqlxStoreTest, ConnectingTwiceLeavesOneCopyOfEachTableAndIndexAndCountsEveryBlock) {
  const std::string url = fresh_url();
  if (url.empty()) GTEST_SKIP() << "no test server for " << GetParam().name;
  auto first = run(SqlxStore::connect(url, 2));
  ASSERT_TRUE(first) << first.error();
  auto second = run(SqlxStore::connect(url, 1));
  ASSERT_TRUE(second) << second.error();
  auto empty = run((*second)->block_count());
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(*empty, 0u);

  common::sql::Pool& pool = *(*second)->pool();
  const std::string kind = GetParam().name;
  std::string tables;
  std::string indexes;
  if (kind == "sqlite") {
    // In LIKE the underscore stands for any one character, so these patterns are slightly wider
    // than they look. That does no harm in a database that holds only what connect created.
    tables = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name LIKE 'trust_%'";
    indexes = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'";
  } else if (kind == "postgres") {
    tables = "SELECT COUNT(*) FROM pg_tables WHERE schemaname = current_schema() AND tablename LIKE 'trust_%'";
    indexes = "SELECT COUNT(*) FROM pg_indexes WHERE schemaname = current_schema() AND indexname LIKE 'idx_%'";
  } else {
    tables = "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name LIKE 'trust_%'";
    // This catalog has one row for each column of an index, so an index over two columns would
    // count twice without DISTINCT.
    indexes = "SELECT COUNT(DISTINCT index_name) FROM information_schema.statistics WHERE table_schema = DATABASE() "
              "AND index_name LIKE 'idx_%'";
  }
  EXPECT_EQ(count(pool, tables), 2);
  // The idx_ prefix keeps out the indexes that the databases make by themselves for primary keys.
  EXPECT_EQ(count(pool, indexes), 2);

  // Blocks of two agents all count.
  {
    auto lease = pool.acquire();
    ASSERT_TRUE(lease);
    // The third row is a delegation, so the count below must be 2 and not 3. It gives no value for
    // revoked and relies on that column's default of 0.
    for (const char* sql : {"INSERT INTO trust_chain_blocks (id, agent_id, seq, payload_json, created_at) "
                            "VALUES ('b1', 'agent-a', 1, '{}', '2026-01-01T00:00:00Z')",
                            "INSERT INTO trust_chain_blocks (id, agent_id, seq, payload_json, created_at) "
                            "VALUES ('b2', 'agent-b', 1, '{}', '2026-01-01T00:00:00Z')",
                            "INSERT INTO trust_delegation_records (id, delegator, delegate, payload_json, created_at) "
                            "VALUES ('d1', 'agent-a', 'agent-b', '{}', '2026-01-01T00:00:00Z')"}) {
      auto done = (*lease)->exec(sql);
      ASSERT_TRUE(done) << done.error().message;
    }
  }
  auto two = run((*first)->block_count());
  ASSERT_TRUE(two) << two.error().message();
  EXPECT_EQ(*two, 2u);
}

// Each backend covers one half. SQLite has no password, so it checks that the message names the
// failed step; the servers check that a refused login does not echo the password.
TEST_P(SqlxStoreTest, SchemaFailuresNameTheStepAndNeverTheDatabasePassword) {
  if (std::string(GetParam().name) == "sqlite") {
    // A table of another shape under the index's table name makes the
    // index statement fail.
    const std::string url = fresh_url();
    {
      // The scope closes this connection before the store opens the same file. The store's table
      // statement still passes, because IF NOT EXISTS looks at the name alone, so the first error
      // comes from the index.
      auto conn = common::sql::Connection::open(url);
      ASSERT_TRUE(conn);
      ASSERT_TRUE(conn->exec("CREATE TABLE trust_chain_blocks (x INTEGER)"));
    }
    auto store = run(SqlxStore::connect(url, 1));
    ASSERT_FALSE(store);
    // rfind with position 0 is a starts-with test. What follows the prefix is the database's own
    // text and is not compared.
    EXPECT_EQ(store.error().rfind("store error: failed to create chain agent index: ", 0), 0u) << store.error();
    return;
  }
  const std::string url = fresh_url();
  if (url.empty()) GTEST_SKIP() << "no test server for " << GetParam().name;
  // The same server under a password nobody has.
  const auto at = url.find('@');
  // Searching backwards from the @ finds the colon between user and password, not the one after
  // the scheme or before a port. From user:old@host the next lines build user:new@host, keeping
  // everything else.
  const auto colon = url.rfind(':', at);
  ASSERT_NE(at, std::string::npos);
  const std::string wrong = url.substr(0, colon + 1) + "Wr0ngSecretPw" + url.substr(at);
  auto store = run(SqlxStore::connect(wrong, 1));
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().find("Wr0ngSecretPw"), std::string::npos) << store.error();
}

// The lambda turns the backend name into the test name's suffix, so one backend can be picked with
// a filter. GoogleTest requires such names to be unique and to hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Backends, SqlxStoreTest,
                         ::testing::Values(Backend{"sqlite"}, Backend{"postgres"}, Backend{"mariadb"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Compared byte for byte, line breaks and indentation included. IF NOT EXISTS never alters a table
// that is already there, so a changed text would only take effect in new databases.
TEST(SqlxStoreStatements, KeepTheirExactTexts) {
  EXPECT_EQ(kChainBlocksTableSql,
            "CREATE TABLE IF NOT EXISTS trust_chain_blocks (\n    id TEXT PRIMARY KEY,\n    agent_id TEXT NOT NULL,\n"
            "    seq INTEGER NOT NULL,\n    payload_json TEXT NOT NULL,\n    created_at TEXT NOT NULL\n)");
  EXPECT_EQ(kDelegationRecordsTableSql,
            "CREATE TABLE IF NOT EXISTS trust_delegation_records (\n    id TEXT PRIMARY KEY,\n"
            "    delegator TEXT NOT NULL,\n    delegate TEXT NOT NULL,\n    revoked INTEGER NOT NULL DEFAULT 0,\n"
            "    payload_json TEXT NOT NULL,\n    created_at TEXT NOT NULL\n)");
  EXPECT_EQ(kBlockCountSql, "SELECT COUNT(*) as cnt FROM trust_chain_blocks");
}

// ---- memory ------------------------------------------------------------------

TEST(MemoryStore, StartsEmpty) {
  auto store = MemoryStore::create();
  auto n = run(store->block_count());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
}

// ---- filesystem ----------------------------------------------------------------

mode_t mode_of(const fs::path& p) {
  // Zeroed first, so a failed stat gives mode 0 and the caller's comparison fails as well. The
  // mask below keeps the nine permission bits and drops the file type. stat follows links, so for
  // a link this is the mode of its target.
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Records a failure and returns null, so callers check the pointer before they use it. The low
// work factor applies unless a test passes options of its own.
std::shared_ptr<FilesystemStore> open_store(const fs::path& base, std::string passphrase = "correct horse",
                                            FilesystemStoreOptions options = {.work_factor = kTestWorkFactor}) {
  auto store = FilesystemStore::create(base, std::move(passphrase), std::move(options));
  EXPECT_TRUE(store) << (store ? "" : store.error().message());
  return store ? *store : nullptr;
}

// umask is per process: the tests that change it set it back.
struct Umask {
  // umask sets the new mask and returns the old one in a single call. The destructor puts it back
  // even when an ASSERT leaves the test early.
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

// With a mask of 0 the system takes no permission bits away, so the modes seen here can only come
// from the store itself.
TEST(FilesystemStore, DirectoriesAre0700AndKeyFiles0600UnderAnyUmask) {
  testing::TempDir dir;
  Umask open_umask(0);
  // Missing parents are made private too.
  const fs::path base = fs::path(dir.file("a")) / "b" / "store";
  auto store = open_store(base);
  ASSERT_TRUE(store);
  // The empty name stands for the base directory itself.
  for (const char* sub : {"", "chain", "delegations", "keys"}) EXPECT_EQ(mode_of(base / sub), 0700u) << sub;
  EXPECT_EQ(mode_of(fs::path(dir.file("a"))), 0700u);
  // An existing, open directory is closed down too.
  const fs::path existing = dir.file("existing");
  fs::create_directories(existing / "keys");
  fs::permissions(existing / "keys", fs::perms::all);
  ASSERT_TRUE(open_store(existing));
  EXPECT_EQ(mode_of(existing / "keys"), 0700u);
  ASSERT_TRUE(store->store_key("k1", "secret-key"));
  EXPECT_EQ(mode_of(base / "keys" / "k1.key.age"), 0600u);
  // Nothing else stays in keys/.
  EXPECT_EQ(std::distance(fs::directory_iterator(base / "keys"), fs::directory_iterator()), 1);
}

// The base directory is the caller's: closing down one it did not make
// ("." or a home directory) would break other programs, unless it already
// is a store's base.
TEST(FilesystemStore, AnExistingBaseKeepsItsModeUnlessItAlreadyHoldsAStore) {
  testing::TempDir dir;
  Umask open_umask(0);
  const fs::path shared = dir.file("shared");
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0755);
  // The three subdirectories do not exist before this call and do afterwards. The base keeps 0755,
  // so whether it already is a store must be judged by its state before they are made.
  ASSERT_TRUE(open_store(shared));
  EXPECT_EQ(mode_of(shared), 0755u);
  for (const char* sub : {"chain", "delegations", "keys"}) EXPECT_EQ(mode_of(shared / sub), 0700u) << sub;
  // Now it holds the three: opening again closes it down.
  ::chmod(shared.c_str(), 0755);
  ::chmod((shared / "chain").c_str(), 0777);
  // chain was opened up to 0777 by hand, which shows that modes are set again on every open and
  // not just at creation.
  ASSERT_TRUE(open_store(shared));
  EXPECT_EQ(mode_of(shared), 0700u);
  EXPECT_EQ(mode_of(shared / "chain"), 0700u);
}

TEST(FilesystemStore, ASubdirectoryThatIsASymbolicLinkFailsAndItsTargetKeepsItsMode) {
  // Each pass has its own temporary directory, so a link left by one case cannot affect the next.
  for (const char* sub : {"chain", "delegations", "keys"}) {
    testing::TempDir dir;
    const fs::path outside = dir.file("outside");
    fs::create_directories(outside);
    ::chmod(outside.c_str(), 0755);
    const fs::path base = dir.file("base");
    fs::create_directories(base);
    fs::create_directory_symlink(outside, base / sub);
    auto store = FilesystemStore::create(base, "pw");
    ASSERT_FALSE(store) << sub;
    // Names the step and the path; the tail is the system's error text and is left out of the
    // comparison.
    const std::string prefix = "store error: failed to set dir perms " + (base / sub).string() + ": ";
    EXPECT_EQ(store.error().message().rfind(prefix, 0), 0u) << store.error().message();
    // A chmod that followed the link would have closed this outside directory down to 0700.
    EXPECT_EQ(mode_of(outside), 0755u) << sub;
  }
}

TEST(FilesystemStore, CreateFailsOnABaseThatIsAFile) {
  testing::TempDir dir;
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // create runs.
  std::ofstream(dir.file("file")) << "x";
  auto store = FilesystemStore::create(dir.file("file"), "pw");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message().rfind("store error: failed to create dir " + dir.file("file") + ": ", 0), 0u)
      << store.error().message();
}

TEST(FilesystemStore, CountsOnlyEntriesWithTheJsonExtension) {
  testing::TempDir dir;
  auto store = open_store(dir.file("s"));
  ASSERT_TRUE(store);
  auto zero = run(store->block_count());
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, 0u);
  const fs::path chain = fs::path(dir.file("s")) / "chain";
  // Only a.json counts among these. The comparison is case-sensitive, so b.JSON is out; .json is a
  // name without an extension to std::filesystem; and c.json.bak ends in another one. With the
  // directory f.json added below, the total is 2.
  for (const char* name : {"a.json", "b.JSON", ".json", "c.json.bak", "d.", "e"}) std::ofstream(chain / name) << "{}";
  fs::create_directory(chain / "f.json");  // a directory counts: entries are not checked
  auto n = run(store->block_count());
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 2u);
  // A chain directory that has vanished counts as empty, not as an error.
  fs::remove_all(chain);
  auto gone = run(store->block_count());
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, 0u);
}

TEST(FilesystemStore, KeysRoundTripAndAShorterKeyLeavesNoTail) {
  testing::TempDir dir;
  auto store = open_store(dir.file("s"));
  ASSERT_TRUE(store);
  // The longest id whose file name (id + ".key.age") the file system takes.
  const std::string id(247, 'k');
  // The id check by itself allows 255 characters. The suffix takes 8 of the 255 that a file name
  // may have, hence 247 for an id that is really stored.
  EXPECT_TRUE(validate_id(std::string(255, 'k')));
  std::string big(200000, '\0');
  // 7 is odd, so i * 7 runs through all 256 byte values, including zero bytes and newlines that a
  // text-based path would damage.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  // Every key overwrites the same file. The 200000-byte one goes first, so leftovers would show up
  // after the shorter ones. The others cover an empty key and one of exactly 65536 bytes, which
  // fills a single payload chunk.
  for (const std::string& key : {big, std::string("short"), std::string(), std::string(65536, 'x')}) {
    ASSERT_TRUE(store->store_key(id, key));
    auto back = store->load_key(id);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, key);
  }
  // Uses each kind of allowed character: upper and lower case, dash, underscore and digit.
  ASSERT_TRUE(store->store_key("Ab-_9", "v"));
  EXPECT_EQ(*store->load_key("Ab-_9"), "v");
}

TEST(FilesystemStore, IdentifiersAreRefusedBeforeAnyFileIsTouchedAndShowOnlyAFingerprint) {
  testing::TempDir dir;
  auto store = open_store(dir.file("s"));
  ASSERT_TRUE(store);
  struct Case {
    std::string id;
    std::string message;
  };
  // The first case has its fingerprint written out, which pins the hash itself; the others compute
  // theirs with text_fingerprint. Messages about length carry no fingerprint, and none of them
  // shows the id.
  const Case cases[] = {
      // SipHash-1-3, zero keys, over "a.b" 0xFF (Python with PYTHONHASHSEED=0 agrees).
      {"a.b", "store error: Invalid ID characters (fingerprint=080a)"},
      {"", "store error: ID length must be 1-255 chars"},
      {std::string(256, 'a'), "store error: ID length must be 1-255 chars"},
      {"../etc", "store error: Invalid ID characters (fingerprint=" + text_fingerprint("../etc") + ")"},
      {"a/b", "store error: Invalid ID characters (fingerprint=" + text_fingerprint("a/b") + ")"},
      {"caf\xc3\xa9", "store error: Invalid ID characters (fingerprint=" + text_fingerprint("caf\xc3\xa9") + ")"},
  };
  for (const auto& c : cases) {
    // Storing and loading must refuse an id with the same message.
    auto stored = store->store_key(c.id, "bytes");
    ASSERT_FALSE(stored) << c.id;
    EXPECT_EQ(stored.error().message(), c.message);
    auto loaded = store->load_key(c.id);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), c.message);
  }
  // An empty directory proves that the refusal came before any file was created, temporary ones
  // included.
  EXPECT_TRUE(fs::is_empty(fs::path(dir.file("s")) / "keys"));
}

TEST(FilesystemStore, LoadFailuresNameTheirStageAndHoldNoSecret) {
  testing::TempDir dir;
  const std::string passphrase = "Tr0ub4dor&3-passphrase";
  auto store = open_store(dir.file("s"), passphrase);
  ASSERT_TRUE(store);
  auto missing = store->load_key("never-stored");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "store error: failed to open key file: No such file or directory (os error 2)");

  ASSERT_TRUE(store->store_key("k", "KEYBYTES-abc"));
  // Opening the same directory under another passphrase succeeds, because the passphrase is first
  // put to use when a key is loaded.
  auto other = open_store(dir.file("s"), "another passphrase");
  auto wrong = other->load_key("k");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "store error: age decryption failed: incorrect passphrase");
  // Both forms of the error are searched, since either may end up in a log. Neither passphrase nor
  // the key bytes may appear.
  for (const std::string& text : {wrong.error().message(), wrong.error().debug()}) {
    EXPECT_EQ(text.find("Tr0ub4dor"), std::string::npos);
    EXPECT_EQ(text.find("another"), std::string::npos);
    EXPECT_EQ(text.find("KEYBYTES"), std::string::npos);
  }

  const fs::path file = fs::path(dir.file("s")) / "keys" / "k.key.age";
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Overwrites the stored key file with the given content and returns the load result as text. The
  // file stays changed, so every case below starts from the good copy in bytes and not from what
  // is on disk.
  auto with = [&](const std::string& content) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    auto r = store->load_key("k");
    return r ? std::string("ok") : r.error().message();
  };
  EXPECT_EQ(with("not an age file"), "store error: age decryption init failed: malformed header: not an age v1 file");
  // Changes one bit of the authentication tag that closes the last chunk.
  std::string flipped = bytes;
  flipped.back() ^= 1;
  EXPECT_EQ(with(flipped),
            "store error: age decryption read failed: failed to decrypt and authenticate payload chunk");
  EXPECT_EQ(with(bytes.substr(0, bytes.size() - 5)),
            "store error: age decryption read failed: failed to decrypt and authenticate payload chunk");
  // The 12-byte key and its 16-byte tag make a chunk of 28 bytes. Cutting 5 leaves 23, enough to
  // try and fail authentication, while cutting 20 leaves 8, less than a tag, which gives this
  // other message.
  EXPECT_EQ(with(bytes.substr(0, bytes.size() - 20)), "store error: age decryption read failed: last chunk is too short");
  // A work factor past 20 is refused before scrypt runs (which would take
  // 2 GiB at 21).
  std::string heavy = bytes;
  // Finds the end of the header line that carries the work factor. The 10 is kTestWorkFactor, so
  // the two must change together. Replacements have the same four characters in length, so the
  // position also holds for the other copies.
  const auto wf = heavy.find(" 10\n");
  ASSERT_NE(wf, std::string::npos);
  heavy.replace(wf, 4, " 21\n");
  EXPECT_EQ(with(heavy), "store error: age decryption failed: scrypt work factor 21 is above the limit of 20");
  // Another work factor derives another key; an altered MAC fails as such.
  std::string renamed = bytes;
  renamed.replace(wf, 4, " 11\n");
  EXPECT_EQ(with(renamed), "store error: age decryption failed: incorrect passphrase");
  std::string bad_mac = bytes;
  // Skips the four characters of the marker and six more, landing inside the encoded MAC. Swapping
  // in an A or B keeps the encoding valid, so the header still parses and only the comparison
  // fails.
  const auto mac = bad_mac.find("--- ") + 10;
  bad_mac[mac] = bad_mac[mac] == 'A' ? 'B' : 'A';
  EXPECT_EQ(with(bad_mac), "store error: age decryption failed: bad header MAC");
}

// Every single-byte change and every cut of an age file fails at one of the
// three stages (or, for a change the format ignores, still decrypts to the
// same bytes): never a crash, never other plaintext.
TEST(AgeFile, MangledFilesFailClosed) {
  // Longer than one 65536-byte chunk, so changes and cuts can also hit the border between chunks.
  // Work factor 1 keeps 400 decryptions cheap.
  const std::string plain(70000, 'p');
  auto file = age_encrypt(plain, "pw", AgeEncryptOptions{.work_factor = 1});
  ASSERT_TRUE(file);
  std::uint32_t seed = 777;
  // A generator with a fixed seed, so every run makes the same changes and a failing round can be
  // repeated. Unsigned overflow wraps by definition.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 400; ++round) {
    std::string mangled = *file;
    // Most changes go into the header, where the parser is.
    const std::size_t span = round % 3 == 0 ? mangled.size() : 160;
    // Every fifth round cuts the file to a length below span. The others change one byte: the mask
    // is between 1 and 255, never 0, so the byte really differs.
    if (round % 5 == 0) {
      mangled.resize(next() % span);
    } else {
      mangled[next() % span] ^= static_cast<char>(1 + next() % 255);
    }
    auto r = age_decrypt(mangled, "pw", {});
    // An error is accepted whatever its stage or text. Only a successful result is checked, and it
    // must be the original plaintext.
    if (r) {
      EXPECT_EQ(*r, plain) << round;
    }
  }
}

TEST(FilesystemStore, AWriteKilledBeforeTheRenameLeavesTheOldKeyReadable) {
  testing::TempDir dir;
  auto store = open_store(dir.file("s"));
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->store_key("k", "old-key"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The hook ends the child with _exit, which runs no destructors or exit handlers, so nothing
    // is tidied up, as after a kill. Code 7 tells this end apart from the 0 below, which would
    // mean that the hook was never reached.
    FilesystemStoreOptions dying{.work_factor = kTestWorkFactor, .before_replace = [] { ::_exit(7); }};
    // Uses the same passphrase as the parent's store. Had the new key landed, the parent would
    // read it and the comparison would show it plainly.
    auto writer = FilesystemStore::create(dir.file("s"), "correct horse", dying);
    if (writer) (void)(*writer)->store_key("k", "new-key-that-never-lands");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 7);  // it died at the point under test
  auto back = store->load_key("k");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, "old-key");
}

TEST(FilesystemStore, DefaultWorkFactorFilesRoundTrip) {
  testing::TempDir dir;
  auto store = open_store(dir.file("s"), "pw", {});
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->store_key("k", "bytes"));
  std::ifstream in(fs::path(dir.file("s")) / "keys" / "k.key.age", std::ios::binary);
  std::string head;
  // Read twice on purpose: the first line is the format's version and the second holds the scrypt
  // parameters, with the work factor as its last word.
  std::getline(in, head);
  std::getline(in, head);
  EXPECT_EQ(head.substr(head.rfind(' ')), " 18");
  EXPECT_EQ(*store->load_key("k"), "bytes");
}

// Runs Debian's age command on a pseudo-terminal (it reads passphrases only
// from one), answering each passphrase prompt; its exit status, or -1.
int run_age(const std::vector<std::string>& args, const std::string& passphrase) {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return -1;
  if (pid == 0) {
    // The pointers borrow from args, which outlives the exec call, and a null pointer must end the
    // list. args[0] is the name the program sees for itself, so callers pass age first.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp("age", argv.data());
    ::_exit(127);
  }
  // Holds all output so far, because a prompt may arrive split over two reads. Prompts are
  // therefore counted afresh in the whole text, and answered remembers how many already got their
  // line.
  std::string seen;
  std::size_t answered = 0;
  // Only idle polls add to the time: 600 polls of 100 ms without output end the loop.
  for (int waited_ms = 0; waited_ms < 60000;) {
    pollfd p{master, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready == 0) {
      waited_ms += 100;
      continue;
    }
    char buf[512];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child closed its side
    seen.append(buf, static_cast<std::size_t>(n));
    std::size_t prompts = 0;
    for (std::size_t at = seen.find("passphrase"); at != std::string::npos; at = seen.find("passphrase", at + 1)) {
      ++prompts;
    }
    for (; answered < prompts; ++answered) {
      const std::string line = passphrase + "\n";
      if (::write(master, line.data(), line.size()) < 0) break;
    }
  }
  ::close(master);
  int status = 0;
  // Closing the terminal hangs up a child that still waits for input, so this wait does not stall
  // on an open prompt. A child ended by a signal gives -1, which no caller takes for success.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A file that cannot be opened gives an empty string, so a comparison with expected content fails
// instead of crashing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AgeCommand, ReadsOurKeyFilesAndWritesFilesWeLoad) {
  // A missing command fails the test in CI, where it has to be installed, and skips it elsewhere.
  if (::system("age --version >/dev/null 2>&1") != 0) {
    if (testing::in_ci()) FAIL() << "the age command is missing (scripts/deps.sh installs it)";
    GTEST_SKIP() << "the age command is missing; run scripts/deps.sh";
  }
  testing::TempDir dir;
  auto store = open_store(dir.file("s"), "interop pass");
  ASSERT_TRUE(store);
  // 70000 bytes are one full chunk of 65536 and a second of 4464, so the other program has to
  // agree on how chunks are split and ended.
  std::string key(70000, '\0');  // two payload chunks
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i * 31 + 5);
  ASSERT_TRUE(store->store_key("ours", key));
  const fs::path keys = fs::path(dir.file("s")) / "keys";
  ASSERT_EQ(run_age({"age", "-d", "-o", dir.file("plain"), (keys / "ours.key.age").string()}, "interop pass"), 0);
  EXPECT_EQ(read_file(dir.file("plain")), key);

  // The stream is a temporary and closes here, before age reads the file. The output of age goes
  // straight into the keys directory under the id plus .key.age, the name load_key looks for.
  std::ofstream(dir.file("theirs.bin"), std::ios::binary) << key.substr(0, 65536);  // exactly one full chunk
  ASSERT_EQ(run_age({"age", "-p", "-o", (keys / "theirs.key.age").string(), dir.file("theirs.bin")}, "interop pass"),
            0);
  auto loaded = store->load_key("theirs");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, key.substr(0, 65536));
}

// safe_join puts the keys directory between base and file name itself, so what is tested is that
// directory and not the name. A link called keys that points next to the base must be refused,
// although the joined path looks as if it lay inside.
TEST(SafeJoin, RefusesAKeysDirectoryThatLeadsOutOfTheBase) {
  testing::TempDir dir;
  const fs::path base = dir.file("base");
  fs::create_directories(base);
  fs::create_directories(dir.file("elsewhere"));
  fs::create_directory_symlink(dir.file("elsewhere"), base / "keys");
  auto joined = safe_join(base, "k.key.age");
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().message(), "store error: path traversal detected: resolved path escapes base directory");
  // Removes the link alone, not the directory it points to, so a real one can take its name.
  fs::remove(base / "keys");
  fs::create_directories(base / "keys");
  // No such file exists yet. The join must still succeed, since a key's path is needed before its
  // first write.
  auto inside = safe_join(base, "k.key.age");
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, base / "keys" / "k.key.age");
}

}  // namespace
}  // namespace quorvel::ovex::store
