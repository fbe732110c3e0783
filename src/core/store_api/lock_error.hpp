// LockError: the error of the distributed lock.
//
// A plain value type built on common/error_skeleton.hpp: a Kind, the fields
// of that kind, static constructors, to_string() giving the fixed display
// text, and kind_name() giving the variant's name (the debug form). Display
// never fails.
//
// The Database variant holds the database error's already-redacted text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/error_skeleton.hpp"
#include "core/store_api/store_error.hpp"

namespace quorvel::core {

// The distributed lock.
struct LockErrorKinds {
  enum class Kind : std::uint8_t { Database, AcquireTimeout, LeaseStale, Migration, BackendUnsupported, Invariant };

  struct Database {
    std::string redacted;
  };
  struct AcquireTimeout {
    std::string key;
    std::chrono::nanoseconds waited;
  };
  struct LeaseStale {
    std::string key;
    std::int64_t fence;
  };
  struct Migration {
    std::string message;
  };
  struct BackendUnsupported {
    std::string message;
  };
  struct Invariant {
    std::string message;
  };
  using Detail = std::variant<Database, AcquireTimeout, LeaseStale, Migration, BackendUnsupported, Invariant>;
  static constexpr std::string_view kKindNames[] = {"Database",  "AcquireTimeout",     "LeaseStale",
                                                    "Migration", "BackendUnsupported", "Invariant"};
};

class LockError : public common::ErrorBase<LockErrorKinds> {
 public:
  static LockError database(std::string redacted) { return LockError(Database{std::move(redacted)}); }
  static LockError acquire_timeout(std::string key, std::chrono::nanoseconds waited) {
    return LockError(AcquireTimeout{std::move(key), waited});
  }
  static LockError lease_stale(std::string key, std::int64_t fence) {
    return LockError(LeaseStale{std::move(key), fence});
  }
  static LockError migration(std::string message) { return LockError(Migration{std::move(message)}); }
  static LockError backend_unsupported(std::string message) {
    return LockError(BackendUnsupported{std::move(message)});
  }
  static LockError invariant(std::string message) { return LockError(Invariant{std::move(message)}); }

  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

}  // namespace quorvel::core
