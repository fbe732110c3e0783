/*
 * Checks a run tracker that stores each run as a JSON file in one directory, looking both at the
 * records it returns and at the bytes on disk. Tests open a tracker over a temporary directory,
 * directly or behind the ExperimentTracker facade, and plant files by hand to play another writer.
 * The directory is what successive trackers share, so a reopened one has to recover its runs and
 * its numbering from the files. The later tests put many threads on one tracker and kill forked
 * children in the middle of a save, then compare the files with what they held before.
 */
#include "ml/engine/tracker/filesystem_tracker.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace quorvel::ml::engine {
namespace {

namespace fs = std::filesystem;

// An unreadable file gives an empty string, so the before-and-after comparisons mean something
// only because the file is known to exist when "before" is read.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Bypasses the tracker's own saving, and needs the parent directory to exist already.
void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// For tests where opening has to succeed; the refused open is tested through
// FilesystemTracker::open itself.
FilesystemTracker open_tracker(const fs::path& dir, FilesystemTrackerOptions options = {}) {
  auto t = FilesystemTracker::open(dir, std::move(options));
  EXPECT_TRUE(t) << (t ? "" : t.error().to_string());
  return std::move(t).value();
}

// Moves a freshly opened back end into the facade, which then owns it. Tests that use this go
// through ExperimentTracker's checks as well as the file back end.
ExperimentTracker facade(const fs::path& dir) {
  return ExperimentTracker(std::make_unique<FilesystemTracker>(open_tracker(dir)));
}

std::string error_of(const auto& result) { return result ? std::string("no error") : result.error().to_string(); }

// A record as a foreign writer would leave it.
std::string foreign_record(std::string_view run_id) {
  // The id is pasted in without JSON escaping, so it must not need any, and nothing ties it to the
  // file name it is saved under. End time, tags and artifacts are absent, so a reader has to
  // accept records without them.
  return R"({"run_id":")" + std::string(run_id) +
         R"(","name":"theirs","params":{},"metrics":{},"status":"COMPLETED","start_time_ms":5})";
}

// Keeps the stored order and does not sort, because the order of entries is part of what the tests
// check.
std::vector<std::uint64_t> steps_of(const std::vector<LocalMetricEntry>& entries) {
  std::vector<std::uint64_t> out;
  for (const LocalMetricEntry& e : entries) out.push_back(e.step);
  return out;
}

// Directory iteration has no fixed order, so the names are sorted before they are compared.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FilesystemTracker, NumberingContinuesAfterTheLargestRunFile) {
  // "run-+5" counts as 5, so the next id is run-6. 18446744073709551616 is 2^64, one past the
  // largest 64-bit value, so that file is ignored and doesn't wrap to 0.
  const struct {
    std::vector<std::string> files;
    std::string next;
  } cases[] = {
      {{}, "run-1"},
      {{"run-3.json", "run-7.json", "run-x.json"}, "run-8"},
      {{"run-+5.json", "run-2.json"}, "run-6"},
      // Not run files: too short, a sign too many, past 64 bits, no suffix.
      {{"run-.json", "run-++4.json", "run-18446744073709551616.json", "run-40"}, "run-1"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // The record inside names a different run, so the numbering must come from the file name. The
    // files are planted before the tracker opens, since that is when they are counted.
    for (const auto& f : c.files) write_text(dir.file(f), foreign_record("other"));
    FilesystemTracker t = open_tracker(dir.path());
    EXPECT_EQ(*t.start_run("r"), c.next);
  }
}

TEST(FilesystemTracker, OpeningCreatesTheDirectoryOrSaysWhyNot) {
  testing::TempDir dir;
  const fs::path nested = fs::path(dir.path()) / "a" / "b";
  FilesystemTracker t = open_tracker(nested);
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_EQ(t.directory(), nested);

  write_text(dir.file("plain"), "x");
  // "plain" is a regular file, so no directory can be made below it.
  const auto refused = FilesystemTracker::open(fs::path(dir.path()) / "plain" / "d");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string().rfind("I/O error: ", 0), 0u) << refused.error().to_string();
}

