// Read masking by classification: a field's effective level (with the
// fail-closed HighlyConfidential default for fields that declare none), the
// per-thread caller clearance and its guard, record masking and the
// redaction of validation errors about classified fields.
//
// The caller clearance is read once, on the calling thread, when an
// operation starts (capture_read_context), and the captured value travels
// with the call down to where records are masked: work that continues on a
// pooled thread must never read that thread's clearance, which belongs to
// whatever ran there before (or is Public).
//
//   auto ctx = classification::capture_read_context();      // caller's thread
//   ... hop to a pool thread ...
//   auto shown = classification::apply_read_classification(model, record, ctx);
//
// Threads: the clearance is per OS thread; the set of fields that already
// warned about the fail-closed default is process-wide under a mutex.
//
// A redacted validation error names the value's kind only when its text starts
// with a debug form (`Integer(`, `Float(`, `Bool(`); the layer's own errors
// carry plain texts, so they read `<classified string>`.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "core/value/value.hpp"
#include "zantoria/classification/classification.hpp"
#include "zantoria/model/model.hpp"
#include "zantoria/validation/validation_error.hpp"

namespace quorvel::zantoria {

// The calling thread's clearance; Public on a thread that never set one.
DataClassification current_caller_clearance() noexcept;
// Sets the calling thread's clearance until something sets it again.
void set_caller_clearance(DataClassification level) noexcept;
// Back to Public.
void reset_caller_clearance() noexcept;

// Raises the calling thread's clearance while it lives. reset() (and the
// destructor) restore the previous level, once, and only on the thread that
// entered the guard: on any other thread it changes nothing and logs WARN
// "zantoria.classification.clearance_guard_cross_thread_drop".
//
// A guard made with `deferred` installs nothing until enter(); entering
// again before a reset saves the level the earlier entry installed, so the
// later reset brings that one back.
class CallerClearanceGuard {
 public:
  struct Deferred {};
  static constexpr Deferred deferred{};

  explicit CallerClearanceGuard(DataClassification level);
  CallerClearanceGuard(DataClassification level, Deferred) noexcept : entered_(level) {}
  ~CallerClearanceGuard() { reset(); }
  CallerClearanceGuard(const CallerClearanceGuard&) = delete;
  CallerClearanceGuard& operator=(const CallerClearanceGuard&) = delete;

  // Saves the calling thread's level and identity (replacing what an
  // earlier entry saved) and installs the guard's level.
  void enter() noexcept;
  void reset() noexcept;
  DataClassification entered_clearance() const noexcept { return entered_; }
  // The level a reset would restore; none before an entry and after a reset.
  std::optional<DataClassification> restore_to() const noexcept { return restore_to_; }
  bool active() const noexcept { return restore_to_.has_value(); }

 private:
  std::optional<DataClassification> restore_to_;
  std::thread::id owner_;
  DataClassification entered_;
};

namespace classification {

// What a read operation knows about its caller, captured on the caller's
// thread when the operation starts.
struct ReadContext {
  DataClassification clearance = DataClassification::Public;
};
ReadContext capture_read_context() noexcept;

// The field's effective classification, else its declared one, else Public
// for the primary key, an auto-managed or the soft-delete field, else
// HighlyConfidential; the first time a model field takes that default in
// the process a WARN goes to target "zantoria.classification.fail_closed_default".
DataClassification effective_level(std::string_view model, const FieldDef& field);

// How a value of `field` reads on the read path at `threshold` (the level
// one above the caller's clearance): nothing when its effective level is
// below the threshold, else the strategy that masks it (Redact when it has
// none, or None). Warns as effective_level does.
std::optional<MaskingStrategy> read_masking(std::string_view model, const FieldDef& field,
                                            DataClassification threshold);

// A copy of `record` (an object) whose fields at or above `threshold` are
// masked by their strategy (Redact when they have none or None). Keys that
// name no field are copied. A non-object record comes back unchanged.
core::Value mask_record(std::string_view model, std::span<const FieldDef> fields, const core::Value& record,
                        DataClassification threshold);

// The read path: unchanged at clearance HighlyConfidential, else masked at
// the threshold one above the clearance captured in `context`.
core::Value apply_read_classification(const ModelDefinition& model, const core::Value& record,
                                      const ReadContext& context);

// Rewrites, in place, the errors about fields that are not Public: field
// "<classified>", message "<classified kind> failed <validator> validation",
// no value. Gives how many it rewrote. The kind word comes from `record`'s
// own value of the field when given (the layer's errors carry plain texts
// such as "5"), else from a debug-form value text ("Integer(", "Float(",
// "Bool("): integer, float, boolean, else string; "<classified>" for an
// error that carries no value.
std::size_t redact_classified_errors(std::span<const FieldDef> fields, std::vector<FieldValidationError>& errors,
                                     const core::ValueMap* record = nullptr);

}  // namespace classification
}  // namespace quorvel::zantoria
