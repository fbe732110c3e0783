/*
 * Tests a key-value memory kept on disk as a JSON file or a SQLite database. The JSON form answers
 * from memory and rewrites its file on each change, so a value keeps its type until the file is
 * opened again; the SQLite form stores JSON text, so a value comes back as plain JSON at once. The
 * fixture runs each coroutine to its end before the next starts and gives every test its own
 * temporary directory. Several tests also look from outside, through the file's text, a second
 * connection or a killed child process.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "common/sql/connection.hpp"
#include "core/value/json.hpp"
#include "support/temp_dir.hpp"
#include "tamrix/memory/persistent_memory.hpp"

namespace quorvel::tamrix {
namespace {

using core::Value;
namespace fs = std::filesystem;

class Persistent : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return common::async::run_blocking(io_, std::move(task));
  }
  // A failed open is recorded as a test failure and gives null. The message after EXPECT_TRUE is
  // evaluated only on failure, so error() is not asked of a good result.
  std::unique_ptr<PersistentMemory> open(const std::string& path, StorageFormat format) {
    auto m = PersistentMemory::open(path, format);
    EXPECT_TRUE(m) << m.error().to_string();
    return m ? std::move(*m) : nullptr;
  }
  static std::string open_error(const std::string& path, StorageFormat format) {
    auto m = PersistentMemory::open(path, format);
    return m ? std::string("ok") : m.error().to_string();
  }
  // Folds three outcomes into one string: the error text, "none" for an absent key, or the value
  // as JSON. A stored string "none" would show with its quotes, so it cannot be mistaken for
  // absence.
  std::string shown(PersistentMemory& m, const std::string& key) {
    auto v = run(m.retrieve(key));
    if (!v) return v.error().to_string();
    return *v ? core::json::write(**v) : "none";
  }
  // Stream-buffer iterators keep all whitespace, which the exact layout checks need. A file that
  // cannot be opened reads as empty.
  static std::string file_text(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The temporary stream closes at the end of the statement, so the text is in the file when this
  // returns. The parent directory must exist already.
  static void put(const std::string& path, std::string_view text) { std::ofstream(path) << text; }

  boost::asio::io_context io_;
  testing::TempDir tmp_;
};

TEST(StorageFormat, NamesAreLowerCasedButNotTrimmed) {
  struct Case {
    const char* text;
    const char* outcome;
  };
  // An unknown name is quoted in its lower-cased form, so XML shows as "xml". Its leading space is
  // kept, and quotes and backslashes are escaped.
  const Case cases[] = {
      {"json", "json"},
      {"JSON", "json"},
      {"Json", "json"},
      {"SQLITE", "sqlite"},
      {"XML", R"(memory error: unknown storage format: "xml"; expected "json" or "sqlite")"},
      {" json", R"(memory error: unknown storage format: " json"; expected "json" or "sqlite")"},
      {"a\"b\\", R"(memory error: unknown storage format: "a\"b\\"; expected "json" or "sqlite")"},
  };
  for (const Case& k : cases) {
    auto f = parse_storage_format(k.text);
    const std::string got = f ? (*f == StorageFormat::Json ? "json" : "sqlite") : f.error().to_string();
    EXPECT_EQ(got, k.outcome) << k.text;
  }
}

TEST_F(Persistent, JsonFileIsWrittenPrettyAfterEveryChange) {
  const std::string path = tmp_.file("agent.json");
  auto m = open(path, StorageFormat::Json);
  // Opening alone creates no file; the first change does.
  EXPECT_FALSE(fs::exists(path));
  // Removing an absent key succeeds and still writes, which is how the empty object gets into the
  // file.
  ASSERT_TRUE(run(m->remove("missing")));
  EXPECT_EQ(file_text(path), "{}");
  ASSERT_TRUE(run(m->store("k", Value(core::Array{Value(std::int64_t{1}), Value(core::ValueMap())}))));
  EXPECT_EQ(file_text(path), "{\n  \"k\": [\n    1,\n    {}\n  ]\n}");
  ASSERT_TRUE(run(m->store("bytes", Value(core::SharedBytes(std::string_view("hi"))))));
  ASSERT_TRUE(run(m->store("nan", Value(std::nan("")))));
  // JSON has no bytes type, so they are written as base64: "hi" is 0x68 0x69, which gives aGk=.
  EXPECT_EQ(shown(*m, "bytes"), R"("aGk=")");
  auto raw = run(m->retrieve("bytes")).value();
  ASSERT_TRUE(raw && raw->as_bytes());
  // The store that took the values still returns real bytes and a real float, as it reads them
  // from memory and not from the file.
  EXPECT_TRUE(run(m->retrieve("nan")).value()->as_float());
  auto again = open(path, StorageFormat::Json);
  // After reopening, the types JSON cannot express are gone: the bytes are a string and the NaN,
  // which JSON has no number for, is null.
  EXPECT_TRUE(run(again->retrieve("bytes")).value()->as_string());
  EXPECT_EQ(shown(*again, "nan"), "null");
  auto keys = run(again->keys()).value();
  // Sorted here because the test assumes no key order from the JSON form. The SQLite test compares
  // its keys without sorting.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"bytes", "k", "nan"}));
  ASSERT_TRUE(run(again->clear()));
  EXPECT_EQ(file_text(path), "{}");
  // No temporary stays behind a good write.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp_.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"agent.json"});
}

TEST_F(Persistent, JsonOpenRefusesWhatIsNoMemory) {
  // A file of nothing but whitespace counts as an empty memory, not as a parse error.
  put(tmp_.file("blank.json"), " \n\t ");
  EXPECT_EQ(open_error(tmp_.file("blank.json"), StorageFormat::Json), "ok");
  put(tmp_.file("list.json"), "[]");
  EXPECT_EQ(open_error(tmp_.file("list.json"), StorageFormat::Json),
            "memory error: failed to parse JSON memory file at " + tmp_.file("list.json") +
                ": invalid type: sequence, expected a map at line 1 column 0");
  // 0xE9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, and the closing quote after
  // it cannot continue one.
  put(tmp_.file("latin.json"), "{\"a\":\"\xE9\"}");
  EXPECT_EQ(open_error(tmp_.file("latin.json"), StorageFormat::Json),
            "memory error: failed to read JSON memory file at " + tmp_.file("latin.json") +
                ": stream did not contain valid UTF-8");
  // A directory can be opened for reading on Linux; it is the read that fails, with EISDIR (21).
  EXPECT_EQ(open_error(tmp_.path(), StorageFormat::Json),
            "memory error: failed to read JSON memory file at " + tmp_.path() + ": Is a directory (os error 21)");
  put(tmp_.file("twice.json"), R"({"a":1,"a":2})");
  auto m = open(tmp_.file("twice.json"), StorageFormat::Json);
  // With a repeated key the last value wins.
  EXPECT_EQ(shown(*m, "a"), "2");
}

TEST_F(Persistent, JsonWriteFailureKeepsTheChangeInMemory) {
  const std::string path = tmp_.file("missing/dir/m.json");
  // The missing directory does not matter yet, since an absent file opens as an empty memory. The
  // first write is what fails.
  auto m = open(path, StorageFormat::Json);
  auto stored = run(m->store("k", Value("v")));
  ASSERT_FALSE(stored);
  const std::string message = stored.error().to_string();
  // The temporary lies next to its target, under a hidden name. A rename within one directory
  // stays on one file system, so it can replace the target in a single step.
  const std::string prefix = "memory error: failed to write temp file at " + tmp_.file("missing/dir/.m.json.tmp.");
  EXPECT_EQ(message.substr(0, prefix.size()), prefix);
  // Skips the 32 characters between the prefix and the system's message, the part of the
  // temporary's name that changes from run to run.
  EXPECT_EQ(message.substr(prefix.size() + 32), ": No such file or directory (os error 2)");
  // The store reported an error, yet the new value is readable: the change in memory is not rolled
  // back when the write fails.
  EXPECT_EQ(shown(*m, "k"), R"("v")");
}

TEST_F(Persistent, JsonFailedRenameRemovesItsTemporary) {
  const fs::path dir = fs::path(tmp_.path()) / "d";
  fs::create_directories(dir);
  const std::string path = (dir / "m.json").string();
  auto m = open(path, StorageFormat::Json);
  ASSERT_TRUE(run(m->store("k", Value(1))));
  EXPECT_EQ(file_text(path), "{\n  \"k\": 1\n}");
  // The file's place is taken by a directory that is not empty.
  fs::remove(path);
  // A file cannot be renamed over a directory, so the temporary is written successfully and only
  // the last step fails.
  fs::create_directories(dir / "m.json" / "inside");
  auto stored = run(m->store("k", Value(2)));
  ASSERT_FALSE(stored);
  const std::string message = stored.error().to_string();
  // rfind with position 0 looks only at the start of the message, so a result of 0 means it has
  // this prefix.
  EXPECT_EQ(message.rfind("memory error: failed to rename temp file " + (dir / ".m.json.tmp.").string(), 0), 0u)
      << message;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Only the directory is left in place, so the temporary was deleted after the failed rename.
  EXPECT_EQ(names, std::vector<std::string>{"m.json"});
  EXPECT_EQ(shown(*m, "k"), "2");
}

TEST_F(Persistent, SqliteKeepsJsonTextSortedKeysAndWal) {
  const std::string path = tmp_.file("m.db");
  auto m = open(path, StorageFormat::Sqlite);
  ASSERT_TRUE(run(m->store("b", Value(core::SharedBytes(std::string_view("hi"))))));
  ASSERT_TRUE(run(m->store("a", Value(std::nan("")))));
  ASSERT_TRUE(run(m->store("c", Value(core::ValueMap{}))));
  // A second store under the same key replaces the row, so `c` reads -5 and appears once among the
  // keys.
  ASSERT_TRUE(run(m->store("c", Value(std::int64_t{-5}))));
  EXPECT_EQ(shown(*m, "b"), R"("aGk=")");
  // No reopening is needed here: the row holds JSON text, so the bytes already come back as a
  // string.
  EXPECT_TRUE(run(m->retrieve("b")).value()->as_string());
  EXPECT_EQ(shown(*m, "a"), "null");
  EXPECT_EQ(shown(*m, "c"), "-5");
  EXPECT_EQ(shown(*m, "zz"), "none");
  EXPECT_EQ(run(m->keys()).value(), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(run(m->remove("a")));
  ASSERT_TRUE(run(m->remove("never")));
  EXPECT_EQ(run(m->keys()).value(), (std::vector<std::string>{"b", "c"}));
  // Another program's rows: text that is not JSON, and a number.
  auto other = common::sql::Connection::open_sqlite(path).value();
  // x'6869' is a blob, and a TEXT column does not convert blobs, so it stays one and reads as
  // absent. The other row is text but not JSON: the parser takes "n" for the start of null and
  // stops at the "o" in column 2.
  ASSERT_TRUE(other.exec("INSERT INTO kv_store VALUES ('bad', 'not json'), ('blob', x'6869')"));
  EXPECT_EQ(shown(*m, "bad"),
            "memory error: failed to deserialize value for key \"bad\": expected ident at line 1 column 2");
  EXPECT_EQ(shown(*m, "blob"), "none");
  auto mode = other.prepare("PRAGMA journal_mode").value();
  ASSERT_TRUE(mode.step().value());
  // WAL mode is recorded in the database file itself, so a second connection sees it without
  // setting it.
  EXPECT_EQ(mode.row().text(0), "wal");
  auto sql_text = other.prepare("SELECT sql FROM sqlite_master WHERE name = 'kv_store'").value();
  ASSERT_TRUE(sql_text.step().value());
  // SQLite keeps the column part of the statement as it was written, spaces included, so even a
  // change of indentation in the schema text fails here.
  EXPECT_EQ(sql_text.row().text(0),
            "CREATE TABLE kv_store (\n                    key TEXT PRIMARY KEY,\n"
            "                    value TEXT NOT NULL\n                )");
  ASSERT_TRUE(run(m->clear()));
  EXPECT_EQ(run(m->keys()).value(), std::vector<std::string>{});
  // SQLite creates a missing database file but not the directories above it.
  EXPECT_EQ(open_error(tmp_.file("no/such/dir/x.db"), StorageFormat::Sqlite),
            "memory error: failed to open SQLite memory at " + tmp_.file("no/such/dir/x.db") +
                ": unable to open database file");
}

TEST_F(Persistent, SqliteReadThatFailsIsAnErrorNotAbsence) {
  const std::string path = tmp_.file("dropped.db");
  auto m = open(path, StorageFormat::Sqlite);
  ASSERT_TRUE(run(m->store("k", Value("v"))));
  // This first read has to succeed, so that the statement has been used before the table goes
  // away.
  EXPECT_EQ(shown(*m, "k"), R"("v")");
  // The kept statement meets the changed schema when it steps.
  auto other = common::sql::Connection::open_sqlite(path).value();
  ASSERT_TRUE(other.exec("DROP TABLE kv_store"));
  // "none" here would tell the caller that the key was never stored, when in fact the read failed.
  const std::string got = shown(*m, "k");
  EXPECT_EQ(got, "memory error: failed to read key \"k\" from SQLite: no such table: kv_store");
}

// A child stores keys one by one, reporting each store that returned; it is
// killed mid-way. Every reported key is there after reopening.
TEST_F(Persistent, SqliteKeepsEveryStoreThatReturnedAcrossSigkill) {
  const std::string path = tmp_.file("crash.db");
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves only through _exit, so it never runs the parent's test framework code or
  // flushes its copied buffers. The exit codes tell the failures apart: 3 for open, 4 for store, 5
  // for the pipe.
  if (child == 0) {
    ::close(pipefd[0]);
    boost::asio::io_context io;
    // Opened after the fork, because a SQLite connection must not be carried across one.
    auto m = PersistentMemory::open(path, StorageFormat::Sqlite);
    if (!m) ::_exit(3);
    for (int i = 0; i < 10000; ++i) {
      const std::string key = "key-" + std::to_string(i);
      if (!common::async::run_blocking(io, (*m)->store(key, Value(std::int64_t{i})))) ::_exit(4);
      // A count, not an index: after key-0 is stored the child reports 1. It is sent only once the
      // store has returned, so the parent never hears of a key still being written.
      const std::uint32_t done = static_cast<std::uint32_t>(i + 1);
      // A pipe write this small is atomic, so the parent reads whole numbers.
      if (::write(pipefd[1], &done, sizeof done) != sizeof done) ::_exit(5);
    }
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::uint32_t acknowledged = 0;
  std::uint32_t next = 0;
  while (acknowledged < 300 && ::read(pipefd[0], &next, sizeof next) == sizeof next) acknowledged = next;
  ::kill(child, SIGKILL);
  while (::read(pipefd[0], &next, sizeof next) == sizeof next) acknowledged = next;
  ::close(pipefd[0]);
  // By now the parent has drained the reports left in the pipe. That loop ends because the killed
  // child and the parent's own earlier close leave no write end open. Waiting reaps the child.
  int status = 0;
  ::waitpid(child, &status, 0);
  // Fewer than 300 means the child stopped early by itself, so the kill tested nothing.
  ASSERT_GE(acknowledged, 300u);
  auto m = open(path, StorageFormat::Sqlite);
  const auto keys = run(m->keys()).value();
  // There may be more keys than reports, as the kill can fall between a store and its report.
  EXPECT_GE(keys.size(), acknowledged);
  for (std::uint32_t i = 0; i < acknowledged; ++i) {
    ASSERT_EQ(shown(*m, "key-" + std::to_string(i)), std::to_string(i));
  }
  // The system's own sqlite3 sees the journal mode and the JSON text.
  const std::string command = "sqlite3 '" + path +
                              "' \"PRAGMA journal_mode; SELECT typeof(value) || ':' || value FROM kv_store "
                              "WHERE key = 'key-7';\" 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  ::pclose(p);
  // The command merges stderr into the output, so a missing sqlite3 program shows up in this
  // comparison. The value 7 is stored as JSON text, hence the type text.
  EXPECT_EQ(out, "wal\ntext:7\n");
}

}  // namespace
}  // namespace quorvel::tamrix
