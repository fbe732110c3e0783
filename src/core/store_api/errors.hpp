// Error enumerations of the stores, the event bus, the distributed lock, the
// schedule store, the node registry and configuration templates, with the
// in-process task status and the telemetry exporter kind.
//
// Each error is a plain value type built on common/error_skeleton.hpp: a
// Kind, the fields of that kind, static constructors, to_string() giving the
// fixed display text, and kind_name() giving the variant's name (the debug
// form). Display never fails.
//
// Variants that wrap a database error hold its already-redacted text; they
// never see the raw driver text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "common/error_skeleton.hpp"

namespace quorvel::core {

// Names shown before " error: " in the Database and Json variants.
inline constexpr std::string_view kDatabaseLayerName = "sql";
inline constexpr std::string_view kJsonLibraryName = "json";

// Checkpoint and execution stores and their row codecs.
struct StoreErrorKinds {
  enum class Kind : std::uint8_t { Io, Serialization, Storage };

  struct Io {
    std::string message;  // the operating-system error's text
  };
  struct Serialization {
    std::string message;
  };
  struct Storage {
    std::string message;
  };
  using Detail = std::variant<Io, Serialization, Storage>;
  static constexpr std::string_view kKindNames[] = {"Io", "Serialization", "Storage"};
};

class StoreError : public common::ErrorBase<StoreErrorKinds> {
 public:
  static StoreError io(std::string message);
  static StoreError io(const std::error_code& code);  // "<message> (os error N)"
  static StoreError serialization(std::string message);
  static StoreError storage(std::string message);

  // The payload text of any variant.
  const std::string& message() const noexcept;

  std::string to_string() const;  // "storage error: disk full"

 private:
  using ErrorBase::ErrorBase;
};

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

// The dead-letter queue.
struct DlqErrorKinds {
  enum class Kind : std::uint8_t { Full, Other };

  struct Full {
    std::size_t capacity;
  };
  struct Other {
    std::string message;
  };
  using Detail = std::variant<Full, Other>;
  static constexpr std::string_view kKindNames[] = {"Full", "Other"};
};

class DlqError : public common::ErrorBase<DlqErrorKinds> {
 public:
  static DlqError full(std::size_t capacity) { return DlqError(Full{capacity}); }
  static DlqError other(std::string message) { return DlqError(Other{std::move(message)}); }

  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

// The persistent schedule store of the scheduler.
struct ScheduleStoreErrorKinds {
  enum class Kind : std::uint8_t { Database, Json, NotFound, Migration, Invariant };
  // Database and Json: "<kDatabaseLayerName> error: ", "<kJsonLibraryName> error: ".
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::Database, "Database", "sql error: "},
      {Kind::Json, "Json", "json error: "},
      {Kind::NotFound, "NotFound", "schedule not found: "},
      {Kind::Migration, "Migration", "schema migration failed: "},
      {Kind::Invariant, "Invariant", "schedule store invariant violated: "},
  };
};

class ScheduleStoreError : public common::MessageError<ScheduleStoreErrorKinds> {
 public:

  // `redacted` is the database error's text after redaction.
  static ScheduleStoreError database(std::string redacted) {
    return ScheduleStoreError(Kind::Database, std::move(redacted));
  }
  static ScheduleStoreError json(std::string message) { return ScheduleStoreError(Kind::Json, std::move(message)); }
  static ScheduleStoreError not_found(std::string schedule_id) {
    return ScheduleStoreError(Kind::NotFound, std::move(schedule_id));
  }
  static ScheduleStoreError migration(std::string message) {
    return ScheduleStoreError(Kind::Migration, std::move(message));
  }
  static ScheduleStoreError invariant(std::string message) {
    return ScheduleStoreError(Kind::Invariant, std::move(message));
  }

  // The payload: redacted database text, JSON error text, schedule id, or message.
  using MessageError::message;

 private:
  using MessageError::MessageError;
};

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