TEST(FilesystemTracker, ANewRunFileHoldsSevenMembers) {
  testing::TempDir dir;
  FilesystemTracker t = open_tracker(dir.path());
  ASSERT_EQ(*t.start_run("first"), "run-1");
  const std::string text = read_text(dir.file("run-1.json"));
  // The start time comes from the clock and can't be known in advance, so it is read back and put
  // into the expected text.
  const LocalRunRecord r = *t.get_run("run-1");
  // A missing end time is written as null, whereas the experiment name, tags and artifacts are
  // left out altogether while there are none.
  EXPECT_EQ(text,
            "{\n  \"run_id\": \"run-1\",\n  \"name\": \"first\",\n  \"params\": {},\n  \"metrics\": {},\n"
            "  \"status\": \"RUNNING\",\n  \"start_time_ms\": " +
                std::to_string(to_epoch_ms(r.start_time)) + ",\n  \"end_time_ms\": null\n}");
  ASSERT_EQ(*t.start_experiment_run("exp", "second"), "run-2");
  EXPECT_EQ(t.get_run("run-2")->experiment_name, "exp");
  // Nothing else is left in the directory: no temporary files.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"run-1.json", "run-2.json"}));
}

TEST(FilesystemTracker, ChangesPersistForTheNextTracker) {
  testing::TempDir dir;
  std::string id;
  LocalRunRecord before;
  {
    ExperimentTracker t = facade(dir.path());
    id = *t.start_run("r");
    ASSERT_TRUE(t.log_params(id, {{"alpha", ParamValue::real(0.5)}, {"depth", ParamValue::integer(3)}}));
    // Logging a parameter again replaces its value and may change its type, here from a real to
    // text.
    ASSERT_TRUE(t.log_params(id, {{"alpha", ParamValue::text("high")}}));
    ASSERT_TRUE(t.log_metric(id, "loss", 1.0));
    ASSERT_TRUE(t.log_metric(id, "loss", 0.9));
    // An explicit step doesn't move the automatic one. Automatic steps count the entries already
    // stored: the first two get 0 and 1, this one is given 10, and the next finds three entries
    // and gets 3, not 11.
    ASSERT_TRUE(t.log_metric_at(id, "loss", 0.5, 10));
    ASSERT_TRUE(t.log_metric(id, "loss", 0.4));
    ASSERT_TRUE(t.log_metrics(id, {{"b", 2.0}, {"a", 1.0}}));
    ASSERT_TRUE(t.set_tag(id, "k", "v1"));
    ASSERT_TRUE(t.set_tag(id, "k", "v2"));
    ASSERT_TRUE(t.end_run(id));
    // A run that has already ended can still be killed, and the later status is the one that
    // stays.
    ASSERT_TRUE(t.kill_run(id));
    before = *t.get_run(id);
  }
  ExperimentTracker again = facade(dir.path());
  const LocalRunRecord r = *again.get_run(id);
  EXPECT_EQ(r, before);
  EXPECT_EQ(steps_of(*again.get_metric_history(id, "loss")), (std::vector<std::uint64_t>{0, 1, 10, 3}));
  // Metrics logged in one batch share a single timestamp.
  EXPECT_EQ(r.metrics.at("a").at(0).timestamp, r.metrics.at("b").at(0).timestamp);
  EXPECT_EQ(r.params.at("alpha"), ParamValue::text("high"));
  EXPECT_EQ(r.tags.at("k"), "v2");
  EXPECT_EQ(r.status, RunStatus::Killed);
  EXPECT_TRUE(r.end_time);
  // A metric that was never logged has an empty history; only an unknown run is an error.
  EXPECT_TRUE(again.get_metric_history(id, "never")->empty());
  EXPECT_EQ(*again.start_run("next"), "run-2");
}

