/*
 * Runs the in-memory and the file store through the same save, load, list and remove steps, then
 * pins what only files have: layout, file names, skipped entries and error texts with their system
 * codes. The fixture drives the stores' awaitables to completion on its own io_context, so the
 * tests read as plain sequential steps. gtest builds a new fixture object for each test, which
 * gives each one its own temporary directory.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "support/temp_dir.hpp"
#include "tamrix/checkpoint/checkpoint_storage.hpp"

namespace quorvel::tamrix {
namespace {

namespace fs = std::filesystem;

class Storages : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // An awaitable is move-only and can be awaited once, so it is handed over and not kept.
    return common::async::run_blocking(io_, std::move(task));
  }
  // Folds success into "ok", so one comparison checks both that a call failed and how.
  template <class T>
  std::string error_of(boost::asio::awaitable<Result<T, AgentError>> task) {
    auto got = run(std::move(task));
    return got ? std::string("ok") : got.error().to_string();
  }
  static AgentCheckpoint checkpoint(std::string id, std::string agent) {
    AgentCheckpoint c = AgentCheckpoint::create(std::move(agent), "m");
    // Replaces the generated id with a fixed one, so file names and error texts can be written out
    // in the tests.
    c.checkpoint_id = std::move(id);
    return c;
  }
  static std::vector<std::string> ids(const std::vector<AgentCheckpoint>& list) {
    std::vector<std::string> out;
    for (const AgentCheckpoint& c : list) out.push_back(c.checkpoint_id);
    // Sorted because directory order is unspecified; the tests check which checkpoints are listed,
    // not their order.
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    // Dot files are included, so a leftover temporary would show up in the result.
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The stream is a temporary, so the file is flushed and closed before the next statement reads
  // the directory.
  static void put(const fs::path& path, std::string_view text) { std::ofstream(path) << text; }

  boost::asio::io_context io_;
  testing::TempDir tmp_;
};

TEST_F(Storages, BothBackEndsKeepListAndForgetAlike) {
  InMemoryCheckpointStorage memory;
  // Neither directory level exists yet, so the first save has to create both.
  FileCheckpointStorage files(fs::path(tmp_.path()) / "nested" / "dir");
  // Going through the base pointer gives both stores exactly the same calls.
  for (CheckpointStorage* s : std::vector<CheckpointStorage*>{&memory, &files}) {
    SCOPED_TRACE(s == &memory ? "memory" : "file");
    AgentCheckpoint first = checkpoint("c1", "agent");
    first.model = "old";
    EXPECT_EQ(run(s->save(first)).value(), "c1");
    // Saving under an id already in use replaces the earlier record: the load below must give the
    // one whose model is "new".
    AgentCheckpoint second = checkpoint("c1", "agent");
    second.model = "new";
    run(s->save(second)).value();
    run(s->save(checkpoint("c2", "agent"))).value();
    // "Agent" and "agent2" differ from "agent" only by case and by a suffix, so the listing below
    // shows that names must match exactly.
    run(s->save(checkpoint("c3", "Agent"))).value();
    run(s->save(checkpoint("c4", "agent2"))).value();
    EXPECT_EQ(run(s->load("c1")).value(), second);
    EXPECT_EQ(ids(run(s->list("agent")).value()), (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(ids(run(s->list("nobody")).value()), std::vector<std::string>{});
    EXPECT_EQ(error_of(s->remove("c2")), "ok");
    EXPECT_EQ(ids(run(s->list("agent")).value()), std::vector<std::string>{"c1"});
  }
  EXPECT_EQ(error_of(memory.load("zz")), "memory error: checkpoint not found: zz");
  // Here the stores differ: removing an unknown id succeeds in memory but is an error for files.
  EXPECT_EQ(error_of(memory.remove("zz")), "ok");
  EXPECT_EQ(error_of(files.load("zz")),
            "memory error: read checkpoint zz: No such file or directory (os error 2)");
  EXPECT_EQ(error_of(files.remove("zz")), "memory error: delete checkpoint: No such file or directory (os error 2)");
  // No temporary outlives a successful save.
  EXPECT_EQ(entries(files.directory()), (std::vector<std::string>{"c1.json", "c3.json", "c4.json"}));
}

TEST_F(Storages, FileLayoutIsTheIndentedCheckpoint) {
  FileCheckpointStorage files(tmp_.path());
  AgentCheckpoint c = checkpoint("c1", "a");
  // Fixed so that the whole file can be compared with a literal text.
  c.created_at = "t";
  run(files.save(c)).value();
  std::ifstream in(tmp_.file("c1.json"));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "{\n  \"checkpoint_id\": \"c1\",\n  \"agent_name\": \"a\",\n  \"model\": \"m\",\n"
            "  \"conversation\": [],\n  \"memory_snapshot\": null,\n  \"tool_state\": null,\n"
            "  \"created_at\": \"t\",\n  \"metadata\": {},\n  \"parent_checkpoint_id\": null,\n"
            "  \"pending_actions\": [],\n  \"completed_actions\": [],\n  \"workflow_state\": null\n}");
  // A file renamed by hand still lists and loads under its new name.
  fs::rename(tmp_.file("c1.json"), tmp_.file("other.json"));
  // Loading goes by the file name alone; the id inside the file stays "c1" and is not checked
  // against it.
  EXPECT_EQ(run(files.load("other")).value().checkpoint_id, "c1");
  EXPECT_EQ(ids(run(files.list("a")).value()), std::vector<std::string>{"c1"});
}

TEST_F(Storages, FileListingSkipsWhatIsNoCheckpoint) {
  const fs::path dir = fs::path(tmp_.path()) / "cp";
  FileCheckpointStorage files(dir);
  // Constructing the store creates nothing on disk, so listing before the first save fails instead
  // of giving an empty list.
  EXPECT_EQ(error_of(files.list("a")), "memory error: read dir: No such file or directory (os error 2)");
  run(files.save(checkpoint("good", "a"))).value();
  put(dir / "notes.txt", "hello");
  // Has the shape of a save's temporary file; its content would not parse.
  put(dir / ".good.json.tmp.0123456789abcdef0123456789abcdef", "{");
  put(dir / "broken.json", "{not json");
  // Valid JSON but too short for a checkpoint, so it is passed over like text that does not parse
  // at all.
  put(dir / "sub.json", "[1, 2, 3]");
  put(dir / ".json", "{");
  put(dir / "upper.JSON", "{");
  EXPECT_EQ(ids(run(files.list("a")).value()), std::vector<std::string>{"good"});
  // The file that the listing skipped in silence gives its parse error when it is loaded by name.
  EXPECT_EQ(error_of(files.load("broken")), "serialization error: key must be a string at line 1 column 2");
  fs::create_directory(dir / "x.json");
  // A file that cannot be parsed is skipped, but an entry that cannot be read at all ends the
  // listing with an error.
  EXPECT_EQ(error_of(files.list("a")), "memory error: read file: Is a directory (os error 21)");
}

TEST_F(Storages, FileIdsMustNameOneFileInTheDirectory) {
  const fs::path dir = fs::path(tmp_.path()) / "cp";
  FileCheckpointStorage files(dir);
  struct Case {
    std::string id;
    const char* error;
  };
  // The last id needs its explicit length, since a plain literal would be cut at the zero byte and
  // become the valid id "a".
  const Case cases[] = {
      {"", R"(memory error: invalid checkpoint id: "")"},
      {".", R"(memory error: invalid checkpoint id: ".")"},
      {"..", R"(memory error: invalid checkpoint id: "..")"},
      {"a/b", R"(memory error: invalid checkpoint id: "a/b")"},
      {"../x", R"(memory error: invalid checkpoint id: "../x")"},
      {std::string("a\0b", 3), R"(memory error: invalid checkpoint id: "a\0b")"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(error_of(files.save(checkpoint(k.id, "a"))), k.error);
    EXPECT_EQ(error_of(files.load(k.id)), k.error);
    EXPECT_EQ(error_of(files.remove(k.id)), k.error);
  }
  // The ids are refused before anything touches the disk, as even the failed saves did not create
  // the directory.
  EXPECT_FALSE(fs::exists(dir));
  // Had "../x" been followed, its file would have landed here, one level above the store's
  // directory.
  EXPECT_EQ(entries(tmp_.path()), std::vector<std::string>{});
}

TEST_F(Storages, FileSaveReportsTheFailingStep) {
  // The directory's place is taken by a file.
  put(tmp_.file("plain"), "x");
  FileCheckpointStorage blocked(tmp_.file("plain"));
  EXPECT_EQ(error_of(blocked.save(checkpoint("c", "a"))), "memory error: create dir: Not a directory (os error 20)");
  // The final name is a directory: the rename fails and its temporary goes.
  const fs::path dir = fs::path(tmp_.path()) / "cp";
  // The child makes c.json a directory with content, so the rename cannot replace it.
  fs::create_directories(dir / "c.json" / "inside");
  FileCheckpointStorage files(dir);
  EXPECT_EQ(error_of(files.save(checkpoint("c", "a"))), "memory error: rename temp to final: Is a directory (os error 21)");
  // Only the blocking directory is left, so the temporary was removed after the failed rename.
  EXPECT_EQ(entries(dir), std::vector<std::string>{"c.json"});
}

}  // namespace
}  // namespace quorvel::tamrix
