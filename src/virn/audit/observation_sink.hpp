// The evidence records of recorded tool decisions and the sinks that keep
// them: in memory, or one JSON-lines file under the audit files' crash
// rules (json_lines_file.hpp).
//
//   FileObservationSink sink(dir + "/evidence.jsonl");
//   QV_TRY(sink.emit(evidence));        // durable when it returns
//   sink.count();                       // whole records in the file
//
// Evidence is written as one whitespace-free object with the keys schema,
// source, timestamp, gradient, action, payload in that order, gradient
// "AutoApproved" .. "Blocked" (case-sensitive), payload any JSON value;
// read from an object (unknown keys skipped, repeats refused, all six
// required) or an array of exactly six ("struct Evidence with 6 elements").
//
// ObservationError messages: "observation I/O error: {system error}",
// "observation JSON encoding or decoding failed: {error}", "observation
// schema violation: {text}".
//
// MemoryObservationSink::emit logs INFO "virn.observation"
// "virn.observation.emit" (schema, source, gradient, action) and keeps a
// copy; it never fails. FileObservationSink::emit appends under its write
// mutex (0600 in the creating open, no symbolic link followed, one write,
// fdatasync) and logs "virn.observation.emit.file" only after the sync; a
// failure is the I/O error and logs nothing. Its count() takes no lock: a
// missing file is the I/O error, a complete non-UTF-8 line too, and an
// unreadable line followed by another non-empty line is the schema
// violation "corrupt evidence record in {path} followed by more content —
// an unparseable line is tolerated ONLY as a torn final line from a crash,
// so this is corruption or tampering and the sink refuses to report a
// silently truncated count"; an unreadable last line is not counted.
//
// tighten_sink_file_permissions sets 0600 without following a link; a
// failure is logged (WARN "virn.observation", "failed to tighten observation
// sink file permissions to 0o600", event "chmod.failure", path, error).
//
// Sinks are shared between threads; every operation is thread-safe.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "core/value/json_parser.hpp"
#include "ovex/canonical.hpp"
#include "ovex/records/record_fields.hpp"
#include "virn/audit/tiered_audit_event.hpp"

namespace quorvel::virn {

struct Evidence {
  std::string schema;
  std::string source;
  std::string timestamp;  // never parsed here
  GradientZone gradient = GradientZone::AutoApproved;
  std::string action;
  ovex::canonical::JsonValue payload;
  friend bool operator==(const Evidence&, const Evidence&) = default;
};

constexpr auto record_fields(std::type_identity<Evidence>) {
  using ovex::records::field;
  using R = Evidence;
  return ovex::records::record_table("Evidence", field("schema", &R::schema), field("source", &R::source),
                                     field("timestamp", &R::timestamp), field("gradient", &R::gradient),
                                     field("action", &R::action), field("payload", &R::payload));
}

// The JSON text of one line, without its line break.
Result<std::string, ovex::OvexError> to_json_line(const Evidence& evidence);
Result<Evidence, core::json::Error> read_evidence(std::string_view text);

struct ObservationErrorKinds {
  enum class Kind : std::uint8_t { Io, Json, SchemaViolation };
  template <int Tag>
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  using Io = Text<0>;
  using Json = Text<1>;
  using SchemaViolation = Text<2>;
  using Detail = std::variant<Io, Json, SchemaViolation>;
  static constexpr std::string_view kKindNames[] = {"Io", "Json", "SchemaViolation"};
};

class ObservationError : public common::ErrorBase<ObservationErrorKinds> {
 public:
  ObservationError(Detail detail) : ErrorBase(std::move(detail)) {}  // NOLINT
  std::string message() const;
  std::string to_string() const { return message(); }
};

class ObservationSink {
 public:
  virtual ~ObservationSink() = default;
  virtual Result<void, ObservationError> emit(const Evidence& evidence) = 0;
  virtual Result<std::size_t, ObservationError> count() const = 0;
};

class MemoryObservationSink final : public ObservationSink {
 public:
  Result<void, ObservationError> emit(const Evidence& evidence) override;
  Result<std::size_t, ObservationError> count() const override;
  // Copies, in emit order.
  std::vector<Evidence> records() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Evidence> records_;
};

class FileObservationSink final : public ObservationSink {
 public:
  // Touches nothing: the file is made by the first emit.
  explicit FileObservationSink(std::string path) : path_(std::move(path)) {}
  const std::string& path() const noexcept { return path_; }
  Result<void, ObservationError> emit(const Evidence& evidence) override;
  Result<std::size_t, ObservationError> count() const override;

 private:
  std::string path_;
  std::mutex write_mutex_;
};

void tighten_sink_file_permissions(const std::string& path);

}  // namespace quorvel::virn