TEST(FilesystemTracker, RunIdsNamingNoFileOfTheDirectoryAreNotFound) {
  testing::TempDir outer;
  // The tracker's directory sits one level down, so that "../x" names a file the test controls and
  // can check afterwards.
  const fs::path dir = fs::path(outer.path()) / "runs";
  FilesystemTracker t = open_tracker(dir);
  fs::create_directories(fs::path(outer.path()) / "a");
  // A valid record is planted where "../x" leads, so a tracker that followed the path would
  // succeed and be noticed.
  write_text(fs::path(outer.path()) / "x.json", foreign_record("x"));
  write_text(fs::path(outer.path()) / "a" / "b.json", foreign_record("a/b"));
  // The explicit length 7 keeps the NUL and the "x" after it; cut at the NUL, the id would read
  // "run-1". "run-404" is well formed and simply has no file.
  const std::string ids[] = {"../x", "a/b", std::string("run-1\0x", 7), ".", "..", "run-404"};
  const std::uint8_t byte = 7;
  for (const std::string& id : ids) {
    // A malformed id gets the same message as an absent run, from reading and changing calls
    // alike.
    const std::string expected = "invalid input: run '" + id + "' not found";
    EXPECT_EQ(error_of(t.get_run(id)), expected);
    EXPECT_EQ(error_of(t.get_metric_history(id, "m")), expected);
    EXPECT_EQ(error_of(t.log_metric(id, "m", 1.0)), expected);
    EXPECT_EQ(error_of(t.log_artifact(id, "f", {&byte, 1})), expected);
    EXPECT_EQ(error_of(t.end_run(id)), expected);
  }
  EXPECT_EQ(read_text(fs::path(outer.path()) / "x.json"), foreign_record("x"));
  // The refused log_artifact calls must not leave an artifact folder behind either.
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(FilesystemTracker, FilesThatAreNotRecordsSayWhy) {
  testing::TempDir dir;
  FilesystemTracker t = open_tracker(dir.path());
  write_text(dir.file("run-3.json"), "{}");
  EXPECT_EQ(error_of(t.get_run("run-3")),
            "invalid input: failed to deserialize run 'run-3': missing field `run_id` at line 1 column 2");
  write_text(dir.file("run-4.json"),
             R"({"run_id":"run-4","name":"n","params":{},"status":"RUNNING","start_time_ms":1})");
  // A change reads the stored record first, so a broken file stops log_metric with the same kind
  // of message as get_run.
  EXPECT_NE(error_of(t.log_metric("run-4", "m", 1)).find("missing field `metrics` at line 1"), std::string::npos);
  // Bytes that aren't UTF-8 are reported as a run not found, not as a parse error; the directory
  // named like a run file below is treated the same way.
  write_text(dir.file("run-5.json"), "{\"run_id\":\"\xff\"}");  // not UTF-8
  EXPECT_EQ(error_of(t.get_run("run-5")), "invalid input: run 'run-5' not found");
  fs::create_directory(dir.file("run-6.json"));
  EXPECT_EQ(error_of(t.get_run("run-6")), "invalid input: run 'run-6' not found");
}

TEST(FilesystemTracker, ARefusedChangeLeavesTheFileAsItWas) {
  testing::TempDir dir;
  FilesystemTracker t = open_tracker(dir.path());
  const std::string id = *t.start_run("r");
  ASSERT_TRUE(t.log_metric(id, "loss", 0.5));
  const std::string before = read_text(dir.file("run-1.json"));
  // The back end's log_metrics takes any float; the file has no form for NaN.
  const auto refused = t.log_metrics(id, {{"a", 1.0}, {"b", std::nan("")}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string().rfind("invalid input: failed to serialize run: ", 0), 0u)
      << refused.error().to_string();
  EXPECT_EQ(read_text(dir.file("run-1.json")), before);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"run-1.json"}));
}

TEST(FilesystemTracker, ARecordNamingAnotherRunIsSavedUnderItsOwnId) {
  testing::TempDir outer;
  const fs::path dir = fs::path(outer.path()) / "runs";
  FilesystemTracker t = open_tracker(dir);
  write_text(dir / "run-1.json", foreign_record("run-9"));
  // The tracker reads run-1.json, but the record inside says run-9, so the result goes to a new
  // run-9.json and the file it was read from stays untouched.
  ASSERT_TRUE(t.set_tag("run-1", "k", "v"));
  EXPECT_EQ(read_text(dir / "run-1.json"), foreign_record("run-9"));
  EXPECT_EQ(t.get_run("run-9")->tags.at("k"), "v");
  // An id read from a file obeys the caller's rule: nothing lands outside.
  write_text(dir / "run-2.json", foreign_record("../escaped"));
  // The message names the id found in the file, not the one the caller passed.
  EXPECT_EQ(error_of(t.set_tag("run-2", "k", "v")), "invalid input: run '../escaped' not found");
  EXPECT_FALSE(fs::exists(fs::path(outer.path()) / "escaped.json"));
}

