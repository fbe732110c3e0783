// AppendOnlyStoreError: why an append-only audit event store refused or
// failed an operation. The hold queue's expiry sweep logs its text when the
// sink's append fails.
//
//   AppendOnlyStoreError::storage("disk full").to_string()
//       == "storage error: disk full"
//   AppendOnlyStoreError::chain_verification("e-7", "hash mismatch").to_string()
//       == "chain verification failed at event e-7: hash mismatch"
//   AppendOnlyStoreError::invalid_duration(-1.5).to_string()
//       == "invalid duration_ms: -1.5 (must be finite and non-negative)"
//
// The duration prints as its shortest round-trip decimal without an
// exponent, "NaN", "inf" or "-inf" (common/float_text.hpp). A plain value
// type; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/error_skeleton.hpp"

namespace quorvel::ovex::holds {

struct AppendOnlyStoreErrorKinds {
  enum class Kind : std::uint8_t {
    Storage,
    ChainVerification,
    UpdateAttempted,
    DeleteAttempted,
    DuplicateEventId,
    InvalidDuration,
  };

  struct Storage {
    std::string message;
    friend bool operator==(const Storage&, const Storage&) = default;
  };
  struct ChainVerification {
    std::string event_id;
    std::string reason;
    friend bool operator==(const ChainVerification&, const ChainVerification&) = default;
  };
  struct UpdateAttempted {
    friend bool operator==(const UpdateAttempted&, const UpdateAttempted&) = default;
  };
  struct DeleteAttempted {
    friend bool operator==(const DeleteAttempted&, const DeleteAttempted&) = default;
  };
  struct DuplicateEventId {
    std::string event_id;
    friend bool operator==(const DuplicateEventId&, const DuplicateEventId&) = default;
  };
  struct InvalidDuration {
    double duration_ms;
    friend bool operator==(const InvalidDuration&, const InvalidDuration&) = default;
  };

  // Alternatives in Kind order.
  using Detail =
      std::variant<Storage, ChainVerification, UpdateAttempted, DeleteAttempted, DuplicateEventId, InvalidDuration>;
  static constexpr std::string_view kKindNames[] = {
      "Storage", "ChainVerification", "UpdateAttempted", "DeleteAttempted", "DuplicateEventId", "InvalidDuration",
  };
};

class AppendOnlyStoreError : public common::ErrorBase<AppendOnlyStoreErrorKinds> {
 public:
  static AppendOnlyStoreError storage(std::string message);
  static AppendOnlyStoreError chain_verification(std::string event_id, std::string reason);
  static AppendOnlyStoreError update_attempted();
  static AppendOnlyStoreError delete_attempted();
  static AppendOnlyStoreError duplicate_event_id(std::string event_id);
  static AppendOnlyStoreError invalid_duration(double duration_ms);

  // The display text; never fails.
  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

}  // namespace quorvel::ovex::holds
