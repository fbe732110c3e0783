// Error enumerations of the stores, the event bus, the distributed lock, the
// schedule store, the node registry and configuration templates, with the
// in-process task status and the telemetry exporter kind.
//
// Each error is a plain value type: a Kind, the fields of that kind, static
// constructors, to_string() giving the fixed display text, and kind_name()
// giving the variant's name (the debug form). Display never fails.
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

namespace quorvel::core {

// Names shown before " error: " in the Database and Json variants.
inline constexpr std::string_view kDatabaseLayerName = "sql";
inline constexpr std::string_view kJsonLibraryName = "json";

// Checkpoint and execution stores and their row codecs.
class StoreError {
 public:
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

  static StoreError io(std::string message);
  static StoreError io(const std::error_code& code);  // "<message> (os error N)"
  static StoreError serialization(std::string message);
  static StoreError storage(std::string message);

  Kind kind() const noexcept { return static_cast<Kind>(detail_.index()); }
  const Detail& detail() const noexcept { return detail_; }
  template <class T>
  const T* get() const noexcept {
    return std::get_if<T>(&detail_);
  }
  // The payload text of any variant.
  const std::string& message() const noexcept;

  std::string to_string() const;  // "storage error: disk full"
  std::string_view kind_name() const noexcept;

 private:
  explicit StoreError(Detail d) : detail_(std::move(d)) {}
  Detail detail_;
};

// The idempotency store.
class IdempotencyStoreError {
 public:
  enum class Kind : std::uint8_t { Serialization, Storage };

  static IdempotencyStoreError serialization(std::string message) {
    return IdempotencyStoreError(Kind::Serialization, std::move(message));
  }
  static IdempotencyStoreError storage(std::string message) {
    return IdempotencyStoreError(Kind::Storage, std::move(message));
  }

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }

  std::string to_string() const;
  std::string_view kind_name() const noexcept;

 private:
  IdempotencyStoreError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
  Kind kind_;
  std::string message_;
};

// "idempotency schema initialization failed: <error>", reported by the
// infrastructure auto-configuration when the idempotency table cannot be made.
std::string idempotency_schema_init_failed(const IdempotencyStoreError& error);

// The dead-letter queue.
class DlqError {
 public:
  enum class Kind : std::uint8_t { Full, Other };

  struct Full {
    std::size_t capacity;
  };
  struct Other {
    std::string message;
  };
  using Detail = std::variant<Full, Other>;

  static DlqError full(std::size_t capacity) { return DlqError(Full{capacity}); }
  static DlqError other(std::string message) { return DlqError(Other{std::move(message)}); }

  Kind kind() const noexcept { return static_cast<Kind>(detail_.index()); }
  const Detail& detail() const noexcept { return detail_; }
  template <class T>
  const T* get() const noexcept {
    return std::get_if<T>(&detail_);
  }

  std::string to_string() const;
  std::string_view kind_name() const noexcept;

 private:
  explicit DlqError(Detail d) : detail_(std::move(d)) {}
  Detail detail_;
};

// The persistent schedule store of the scheduler.
class ScheduleStoreError {
 public:
  enum class Kind : std::uint8_t { Database, Json, NotFound, Migration, Invariant };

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

  Kind kind() const noexcept { return kind_; }
  // The payload: redacted database text, JSON error text, schedule id, or message.
  const std::string& message() const noexcept { return message_; }

  std::string to_string() const;
  std::string_view kind_name() const noexcept;

 private:
  ScheduleStoreError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
  Kind kind_;
  std::string message_;
};

// The distributed lock.
class LockError {
 public:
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

  Kind kind() const noexcept { return static_cast<Kind>(detail_.index()); }
  const Detail& detail() const noexcept { return detail_; }
  template <class T>
  const T* get() const noexcept {
    return std::get_if<T>(&detail_);
  }

  std::string to_string() const;
  std::string_view kind_name() const noexcept;

 private:
  explicit LockError(Detail d) : detail_(std::move(d)) {}
  Detail detail_;
};

// The in-process and NATS event buses.
class EventBusError {
 public:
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