TEST(FilesystemTracker, ArtifactsStayInsideTheirFolder) {
  testing::TempDir outer;
  const fs::path dir = fs::path(outer.path()) / "runs";
  ExperimentTracker t = facade(dir);
  const std::string id = *t.start_run("r");
  const std::vector<std::uint8_t> data = {1, 2, 3};
  // The folder sits beside the run file and takes its name from the run id.
  const fs::path folder = dir / (id + "_artifacts");

  ASSERT_TRUE(t.log_artifact(id, "model.bin", data));
  EXPECT_EQ(read_text(folder / "model.bin"), std::string("\1\2\3"));
  // Logging the same name again replaces the bytes but adds a second entry to the record, so the
  // record is a history and not a list of distinct files.
  ASSERT_TRUE(t.log_artifact(id, "model.bin", std::vector<std::uint8_t>{9}));
  EXPECT_EQ(read_text(folder / "model.bin"), std::string("\x09"));

  // A missing sub-folder is not made: an I/O error, nothing recorded.
  EXPECT_EQ(error_of(t.log_artifact(id, "sub/w.bin", data)).rfind("I/O error: ", 0), 0u);
  fs::create_directory(folder / "sub");
  ASSERT_TRUE(t.log_artifact(id, "sub/w.bin", data));

  // Through a link out of the folder: refused, nothing written outside.
  fs::create_directory(fs::path(outer.path()) / "elsewhere");
  fs::create_directory_symlink(fs::path(outer.path()) / "elsewhere", folder / "link");
  EXPECT_EQ(error_of(t.log_artifact(id, "link/x", data)),
            "invalid input: artifact path 'link/x' escapes artifact directory");
  EXPECT_TRUE(fs::is_empty(fs::path(outer.path()) / "elsewhere"));
  // "." resolves to the artifact folder itself, which is no place for a file and is refused like a
  // path that leaves it.
  EXPECT_EQ(error_of(t.log_artifact(id, ".", data)), "invalid input: artifact path '.' escapes artifact directory");

  const LocalRunRecord r = *t.get_run(id);
  // Of the six calls three succeeded: model.bin with 3 bytes, model.bin again with 1, and
  // sub/w.bin. The refused ones left no entry.
  ASSERT_EQ(r.artifacts.size(), 3u);
  EXPECT_EQ(r.artifacts[0].name, "model.bin");
  EXPECT_EQ(r.artifacts[0].size_bytes, 3u);
  EXPECT_EQ(r.artifacts[1].size_bytes, 1u);
  EXPECT_EQ(r.artifacts[2].name, "sub/w.bin");
}

TEST(FilesystemTracker, ListingReadsWhatLoadsNewestFirst) {
  testing::TempDir outer;
  const fs::path dir = fs::path(outer.path()) / "runs";
  FilesystemTracker t = open_tracker(dir);
  // Starts one second after the epoch, so it is sure to sort behind a run started now.
  const std::string old_run = R"({"run_id":"run-1","name":"old","params":{},"metrics":{},"status":"RUNNING",)"
                              R"("start_time_ms":1000})";
  write_text(dir / "run-1.json", old_run);
  write_text(dir / "run-2.json", "not json");
  write_text(dir / "notes.txt", "x");
  const std::string newer = *t.start_run("new");
  const std::uint8_t byte = 1;
  // Creates an artifact folder next to the run files, one more thing the listing has to pass over.
  ASSERT_TRUE(t.log_artifact(newer, "a", {&byte, 1}));
  const auto runs = *t.list_runs();
  // The unparsable run-2.json is skipped without failing the whole listing; asking for that run by
  // id would report an error instead.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].run_id, newer);
  EXPECT_EQ(runs[1].name, "old");

  fs::remove_all(dir);
  // A directory that has vanished lists as empty and is not an error.
  EXPECT_TRUE(t.list_runs()->empty());
}

