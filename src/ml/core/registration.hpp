// The registration lists: one process-wide list of estimator registrations
// and one of transformer registrations, filled once at module start-up by
// ml::register_all() (ml/registry/register_all.hpp) and read by
// list_registered_estimators() and estimator_count().
//
// A list is a singly linked list of immutable nodes behind one atomic head.
// push prepends with compare-and-swap, so concurrent pushes never lose an
// entry, and a list reads newest first. Readers load the head once and walk
// the nodes without locks; a walk that races a push sees the list as it was
// when it loaded the head. Records are static data and are never freed; the
// process-wide lists never free their nodes either.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml {

struct EstimatorRegistration {
  // The class name as Python shows it ("GradientBoostingClassifier").
  std::string_view name;
  // The defaults with the map applied as with_params does.
  Result<std::unique_ptr<DynEstimator>, MlError> (*constructor)(const ParamMap& params);
  ParamMap (*default_params)();
  EstimatorKind kind;
};

struct TransformerRegistration {
  std::string_view name;
  Result<std::unique_ptr<DynTransformer>, MlError> (*constructor)(const ParamMap& params);
  ParamMap (*default_params)();
};

template <class Record>
class RegistrationList {
 public:
  RegistrationList() = default;
  RegistrationList(const RegistrationList&) = delete;
  RegistrationList& operator=(const RegistrationList&) = delete;
  // Frees the nodes (never the records); no push or walk may still run.
  ~RegistrationList() {
    const Node* node = head_.load(std::memory_order_acquire);
    while (node != nullptr) {
      const Node* next = node->next;
      delete node;
      node = next;
    }
  }

  // Prepends `record`, which must outlive the list. Safe from any thread.
  void push(const Record& record) {
    Node* node = new Node{&record, head_.load(std::memory_order_relaxed)};
    // On failure compare_exchange stores the head it found into node->next.
    while (!head_.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed)) {
    }
  }

  // Calls fn(const Record&) for every entry, newest first.
  template <class Fn>
  void for_each(Fn&& fn) const {
    for (const Node* node = head_.load(std::memory_order_acquire); node != nullptr; node = node->next) {
      fn(*node->record);
    }
  }

  std::size_t size() const {
    std::size_t n = 0;
    for_each([&n](const Record&) { ++n; });
    return n;
  }

  // The entries' names, newest first.
  std::vector<std::string_view> names() const {
    std::vector<std::string_view> out;
    out.reserve(4);
    for_each([&out](const Record& r) { out.push_back(r.name); });
    return out;
  }

  // The newest entry of that name, or nullptr.
  const Record* find(std::string_view name) const {
    for (const Node* node = head_.load(std::memory_order_acquire); node != nullptr; node = node->next) {
      if (node->record->name == name) return node->record;
    }
    return nullptr;
  }

 private:
  struct Node {
    const Record* record;
    Node* next;
  };
  std::atomic<Node*> head_{nullptr};
};

// The process-wide lists.
const RegistrationList<EstimatorRegistration>& estimator_list();
const RegistrationList<TransformerRegistration>& transformer_list();

// Push one static record onto its list; called only by the family
// registration functions that ml::register_all() runs.
void register_estimator(const EstimatorRegistration& record);
void register_transformer(const TransformerRegistration& record);

// The registered estimators' names, newest first (the reverse of the
// registration order), and their number.
std::vector<std::string_view> list_registered_estimators();
std::size_t estimator_count();

}  // namespace quorvel::ml
