// IdempotencyStoreError: the error of the idempotency store.
//
// A plain value type built on common/error_skeleton.hpp: a Kind, the fields
// of that kind, static constructors, to_string() giving the fixed display
// text, and kind_name() giving the variant's name (the debug form). Display
// never fails.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/error_skeleton.hpp"

namespace quorvel::core {

// The idempotency store.
struct IdempotencyStoreErrorKinds {
  enum class Kind : std::uint8_t { Serialization, Storage };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::Serialization, "Serialization", "serialization error: "},
      {Kind::Storage, "Storage", "storage error: "},
  };
};

class IdempotencyStoreError : public common::MessageError<IdempotencyStoreErrorKinds> {
 public:
  static IdempotencyStoreError serialization(std::string message) {
    return IdempotencyStoreError(Kind::Serialization, std::move(message));
  }
  static IdempotencyStoreError storage(std::string message) {
    return IdempotencyStoreError(Kind::Storage, std::move(message));
  }

  using MessageError::message;

 private:
  using MessageError::MessageError;
};

// "idempotency schema initialization failed: <error>", reported by the
// infrastructure auto-configuration when the idempotency table cannot be made.
std::string idempotency_schema_init_failed(const IdempotencyStoreError& error);

}  // namespace quorvel::core