TEST(FilesystemTracker, ConcurrentStartsNeverReplaceAnotherWritersFile) {
  testing::TempDir dir;
  FilesystemTracker t = open_tracker(dir.path());
  // Made after the tracker counted the files, as another process would.
  const fs::path foreign = dir.file("run-9.json");
  write_text(foreign, foreign_record("run-9"));
  // 16 x 100 = 1600 starts carry the numbering well past 9, so one of them has to meet the foreign
  // file and step over it.
  constexpr int kThreads = 16, kRuns = 100;
  // One list per thread, so the threads add to their own without a lock. A failed start adds
  // nothing and shows up as a shortfall in the count below.
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < kRuns; ++k) {
        auto id = t.start_run("r");
        if (id) ids[i].push_back(*id);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> distinct;
  for (const auto& list : ids) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), std::size_t{kThreads * kRuns});
  EXPECT_FALSE(distinct.contains("run-9"));
  EXPECT_EQ(read_text(foreign), foreign_record("run-9"));
  // The 1600 new runs plus the foreign file, and no temporaries.
  EXPECT_EQ(names_in(dir.path()).size(), std::size_t{kThreads * kRuns + 1});
  for (const std::string& id : distinct) ASSERT_EQ(t.get_run(id)->run_id, id);
}

TEST(FilesystemTracker, ConcurrentLogsToOneRunLoseNothing) {
  testing::TempDir dir;
  FilesystemTracker t = open_tracker(dir.path());
  const std::string id = *t.start_run("r");
  constexpr int kThreads = 8, kLogs = 100;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      // Each call has to read the record, append to it and save it as one unit. If two calls
      // overlapped, one entry would be lost and a step would be used twice.
      for (int k = 0; k < kLogs; ++k) ASSERT_TRUE(t.log_metric(id, "loss", 0.5));
    });
  }
  for (auto& th : threads) th.join();
  // The automatic step is the number of entries already there, so 8 x 100 logs give exactly 0 to
  // 799 in stored order, whichever thread came first.
  std::vector<std::uint64_t> expected(kThreads * kLogs);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
  EXPECT_EQ(steps_of(*t.get_metric_history(id, "loss")), expected);
}

// A save killed once its temporary file is whole, before the rename: every
// run file still parses and holds what it held before.
TEST(FilesystemTracker, ASaveKilledBeforeItsRenameLeavesTheOldFileWhole) {
  testing::TempDir dir;
  FilesystemTracker t = open_tracker(dir.path());
  const std::string id = *t.start_run("r");
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(t.log_metric(id, "loss", 1.0 / (i + 1)));
  const std::string before = read_text(dir.file(id + ".json"));

  // Covers both kinds of save: false rewrites an existing run file, true creates a new one.
  for (const bool starting : {false, true}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FilesystemTrackerOptions options;
      // Stops the child with no chance to clean up, so its temporary stays in the directory and
      // has to be passed over below.
      options.before_rename = [](const fs::path&) { ::raise(SIGKILL); };
      auto killed = FilesystemTracker::open(dir.path(), std::move(options));
      if (killed && starting) (void)killed->start_run("never");
      if (killed && !starting) (void)killed->log_metric(id, "loss", 0.0);
      ::_exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Naming the signal rules out a child that crashed for some other reason before it reached the
    // rename.
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
  }
  EXPECT_EQ(read_text(dir.file(id + ".json")), before);
  std::size_t run_files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (!name.ends_with(".json")) continue;  // the killed saves' temporaries
    ++run_files;
    const auto r = decode_run_record(name, read_text(e.path()));
    EXPECT_TRUE(r) << name << ": " << error_of(r);
  }
  // The run "never" got no file of its own, because its temporary was never renamed.
  EXPECT_EQ(run_files, 1u);
  // Read through the parent's tracker, which stayed open the whole time: still 50 entries, without
  // the killed child's 51st.
  EXPECT_EQ(t.get_metric_history(id, "loss")->size(), 50u);
}

}  // namespace
}  // namespace quorvel::ml::engine
