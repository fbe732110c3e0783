#include "core/store_api/errors.hpp"

#include "common/duration.hpp"
#include "common/overloaded.hpp"

namespace quorvel::core {
namespace {

std::string named_error(std::string_view name, const std::string& text) {
  std::string out(name);
  out += " error: ";
  out += text;
  return out;
}

}  // namespace

// ---- StoreError ----

StoreError StoreError::io(std::string message) { return StoreError(Io{std::move(message)}); }

StoreError StoreError::io(const std::error_code& code) {
  return StoreError(Io{code.message() + " (os error " + std::to_string(code.value()) + ")"});
}

StoreError StoreError::serialization(std::string message) { return StoreError(Serialization{std::move(message)}); }
StoreError StoreError::storage(std::string message) { return StoreError(Storage{std::move(message)}); }

const std::string& StoreError::message() const noexcept {
  return std::visit([](const auto& v) -> const std::string& { return v.message; }, detail_);
}

std::string StoreError::to_string() const {
  switch (kind()) {
    case Kind::Io: return "IO error: " + message();
    case Kind::Serialization: return "serialization error: " + message();
    case Kind::Storage: return "storage error: " + message();
  }
  return {};
}

std::string_view StoreError::kind_name() const noexcept {
  switch (kind()) {
    case Kind::Io: return "Io";
    case Kind::Serialization: return "Serialization";
    case Kind::Storage: return "Storage";
  }
  return {};
}

// ---- IdempotencyStoreError ----

std::string IdempotencyStoreError::to_string() const {
  switch (kind_) {
    case Kind::Serialization: return "serialization error: " + message_;
    case Kind::Storage: return "storage error: " + message_;
  }
  return {};
}

std::string_view IdempotencyStoreError::kind_name() const noexcept {
  return kind_ == Kind::Serialization ? "Serialization" : "Storage";
}

std::string idempotency_schema_init_failed(const IdempotencyStoreError& error) {
  return "idempotency schema initialization failed: " + error.to_string();
}

// ---- DlqError ----

std::string DlqError::to_string() const {
  return std::visit(common::Overloaded{
                        [](const Full& e) {
                          return "dead letter queue is full (capacity: " + std::to_string(e.capacity) + ")";
                        },
                        [](const Other& e) { return "DLQ error: " + e.message; },
                    },
                    detail_);
}

std::string_view DlqError::kind_name() const noexcept { return kind() == Kind::Full ? "Full" : "Other"; }

// ---- ScheduleStoreError ----

std::string ScheduleStoreError::to_string() const {
  switch (kind_) {
    case Kind::Database: return named_error(kDatabaseLayerName, message_);
    case Kind::Json: return named_error(kJsonLibraryName, message_);
    case Kind::NotFound: return "schedule not found: " + message_;
    case Kind::Migration: return "schema migration failed: " + message_;
    case Kind::Invariant: return "schedule store invariant violated: " + message_;
  }
  return {};
}

std::string_view ScheduleStoreError::kind_name() const noexcept {
  switch (kind_) {
    case Kind::Database: return "Database";
    case Kind::Json: return "Json";
    case Kind::NotFound: return "NotFound";
    case Kind::Migration: return "Migration";
    case Kind::Invariant: return "Invariant";
  }
  return {};
}

// ---- LockError ----

std::string LockError::to_string() const {
  return std::visit(
      common::Overloaded{
          [](const Database& e) { return named_error(kDatabaseLayerName, e.redacted); },
          [](const AcquireTimeout& e) {
            return "lock acquire timed out for key '" + e.key + "' after " + common::format_duration(e.waited);
          },
          [](const LeaseStale& e) {
            return "lease for key '" + e.key + "' is stale (fence " + std::to_string(e.fence) +
                   " no longer current)";
          },
          [](const Migration& e) { return "schema migration failed: " + e.message; },
          [](const BackendUnsupported& e) { return "distributed-lock backend unsupported: " + e.message; },
          [](const Invariant& e) { return "distributed lock invariant violated: " + e.message; },
      },
      detail_);
}

std::string_view LockError::kind_name() const noexcept {
  switch (kind()) {
    case Kind::Database: return "Database";
    case Kind::AcquireTimeout: return "AcquireTimeout";
    case Kind::LeaseStale: return "LeaseStale";
    case Kind::Migration: return "Migration";
    case Kind::BackendUnsupported: return "BackendUnsupported";
    case Kind::Invariant: return "Invariant";
  }
  return {};
}

// ---- EventBusError ----

std::string EventBusError::to_string() const {
  return std::visit(
      common::Overloaded{
          [](const Publish& e) { return "publish failed: " + e.message; },
          [](const Subscribe& e) { return "subscribe failed: " + e.message; },
          [](const SubscriptionNotFound& e) { return "subscription not found: " + e.subscription_id; },
          [](const Shutdown&) { return std::string("bus shutdown"); },
          [](const Backpressure& e) {
            return "backpressure: bounded buffer full (" + std::to_string(e.in_flight) + "/" +
                   std::to_string(e.capacity) + ")";
          },
          [](const PayloadTooLarge& e) {
            return "payload exceeds backend limit: " + std::to_string(e.size) + " > " + std::to_string(e.limit) +
                   " bytes";
          },
          [](const DeadLettered& e) {
            return "dead-lettered: event " + e.event_id + " on " + e.topic + " after " +
                   std::to_string(e.retries) + " retries";
          },
          [](const TlsRequired& e) { return "TLS required: " + e.message; },
          [](const BackendUnavailable& e) { return "backend unavailable: " + e.message; },
          [](const ShutdownTimeout& e) {
            return "shutdown timeout after " + common::format_duration(e.elapsed) + " with " +
                   std::to_string(e.pending) + " events pending";
          },
          [](const AckTimeout& e) {
            return "publish acknowledgement timed out after " + common::format_duration(e.waited);
          },
      },
      detail_);
}

std::string_view EventBusError::kind_name() const noexcept {
  switch (kind()) {
    case Kind::Publish: return "Publish";
    case Kind::Subscribe: return "Subscribe";
    case Kind::SubscriptionNotFound: return "SubscriptionNotFound";
    case Kind::Shutdown: return "Shutdown";
    case Kind::Backpressure: return "Backpressure";
    case Kind::PayloadTooLarge: return "PayloadTooLarge";
    case Kind::DeadLettered: return "DeadLettered";
    case Kind::TlsRequired: return "TlsRequired";
    case Kind::BackendUnavailable: return "BackendUnavailable";
    case Kind::ShutdownTimeout: return "ShutdownTimeout";
    case Kind::AckTimeout: return "AckTimeout";
  }
  return {};
}

// ---- TemplateError ----

std::string TemplateError::to_string() const {
  if (kind_ == Kind::MissingParameter) return "missing parameter: " + parameter_;
  return "parameter type mismatch for '" + parameter_ + "': expected string for string interpolation";
}

std::string_view TemplateError::kind_name() const noexcept {
  return kind_ == Kind::MissingParameter ? "MissingParameter" : "TypeMismatch";
}

// ---- CircuitBreakerConfigError ----

std::string CircuitBreakerConfigError::to_string() const {
  switch (kind_) {
    case Kind::Incomplete:
      return "circuit breaker config incomplete: all of circuit_failure_threshold, circuit_window_seconds, "
             "circuit_cooldown_seconds must be set together";
    case Kind::NonFinite: return "circuit breaker window/cooldown must be finite (NaN/Inf rejected)";
    case Kind::OutOfRange:
      return "circuit breaker values out of range: threshold must be \u2265 1, window/cooldown > 0";
    case Kind::SubMillisecond:
      return "circuit breaker window/cooldown must round to \u2265 1ms (a sub-millisecond value collapses to a "
             "disabled control)";
  }
  return {};
}

std::string_view CircuitBreakerConfigError::kind_name() const noexcept {
  switch (kind_) {
    case Kind::Incomplete: return "Incomplete";
    case Kind::NonFinite: return "NonFinite";
    case Kind::OutOfRange: return "OutOfRange";
    case Kind::SubMillisecond: return "SubMillisecond";
  }
  return {};
}

// ---- RegistryError ----

std::string RegistryError::to_string() const { return "node type '" + type_name_ + "' is already registered"; }

// ---- TaskStatus ----

std::string TaskStatus::to_string() const {
  switch (kind_) {
    case Kind::Pending: return "Pending";
    case Kind::Running: return "Running(worker=" + payload_ + ")";
    case Kind::Completed: return "Completed(run_id=" + payload_ + ")";
    case Kind::Failed: return "Failed(error=" + payload_ + ")";
  }
  return {};
}

// ---- ExporterType ----

std::string_view to_string(ExporterType type) noexcept {
  switch (type) {
    case ExporterType::Otlp: return "otlp";
    case ExporterType::Jaeger: return "jaeger";
    case ExporterType::Stdout: return "stdout";
  }
  return {};
}

}  // namespace quorvel::core