// The in-process and NATS event buses.
struct EventBusErrorKinds {
  enum class Kind : std::uint8_t {
    Publish,
    Subscribe,
    SubscriptionNotFound,
    Shutdown,
    Backpressure,
    PayloadTooLarge,
    DeadLettered,
    TlsRequired,
    BackendUnavailable,
    ShutdownTimeout,
    AckTimeout,
  };

  struct Publish {
    std::string message;
  };
  struct Subscribe {
    std::string message;
  };
  struct SubscriptionNotFound {
    std::string subscription_id;  // hyphenated UUID
  };
  struct Shutdown {};
  struct Backpressure {
    std::size_t in_flight;
    std::size_t capacity;
  };
  struct PayloadTooLarge {
    std::size_t size;
    std::size_t limit;
  };
  struct DeadLettered {
    std::string event_id;  // hyphenated UUID
    std::string topic;
    std::uint32_t retries;
  };
  struct TlsRequired {
    std::string message;
  };
  struct BackendUnavailable {
    std::string message;
  };
  struct ShutdownTimeout {
    std::chrono::nanoseconds elapsed;
    std::size_t pending;
  };
  // The publish was handed to the broker but its acknowledgement did not
  // come within `waited` (the broker may still have stored it).
  struct AckTimeout {
    std::chrono::nanoseconds waited;
  };
  using Detail = std::variant<Publish, Subscribe, SubscriptionNotFound, Shutdown, Backpressure, PayloadTooLarge,
                              DeadLettered, TlsRequired, BackendUnavailable, ShutdownTimeout, AckTimeout>;
  static constexpr std::string_view kKindNames[] = {
      "Publish",      "Subscribe",   "SubscriptionNotFound", "Shutdown",        "Backpressure", "PayloadTooLarge",
      "DeadLettered", "TlsRequired", "BackendUnavailable",   "ShutdownTimeout", "AckTimeout",
  };
};

class EventBusError : public common::ErrorBase<EventBusErrorKinds> {
 public:
  static EventBusError publish(std::string message) { return EventBusError(Publish{std::move(message)}); }
  static EventBusError subscribe(std::string message) { return EventBusError(Subscribe{std::move(message)}); }
  static EventBusError subscription_not_found(std::string subscription_id) {
    return EventBusError(SubscriptionNotFound{std::move(subscription_id)});
  }
  static EventBusError shutdown() { return EventBusError(Shutdown{}); }
  static EventBusError backpressure(std::size_t in_flight, std::size_t capacity) {
    return EventBusError(Backpressure{in_flight, capacity});
  }
  static EventBusError payload_too_large(std::size_t size, std::size_t limit) {
    return EventBusError(PayloadTooLarge{size, limit});
  }
  static EventBusError dead_lettered(std::string event_id, std::string topic, std::uint32_t retries) {
    return EventBusError(DeadLettered{std::move(event_id), std::move(topic), retries});
  }
  static EventBusError tls_required(std::string message) { return EventBusError(TlsRequired{std::move(message)}); }
  static EventBusError backend_unavailable(std::string message) {
    return EventBusError(BackendUnavailable{std::move(message)});
  }
  static EventBusError shutdown_timeout(std::chrono::nanoseconds elapsed, std::size_t pending) {
    return EventBusError(ShutdownTimeout{elapsed, pending});
  }
  static EventBusError ack_timeout(std::chrono::nanoseconds waited) { return EventBusError(AckTimeout{waited}); }

  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

// Instantiation of configuration templates.
struct TemplateErrorKinds {
  enum class Kind : std::uint8_t { MissingParameter, TypeMismatch };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::MissingParameter, "MissingParameter", "missing parameter: "},
      {Kind::TypeMismatch, "TypeMismatch", "parameter type mismatch for '",
       "': expected string for string interpolation"},
  };
};

class TemplateError : public common::MessageError<TemplateErrorKinds> {
 public:

  static TemplateError missing_parameter(std::string name) {
    return TemplateError(Kind::MissingParameter, std::move(name));
  }
  static TemplateError type_mismatch(std::string name) { return TemplateError(Kind::TypeMismatch, std::move(name)); }

  const std::string& parameter() const noexcept { return message(); }