  Kind kind() const noexcept { return static_cast<Kind>(detail_.index()); }
  const Detail& detail() const noexcept { return detail_; }
  template <class T>
  const T* get() const noexcept {
    return std::get_if<T>(&detail_);
  }

  std::string to_string() const;
  std::string_view kind_name() const noexcept;

 private:
  explicit EventBusError(Detail d) : detail_(std::move(d)) {}
  Detail detail_;
};

// Instantiation of configuration templates.
class TemplateError {
 public:
  enum class Kind : std::uint8_t { MissingParameter, TypeMismatch };

  static TemplateError missing_parameter(std::string name) {
    return TemplateError(Kind::MissingParameter, std::move(name));
  }
  static TemplateError type_mismatch(std::string name) { return TemplateError(Kind::TypeMismatch, std::move(name)); }

  Kind kind() const noexcept { return kind_; }
  const std::string& parameter() const noexcept { return parameter_; }

  std::string to_string() const;
  std::string_view kind_name() const noexcept;

 private:
  TemplateError(Kind k, std::string p) : kind_(k), parameter_(std::move(p)) {}
  Kind kind_;
  std::string parameter_;
};

// Validation of the circuit-breaker settings of a constraint envelope.
class CircuitBreakerConfigError {
 public:
  enum class Kind : std::uint8_t { Incomplete, NonFinite, OutOfRange, SubMillisecond };

  static CircuitBreakerConfigError incomplete() { return CircuitBreakerConfigError(Kind::Incomplete); }
  static CircuitBreakerConfigError non_finite() { return CircuitBreakerConfigError(Kind::NonFinite); }
  static CircuitBreakerConfigError out_of_range() { return CircuitBreakerConfigError(Kind::OutOfRange); }
  static CircuitBreakerConfigError sub_millisecond() { return CircuitBreakerConfigError(Kind::SubMillisecond); }

  Kind kind() const noexcept { return kind_; }

  std::string to_string() const;
  std::string_view kind_name() const noexcept;

 private:
  explicit CircuitBreakerConfigError(Kind k) : kind_(k) {}
  Kind kind_;
};

// A node registration that the node registry refused.
class RegistryError {
 public:
  enum class Kind : std::uint8_t { AlreadyRegistered };

  static RegistryError already_registered(std::string type_name) { return RegistryError(std::move(type_name)); }

  Kind kind() const noexcept { return Kind::AlreadyRegistered; }
  const std::string& type_name() const noexcept { return type_name_; }

  std::string to_string() const;  // "node type 'LogNode' is already registered"
  std::string_view kind_name() const noexcept { return "AlreadyRegistered"; }

 private:
  explicit RegistryError(std::string t) : type_name_(std::move(t)) {}
  std::string type_name_;
};

// Status of a task in the in-process task queue.
class TaskStatus {
 public:
  enum class Kind : std::uint8_t { Pending, Running, Completed, Failed };

  static TaskStatus pending() { return TaskStatus(Kind::Pending, {}); }
  static TaskStatus running(std::string worker_id) { return TaskStatus(Kind::Running, std::move(worker_id)); }
  static TaskStatus completed(std::string run_id) { return TaskStatus(Kind::Completed, std::move(run_id)); }
  static TaskStatus failed(std::string error) { return TaskStatus(Kind::Failed, std::move(error)); }

  Kind kind() const noexcept { return kind_; }
  // Worker id (Running), run id (Completed), error text (Failed); empty for Pending.
  const std::string& payload() const noexcept { return payload_; }

  // "Pending", "Running(worker=w1)", "Completed(run_id=r1)", "Failed(error=boom)"
  std::string to_string() const;

  friend bool operator==(const TaskStatus&, const TaskStatus&) = default;

 private:
  TaskStatus(Kind k, std::string p) : kind_(k), payload_(std::move(p)) {}
  Kind kind_;
  std::string payload_;
};

// Telemetry exporter kind; Otlp is the default.
enum class ExporterType : std::uint8_t { Otlp, Jaeger, Stdout };
std::string_view to_string(ExporterType type) noexcept;  // "otlp", "jaeger", "stdout"

// The description of the LLM-backed agent type.
inline constexpr std::string_view kLlmAgentDescription = "Concrete Tamrix agent backed by an LLM client";

}  // namespace quorvel::core
