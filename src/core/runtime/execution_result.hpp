// ExecutionResult: what a successful run returns. Read-only once returned.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/value/value.hpp"

namespace quorvel::core {

// Node id -> T in id order, looked up like a map. The runtime fills it once
// per run from its slots by node index, already in id order: one vector
// where a tree would cost a node and a string compare per insert.
template <class T>
class ByNodeId {
 public:
  using value_type = std::pair<std::string, T>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  void reserve(std::size_t n) { entries_.reserve(n); }
  // Appends an entry whose id sorts after every id held; others are put in
  // their place (an id held already keeps its entry, as a map's emplace).
  void append(std::string id, T value) {
    if (entries_.empty() || entries_.back().first < id) {
      entries_.emplace_back(std::move(id), std::move(value));
      return;
    }
    auto it = lower(id);
    if (it != entries_.end() && it->first == id) return;
    entries_.emplace(it, std::move(id), std::move(value));
  }

  // Appends an entry whose id the caller knows sorts after every id held
  // (ids taken in order from a sorted list of distinct ones): append()
  // without its comparison.
  void append_in_order(std::string_view id, T value) {
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(id), std::forward_as_tuple(std::move(value)));
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }

  const_iterator find(std::string_view id) const {
    auto it = lower(id);
    return it != entries_.end() && it->first == id ? it : entries_.end();
  }
  iterator find(std::string_view id) {
    auto it = lower(id);
    return it != entries_.end() && it->first == id ? it : entries_.end();
  }
  bool contains(std::string_view id) const { return find(id) != end(); }
  const T& at(std::string_view id) const {
    auto it = find(id);
    if (it == end()) throw std::out_of_range("no result for node '" + std::string(id) + "'");
    return it->second;
  }
  T& at(std::string_view id) { return const_cast<T&>(std::as_const(*this).at(id)); }
  // The entry of `id`, made empty when there is none.
  T& operator[](std::string_view id) {
    auto it = lower(id);
    if (it == entries_.end() || it->first != id) it = entries_.emplace(it, std::string(id), T{});
    return it->second;
  }

  bool operator==(const ByNodeId&) const = default;

 private:
  const_iterator lower(std::string_view id) const {
    return std::lower_bound(entries_.begin(), entries_.end(), id,
                            [](const value_type& e, std::string_view k) { return e.first < k; });
  }
  iterator lower(std::string_view id) {
    return std::lower_bound(entries_.begin(), entries_.end(), id,
                            [](const value_type& e, std::string_view k) { return e.first < k; });
  }

  std::vector<value_type> entries_;
};

struct ExecutionResult {
  std::string run_id;
  // Outputs of every node that completed, moved out of the run after its terminal transition.
  ByNodeId<ValueMap> results;
  // Execution time of each node, as the node step recorded it.
  ByNodeId<std::chrono::nanoseconds> node_durations;
  // Node executions that completed; skipped nodes are not counted.
  std::size_t nodes_executed = 0;
  // Levels in the workflow's execution plan.
  std::size_t levels_executed = 0;
  // Monotonic time from the run's registration to the end of the level executor.
  std::chrono::nanoseconds total_duration{0};
};

}  // namespace quorvel::core
