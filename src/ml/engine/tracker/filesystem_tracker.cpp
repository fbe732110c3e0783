/*
 * Runs live as JSON files, and each change to one is a full cycle: lock the run's mutex, read and
 * decode the file, edit the record through run_changes, encode it and replace the file. The
 * logging, tagging and closing methods are thin callers of update_run, which owns that cycle. New
 * runs take another path: create_run draws a number from the shared counter and publishes a file
 * only if none has that name. Reads take no lock, because a save swaps the whole file in by
 * rename.
 */
#include "ml/engine/tracker/filesystem_tracker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "common/utf8.hpp"
#include "ml/core/durable_file.hpp"
#include "ml/engine/tracker/run_changes.hpp"

namespace quorvel::ml::engine {

namespace fs = std::filesystem;

struct FilesystemTracker::State {
  fs::path dir;
  FilesystemTrackerOptions options;
  std::mutex counter_mutex;
  std::uint64_t counter = 0;
  // A run's load-change-save cycles hold the mutex its id hashes to: one per
  // run as far as the tracker can tell, in bounded memory whatever ids
  // callers pass.
  std::array<std::mutex, 64> run_mutexes;

  // Two ids may hash to the same of the 64 mutexes; their changes then wait for each other but
  // stay correct. No operation holds two run mutexes at once, so such a clash cannot deadlock.
  // Code that needs two runs together would have to handle both ids mapping to one mutex.
  std::mutex& mutex_of(std::string_view run_id) {
    return run_mutexes[std::hash<std::string_view>{}(run_id) % run_mutexes.size()];
  }
};

namespace {

using State = FilesystemTracker::State;

// True when `run_id` + ".json" is one file name inside the directory, so a
// caller's id can never reach a file elsewhere.
bool names_run_file(std::string_view run_id) noexcept {
  // A '/' would add path components, and system calls end a path at the first NUL, so an id
  // holding either could name another file than the one meant.
  return run_id != "." && run_id != ".." && run_id.find('/') == std::string_view::npos &&
         run_id.find('\0') == std::string_view::npos;
}

fs::path run_file(const State& s, std::string_view run_id) { return s.dir / (std::string(run_id) + ".json"); }

Result<LocalRunRecord, MlError> load_run(const State& s, std::string_view run_id) {
  if (!names_run_file(run_id)) return Err(run_changes::run_not_found(run_id));
  // A missing file, an unreadable one and one that is not UTF-8 all give the same not-found error;
  // only text that reaches the decoder can give a more precise one.
  const Result<std::string, MlError> text = read_whole_file(run_file(s, run_id));
  if (!text || !common::is_valid_utf8(*text)) return Err(run_changes::run_not_found(run_id));
  return decode_run_record(run_id, *text);
}

// The file is named after the record's own id, which a file read back may
// have changed; it is held to the same rule as a caller's.
Result<void, MlError> save_run(const State& s, const LocalRunRecord& record) {
  // Encoding comes before anything touches the disk, so a record that cannot be encoded leaves the
  // previous file as it was.
  QV_TRY_ASSIGN(const std::string text, encode_run_record(record));
  if (!names_run_file(record.run_id)) return Err(run_changes::run_not_found(record.run_id));
  DurableWriteOptions options;
  options.before_rename = s.options.before_rename;
  QV_TRY(write_file_durably(run_file(s, record.run_id), text, options));
  return {};
}

// Load, change, save under the run's mutex. `change` may refuse; the file
// is then left as it was.
template <class Change>
Result<void, MlError> update_run(State& s, std::string_view run_id, Change&& change) {
  // The lock covers the read as well as the write. If two threads could both load before either
  // saved, the second save would drop the first one's change. The before_rename hook also runs
  // under this mutex, so it must not change a run through the same tracker.
  std::lock_guard lock(s.mutex_of(run_id));
  QV_TRY_ASSIGN(LocalRunRecord record, load_run(s, run_id));
  QV_TRY(change(record));
  return save_run(s, record);
}

Result<std::string, MlError> create_run(State& s, std::string_view name, std::optional<std::string> experiment) {
  // A clash means another process or tracker made the file: its number is
  // skipped, the file left as it was.
  for (;;) {
    // With the counter at 4 and run-5.json already made by another process, the first pass draws
    // 5, finds the name taken and loops; the second draws 6. Numbers skipped this way, or lost to
    // a failed write, are not given out again by this tracker.
    std::uint64_t number = 0;
    {
      // Held only for the increment, so a slow disk write does not keep other threads from
      // starting runs.
      std::lock_guard lock(s.counter_mutex);
      number = ++s.counter;
    }
    // The experiment is copied, not moved, since a clash sends the loop round again and the next
    // record needs it too.
    LocalRunRecord record = new_run_record("run-" + std::to_string(number), std::string(name), experiment);
    QV_TRY_ASSIGN(const std::string text, encode_run_record(record));
    DurableWriteOptions options;
    options.keep_existing = true;
    options.before_rename = s.options.before_rename;
    QV_TRY_ASSIGN(const bool made, write_file_durably(run_file(s, record.run_id), text, options));
    if (made) return std::move(record.run_id);
  }
}

Result<void, MlError> close_run(State& s, std::string_view run_id, RunStatus status) {
  return update_run(s, run_id, [&](LocalRunRecord& r) -> Result<void, MlError> {
    run_changes::close(r, status, std::chrono::system_clock::now());
    return {};
  });
}

// Called inside the change callbacks, so the time is taken once the run's mutex is held, not when
// the caller began to wait for it.
WallTime now() { return std::chrono::system_clock::now(); }

// True when `inner` has more components than `outer` and begins with all
// of them.
bool strictly_inside(const fs::path& inner, const fs::path& outer) {
  // Compares whole components, not text, so "/d/run-1_artifacts2/x" is not inside
  // "/d/run-1_artifacts". Equal paths give false because nothing is left of inner at the end. Both
  // paths must already be resolved, as a ".." would be compared like an ordinary name.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return i != inner.end();
}

}  // namespace

Result<FilesystemTracker, MlError> FilesystemTracker::open(const fs::path& dir, FilesystemTrackerOptions options) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err(MlError::io(ec));
  auto state = std::make_shared<State>();
  state->dir = dir;
  state->options = std::move(options);
  // A listing error only ends the scan and is not reported. The counter may then start too low,
  // which costs create_run extra passes over taken numbers but overwrites no run.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    // 10 is the length of the shortest useful name: "run-" (4), one digit and ".json" (5). For
    // "run-12.json" the last 5 characters are cut and run_number gives 12; other names give 0 and
    // leave the maximum alone.
    if (!common::is_valid_utf8(file) || file.size() < 10 || !file.ends_with(".json")) continue;
    state->counter = std::max(state->counter, run_number(std::string_view(file).substr(0, file.size() - 5)));
  }
  return FilesystemTracker(std::move(state));
}

