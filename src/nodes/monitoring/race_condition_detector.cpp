/*
 * Reduces a trace to its usable events, groups them by resource and compares the events of each
 * group pairwise. In lock-based mode the grouping pass also replays lock and unlock events, so
 * each access is stored with the lock state its thread had at that point. The pair loop then needs
 * only the stored flags, and the number of races and usable events gives the confidence. Order
 * means position in the trace: timestamps are copied to the output but never compared.
 */
#include "nodes/monitoring/race_condition_detector.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "nodes/monitoring/monitoring_frame.hpp"

namespace quorvel::nodes::monitoring {

namespace {

using core::Array;
using core::NodeError;
using core::ParamType;
using core::SharedText;
using core::Value;
using core::ValueMap;

MonitorTypeSpec spec() {
  return {
      "RaceConditionDetectorNode",
      kMonitoringCategory,
      "Detect concurrent access race conditions in execution traces",
      {"monitoring", "race-condition", "concurrency"},
      {
          {"execution_trace", ParamType::array(ParamType::Kind::Object),
           "List of {thread_id, operation, resource, timestamp} events", true},
          {"analysis_type", ParamType::Kind::String, "Analysis method: happens_before (default), lock_based"},
      },
      {
          {"races_detected", ParamType::Kind::Boolean, "Whether any race conditions were detected"},
          {"race_conditions", ParamType::array(ParamType::Kind::Object), "Detected race conditions"},
          {"confidence_score", ParamType::Kind::Float, "Confidence score (0.0 to 1.0)"},
      },
  };
}

// `thread` and `resource` are held as SharedText because they go into the reported races.
// `operation` is only compared, so it stays a view into the input trace, which must outlive the
// record.
struct Access {
  SharedText thread;
  std::string_view operation;
  SharedText resource;
  std::int64_t timestamp = 0;
};

struct GroupedAccess {
  // Points into the vector returned by read_trace, which must not grow or move while groups exist.
  // detect_races keeps it const for that reason.
  const Access* access;
  bool write;
  bool locked;  // lock-based mode: the thread held some lock at the time
};

// The match is exact, so "Write" or "delete" counts as a read. So do "lock" and "unlock" when the
// default mode groups them.
bool is_write(std::string_view operation) noexcept { return operation == "write" || operation == "modify"; }

std::vector<Access> read_trace(const Array& trace) {
  std::vector<Access> out;
  out.reserve(trace.size());
  for (const Value& element : trace) {
    const ValueMap* e = element.as_object();
    if (e == nullptr) continue;
    const SharedText* thread = string_input(*e, "thread_id");
    const SharedText* operation = string_input(*e, "operation");
    const SharedText* resource = string_input(*e, "resource");
    const std::int64_t* timestamp = integer_input(*e, "timestamp");
    // One unusable field drops the whole event, for example a timestamp given as a float. Dropped
    // events also don't count towards the confidence score.
    if (thread == nullptr || operation == nullptr || resource == nullptr || timestamp == nullptr) continue;
    out.push_back(Access{*thread, operation->view(), *resource, *timestamp});
  }
  return out;
}

}  // namespace

double race_confidence(std::uint64_t events, std::uint64_t races) noexcept {
  if (events == 0) return 0.0;
  const double n = static_cast<double>(events);
  if (races == 0) return std::min(n / 100.0, 0.8);
  // The cap is needed because pairs can outnumber events: 4 events with 6 races would give 1.25.
  // With 10 events and 2 races the score is 0.6.
  return std::min(0.5 + 0.5 * static_cast<double>(races) / n, 1.0);
}

Result<ValueMap, NodeError> detect_races(const ValueMap& inputs) {
  const Array* trace = array_input(inputs, "execution_trace");
  if (trace == nullptr) return Err(NodeError::missing_input("execution_trace"));
  const SharedText* analysis = string_input(inputs, "analysis_type");
  const bool lock_based = analysis != nullptr && analysis->view() == "lock_based";

  const std::vector<Access> accesses = read_trace(*trace);
  // The ordered map gives the ascending resource order of the output. Its keys are views of text
  // owned by `accesses`, which is declared earlier and so outlives them.
  std::map<std::string_view, std::vector<GroupedAccess>> groups;
  if (lock_based) {
    // Locks held by each thread at the current point of the trace. The loop must run in trace
    // order, as a lock affects only the accesses that come after it.
    std::unordered_map<std::string_view, std::vector<std::string_view>> held;
    for (const Access& a : accesses) {
      if (a.operation == "lock") {
        held[a.thread.view()].push_back(a.resource.view());
      } else if (a.operation == "unlock") {
        // std::erase removes every equal entry, so one unlock ends repeated locks of the same
        // resource. An unlock from a thread without an entry does nothing.
        if (auto it = held.find(a.thread.view()); it != held.end()) std::erase(it->second, a.resource.view());
      } else {
        const auto it = held.find(a.thread.view());
        // A thread keeps its entry after its last unlock, so finding it isn't enough and the list
        // must also be non-empty.
        const bool locked = it != held.end() && !it->second.empty();
        groups[a.resource.view()].push_back({&a, is_write(a.operation), locked});
      }
    }
  } else {
    // Lock and unlock events get no special treatment here and join the group of their resource as
    // non-writing accesses.
    for (const Access& a : accesses) groups[a.resource.view()].push_back({&a, is_write(a.operation), false});
  }

  const SharedText k_resource("resource"), k_thread1("thread1"), k_thread2("thread2"), k_timestamp1("timestamp1"),
      k_timestamp2("timestamp2");
  Array races;
  for (const auto& [name, group] : groups) {
    for (std::size_t i = 0; i < group.size(); ++i) {
      const GroupedAccess& first = group[i];
      // Starting after `i` visits each pair once and keeps the earlier event first. A group of 4
      // events gives 6 pairs.
      for (std::size_t j = i + 1; j < group.size(); ++j) {
        const GroupedAccess& second = group[j];
        if (!first.write && !second.write) continue;
        // One access without a lock is enough to keep the pair. In the default mode `locked` is
        // false throughout, so this line skips nothing.
        if (first.locked && second.locked) continue;
        if (first.access->thread.view() == second.access->thread.view()) continue;
        // Built in key order in one allocation: races grow with the square of a group.
        std::vector<ValueMap::Entry> race;
        race.reserve(5);
        race.emplace_back(k_resource, Value(first.access->resource));
        race.emplace_back(k_thread1, Value(first.access->thread));
        race.emplace_back(k_thread2, Value(second.access->thread));
        race.emplace_back(k_timestamp1, Value(first.access->timestamp));
        race.emplace_back(k_timestamp2, Value(second.access->timestamp));
        races.push_back(Value(ValueMap::from_entries(std::move(race))));
      }
    }
  }

  // Taken before `races` is moved into the output, as is the emptiness test for `races_detected`.
  // Moving either below the std::move would read a moved-from array.
  const double confidence = race_confidence(accesses.size(), races.size());
  ValueMap out;
  out.insert("races_detected", Value(!races.empty()));
  out.insert("race_conditions", Value(std::move(races)));
  out.insert("confidence_score", Value(confidence));
  return out;
}

std::unique_ptr<core::NodeFactory> make_race_condition_detector_factory() {
  return make_pure_monitor_factory(spec(), detect_races);
}

}  // namespace quorvel::nodes::monitoring
