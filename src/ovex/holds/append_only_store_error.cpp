/*
 * Builds the errors of an append-only store and renders them as text. Each factory wraps its
 * arguments in one alternative of the Detail variant, and to_string() later picks the wording from
 * the alternative held, so no text is formatted until someone asks for it.
 */
#include "ovex/holds/append_only_store_error.hpp"

#include <utility>

#include "common/float_text.hpp"
#include "common/overloaded.hpp"

namespace quorvel::ovex::holds {

AppendOnlyStoreError AppendOnlyStoreError::storage(std::string message) {
  return AppendOnlyStoreError(Storage{std::move(message)});
}

AppendOnlyStoreError AppendOnlyStoreError::chain_verification(std::string event_id, std::string reason) {
  return AppendOnlyStoreError(ChainVerification{std::move(event_id), std::move(reason)});
}

AppendOnlyStoreError AppendOnlyStoreError::update_attempted() { return AppendOnlyStoreError(UpdateAttempted{}); }

AppendOnlyStoreError AppendOnlyStoreError::delete_attempted() { return AppendOnlyStoreError(DeleteAttempted{}); }

AppendOnlyStoreError AppendOnlyStoreError::duplicate_event_id(std::string event_id) {
  return AppendOnlyStoreError(DuplicateEventId{std::move(event_id)});
}

// Keeps the rejected number as given, without checking it: deciding what is invalid is up to the
// caller. With NaN, two such errors compare unequal under the defaulted operator==.
AppendOnlyStoreError AppendOnlyStoreError::invalid_duration(double duration_ms) {
  return AppendOnlyStoreError(InvalidDuration{duration_ms});
}

std::string AppendOnlyStoreError::to_string() const {
  // std::visit needs the same return type from every lambda, hence the explicit std::string around
  // the two fixed texts. A new alternative in Detail needs its own lambda here.
  return std::visit(
      common::Overloaded{
          [](const Storage& e) { return "storage error: " + e.message; },
          [](const ChainVerification& e) {
            return "chain verification failed at event " + e.event_id + ": " + e.reason;
          },
          [](const UpdateAttempted&) { return std::string("update attempted on append-only store"); },
          [](const DeleteAttempted&) { return std::string("delete attempted on append-only store"); },
          [](const DuplicateEventId& e) { return "duplicate event_id: " + e.event_id; },
          [](const InvalidDuration& e) {
            return "invalid duration_ms: " + common::shortest_float(e.duration_ms) +
                   " (must be finite and non-negative)";
          },
      },
      detail());
}

}  // namespace quorvel::ovex::holds