 private:
  using MessageError::MessageError;
};

// Validation of the circuit-breaker settings of a constraint envelope.
struct CircuitBreakerConfigErrorKinds {
  enum class Kind : std::uint8_t { Incomplete, NonFinite, OutOfRange, SubMillisecond };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::Incomplete, "Incomplete",
       "circuit breaker config incomplete: all of circuit_failure_threshold, circuit_window_seconds, "
       "circuit_cooldown_seconds must be set together"},
      {Kind::NonFinite, "NonFinite", "circuit breaker window/cooldown must be finite (NaN/Inf rejected)"},
      {Kind::OutOfRange, "OutOfRange",
       "circuit breaker values out of range: threshold must be \u2265 1, window/cooldown > 0"},
      {Kind::SubMillisecond, "SubMillisecond",
       "circuit breaker window/cooldown must round to \u2265 1ms (a sub-millisecond value collapses to a "
       "disabled control)"},
  };
};

// Each kind's text is fixed; there is no payload.
class CircuitBreakerConfigError : public common::MessageError<CircuitBreakerConfigErrorKinds> {
 public:
  static CircuitBreakerConfigError incomplete() { return CircuitBreakerConfigError(Kind::Incomplete); }
  static CircuitBreakerConfigError non_finite() { return CircuitBreakerConfigError(Kind::NonFinite); }
  static CircuitBreakerConfigError out_of_range() { return CircuitBreakerConfigError(Kind::OutOfRange); }
  static CircuitBreakerConfigError sub_millisecond() { return CircuitBreakerConfigError(Kind::SubMillisecond); }

 private:
  explicit CircuitBreakerConfigError(Kind k) : MessageError(k, {}) {}
};

// A node registration that the node registry refused.
struct RegistryErrorKinds {
  enum class Kind : std::uint8_t { AlreadyRegistered };
  // "node type 'LogNode' is already registered"
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::AlreadyRegistered, "AlreadyRegistered", "node type '", "' is already registered"},
  };
};

class RegistryError : public common::MessageError<RegistryErrorKinds> {
 public:
  static RegistryError already_registered(std::string type_name) {
    return RegistryError(Kind::AlreadyRegistered, std::move(type_name));
  }

  const std::string& type_name() const noexcept { return message(); }

 private:
  using MessageError::MessageError;
};

// Status of a task in the in-process task queue.
struct TaskStatusKinds {
  enum class Kind : std::uint8_t { Pending, Running, Completed, Failed };
  // "Pending", "Running(worker=w1)", "Completed(run_id=r1)", "Failed(error=boom)"
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::Pending, "Pending", "Pending"},
      {Kind::Running, "Running", "Running(worker=", ")"},
      {Kind::Completed, "Completed", "Completed(run_id=", ")"},
      {Kind::Failed, "Failed", "Failed(error=", ")"},
  };
};

// Not an error, but the same shape: a kind, one text, a fixed display.
class TaskStatus : public common::MessageError<TaskStatusKinds> {
 public:
  static TaskStatus pending() { return TaskStatus(Kind::Pending, {}); }
  static TaskStatus running(std::string worker_id) { return TaskStatus(Kind::Running, std::move(worker_id)); }
  static TaskStatus completed(std::string run_id) { return TaskStatus(Kind::Completed, std::move(run_id)); }
  static TaskStatus failed(std::string error) { return TaskStatus(Kind::Failed, std::move(error)); }

  // Worker id (Running), run id (Completed), error text (Failed); empty for Pending.
  const std::string& payload() const noexcept { return message(); }

 private:
  using MessageError::MessageError;
};

// Telemetry exporter kind; Otlp is the default.
enum class ExporterType : std::uint8_t { Otlp, Jaeger, Stdout };
std::string_view to_string(ExporterType type) noexcept;  // "otlp", "jaeger", "stdout"

// The description of the LLM-backed agent type.
inline constexpr std::string_view kLlmAgentDescription = "Concrete Tamrix agent backed by an LLM client";

}  // namespace quorvel::core