const fs::path& FilesystemTracker::directory() const noexcept { return state_->dir; }

Result<std::string, MlError> FilesystemTracker::start_run(std::string_view name) {
  return create_run(*state_, name, std::nullopt);
}

Result<std::string, MlError> FilesystemTracker::start_experiment_run(std::string_view experiment,
                                                                     std::string_view name) {
  return create_run(*state_, name, std::string(experiment));
}

Result<void, MlError> FilesystemTracker::log_params(std::string_view run_id, const ParamMap& params) {
  return update_run(*state_, run_id, [&](LocalRunRecord& r) -> Result<void, MlError> {
    run_changes::log_params(r, params);
    return {};
  });
}

Result<void, MlError> FilesystemTracker::log_metric(std::string_view run_id, std::string_view key, double value) {
  return update_run(*state_, run_id, [&](LocalRunRecord& r) -> Result<void, MlError> {
    run_changes::log_metric(r, key, value, std::nullopt, now());
    return {};
  });
}

Result<void, MlError> FilesystemTracker::log_metric_at(std::string_view run_id, std::string_view key, double value,
                                                       std::uint64_t step) {
  return update_run(*state_, run_id, [&](LocalRunRecord& r) -> Result<void, MlError> {
    run_changes::log_metric(r, key, value, step, now());
    return {};
  });
}

