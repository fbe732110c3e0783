/*
 * Turns the stored fields of the error types into display text. Errors whose kinds carry different
 * fields visit their variant with one lambda per alternative, so adding an alternative without a
 * lambda stops the build; StoreError, whose kinds all hold a message, switches on its kind
 * instead. Durations go through common::format_duration, and ExporterType maps to a fixed
 * lowercase name.
 */
#include "core/store_api/errors.hpp"

#include "common/duration.hpp"
#include "common/overloaded.hpp"

namespace quorvel::core {
namespace {

// Appends in place to one string; "sql" with the text "timeout" gives "sql error: timeout".
std::string named_error(std::string_view name, const std::string& text) {
  std::string out(name);
  out += " error: ";
  out += text;
  return out;
}

}  // namespace

// ---- StoreError ----

StoreError StoreError::io(std::string message) { return StoreError(Io{std::move(message)}); }

// The wording comes from the code's category; a POSIX value of 2 typically reads "No such file or
// directory (os error 2)".
StoreError StoreError::io(const std::error_code& code) {
  return StoreError(Io{code.message() + " (os error " + std::to_string(code.value()) + ")"});
}

StoreError StoreError::serialization(std::string message) { return StoreError(Serialization{std::move(message)}); }
StoreError StoreError::storage(std::string message) { return StoreError(Storage{std::move(message)}); }

// Works because all three alternatives name their field message. The explicit reference return
// type matters: without it the lambda would return a copy and the caller would get a dangling
// reference.
const std::string& StoreError::message() const noexcept {
  return std::visit([](const auto& v) -> const std::string& { return v.message; }, detail());
}

std::string StoreError::to_string() const {
  switch (kind()) {
    case Kind::Io: return "IO error: " + message();
    case Kind::Serialization: return "serialization error: " + message();
    case Kind::Storage: return "storage error: " + message();
  }
  // Reached only if kind() holds none of the three enumerators; the switch has no default, so
  // compilers can warn when a new kind lacks a case.
  return {};
}

// ---- IdempotencyStoreError ----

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
                    detail());
}

// ---- ScheduleStoreError ----

// The Database and Json texts carry the layer names the other errors show.
static_assert(ScheduleStoreError::kTexts[0].before.starts_with(kDatabaseLayerName));
// Both checks index kTexts by position, so Database must stay first and Json second; only the
// prefix is compared, as "json" with "json error: ".
static_assert(ScheduleStoreError::kTexts[1].before.starts_with(kJsonLibraryName));

// ---- LockError ----

std::string LockError::to_string() const {
  return std::visit(
      common::Overloaded{
          [](const Database& e) { return named_error(kDatabaseLayerName, e.redacted); },
          [](const AcquireTimeout& e) {
            return "lock acquire timed out for key '" + e.key + "' after " + common::format_duration(e.waited);
          },
          [](const LeaseStale& e) {
            // lease_stale("jobs", 7) reads "lease for key 'jobs' is stale (fence 7 no longer
            // current)".
            return "lease for key '" + e.key + "' is stale (fence " + std::to_string(e.fence) +
                   " no longer current)";
          },
          [](const Migration& e) { return "schema migration failed: " + e.message; },
          [](const BackendUnsupported& e) { return "distributed-lock backend unsupported: " + e.message; },
          [](const Invariant& e) { return "distributed lock invariant violated: " + e.message; },
      },
      detail());
}

// ---- EventBusError ----

std::string EventBusError::to_string() const {
  // std::visit needs the same return type from all the lambdas, which is why the literal for
  // Shutdown is wrapped in std::string.
  return std::visit(
      common::Overloaded{
          [](const Publish& e) { return "publish failed: " + e.message; },
          [](const Subscribe& e) { return "subscribe failed: " + e.message; },
          [](const SubscriptionNotFound& e) { return "subscription not found: " + e.subscription_id; },
          [](const Shutdown&) { return std::string("bus shutdown"); },
          [](const Backpressure& e) {
            // The current load comes before the limit: backpressure(100, 100) ends in "(100/100)".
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
      detail());
}

// ---- ExporterType ----

std::string_view to_string(ExporterType type) noexcept {
  switch (type) {
    case ExporterType::Otlp: return "otlp";
    case ExporterType::Jaeger: return "jaeger";
    case ExporterType::Stdout: return "stdout";
  }
  // Yields an empty view for a value outside the enumerators, such as one cast from 9.
  return {};
}

}  // namespace quorvel::core