Result<void, MlError> FilesystemTracker::log_metrics(std::string_view run_id, const MetricMap& metrics) {
  return update_run(*state_, run_id, [&](LocalRunRecord& r) -> Result<void, MlError> {
    run_changes::log_metrics(r, metrics, now());
    return {};
  });
}

Result<void, MlError> FilesystemTracker::log_artifact(std::string_view run_id, std::string_view name,
                                                      std::span<const std::uint8_t> data) {
  State& s = *state_;
  // The run is loaded before the callback starts, so an unknown run id creates no artifact folder.
  return update_run(s, run_id, [&](LocalRunRecord& r) -> Result<void, MlError> {
    const fs::path folder = s.dir / (std::string(run_id) + "_artifacts");
    std::error_code ec;
    // The folder must exist before the check below, since canonical fails on a path that does not.
    fs::create_directories(folder, ec);
    if (ec) return Err(MlError::io(ec));
    // Links are followed as far as the path exists, so a link inside the
    // folder cannot carry the write out of it.
    const fs::path canonical_folder = fs::canonical(folder, ec);
    // If canonical failed, ec stays set and the target stays empty, so a path that cannot be
    // resolved is refused like one that escapes. An absolute name replaces the folder when joined
    // and is refused, as is ".", which resolves to the folder itself.
    const fs::path target = ec ? fs::path() : fs::weakly_canonical(folder / fs::path(std::string(name)), ec);
    if (ec || !strictly_inside(target, canonical_folder)) {
      return Err(MlError::invalid_input("artifact path '" + std::string(name) + "' escapes artifact directory"));
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    // The bytes go first, so a failed write returns before the record names the artifact. With
    // default options an artifact of the same name is replaced, and the before_rename hook does
    // not run for it.
    QV_TRY(write_file_durably(target, bytes));
    run_changes::add_artifact(r, name, data.size(), now());
    return {};
  });
}

Result<void, MlError> FilesystemTracker::set_tag(std::string_view run_id, std::string_view key,
                                                 std::string_view value) {
  return update_run(*state_, run_id, [&](LocalRunRecord& r) -> Result<void, MlError> {
    run_changes::set_tag(r, key, value);
    return {};
  });
}

Result<std::vector<LocalMetricEntry>, MlError> FilesystemTracker::get_metric_history(std::string_view run_id,
                                                                                     std::string_view key) {
  QV_TRY_ASSIGN(const LocalRunRecord record, load_run(*state_, run_id));
  return run_changes::metric_history(record, key);
}

Result<void, MlError> FilesystemTracker::end_run(std::string_view run_id) {
  return close_run(*state_, run_id, RunStatus::Completed);
}

Result<void, MlError> FilesystemTracker::fail_run(std::string_view run_id) {
  return close_run(*state_, run_id, RunStatus::Failed);
}

Result<void, MlError> FilesystemTracker::kill_run(std::string_view run_id) {
  return close_run(*state_, run_id, RunStatus::Killed);
}

Result<LocalRunRecord, MlError> FilesystemTracker::get_run(std::string_view run_id) {
  return load_run(*state_, run_id);
}

Result<std::vector<LocalRunRecord>, MlError> FilesystemTracker::list_runs() {
  std::vector<LocalRunRecord> runs;
  std::error_code ec;
  for (fs::directory_iterator it(state_->dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (!common::is_valid_utf8(file) || !file.ends_with(".json")) continue;
    // Runs are loaded one by one without a lock, so the list is not a snapshot of a single moment:
    // a run changed meanwhile shows either its old or its new state.
    if (auto record = load_run(*state_, std::string_view(file).substr(0, file.size() - 5))) {
      runs.push_back(std::move(record).value());
    }
  }
  // Unlike the in-memory order, equal starts keep the listing's order.
  std::stable_sort(runs.begin(), runs.end(),
                   [](const LocalRunRecord& a, const LocalRunRecord& b) { return a.start_time > b.start_time; });
  return runs;
}

}  // namespace quorvel::ml::engine
