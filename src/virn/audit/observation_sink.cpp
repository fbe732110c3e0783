/*
 * Turns evidence records into JSON lines, keeps them in memory or in a file, and counts them back.
 * In the file sink, emit encodes first, appends under the mutex, then logs; count reads the whole
 * file again through scan_json_lines and read_evidence, so no running total is kept. The memory
 * sink guards its vector with one mutex and answers from it directly. File and encoding failures
 * come back as an ObservationError.
 */
#include "virn/audit/observation_sink.hpp"

#include "common/log.hpp"
#include "common/overloaded.hpp"
#include "ovex/records/record_reader.hpp"
#include "virn/audit/json_lines_file.hpp"

namespace quorvel::virn {
namespace {

common::log::Fields emit_fields(const Evidence& e) {
  // The timestamp and payload are left out, so the log line does not carry the recorded data
  // itself.
  return {{"schema", e.schema},
          {"source", e.source},
          {"gradient", std::string(governance::zone_text(e.gradient))},
          {"action", e.action}};
}

ObservationError io_error(std::string text) { return ObservationError(ObservationError::Io{std::move(text)}); }

}  // namespace

Result<std::string, ovex::OvexError> to_json_line(const Evidence& evidence) { return ovex::records::to_text(evidence); }

Result<Evidence, core::json::Error> read_evidence(std::string_view text) {
  return ovex::records::read_json_text<Evidence>(text);
}

std::string ObservationError::message() const {
  // Io, Json and SchemaViolation each hold one string but are distinct types through their tag, so
  // the visit can pick the prefix by kind.
  return std::visit(common::Overloaded{
                        [](const Io& e) { return "observation I/O error: " + e.text; },
                        [](const Json& e) { return "observation JSON encoding or decoding failed: " + e.text; },
                        [](const SchemaViolation& e) { return "observation schema violation: " + e.text; },
                    },
                    detail());
}

Result<void, ObservationError> MemoryObservationSink::emit(const Evidence& evidence) {
  // The check spares building the fields when Info is off. Logging comes before the lock, so with
  // several threads the log order may differ from the order in records_.
  if (common::log::enabled(common::log::Level::Info)) {
    common::log::info("virn.observation", "virn.observation.emit", emit_fields(evidence));
  }
  std::lock_guard lock(mutex_);
  records_.push_back(evidence);
  return {};
}

Result<std::size_t, ObservationError> MemoryObservationSink::count() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

std::vector<Evidence> MemoryObservationSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

Result<void, ObservationError> FileObservationSink::emit(const Evidence& evidence) {
  // Encoding comes before the lock and the file, so a record that cannot be encoded leaves the
  // file untouched.
  auto line = to_json_line(evidence);
  if (!line) return Err(ObservationError(ObservationError::Json{line.error().message()}));
  {
    std::lock_guard lock(write_mutex_);
    if (auto written = append_json_line(path_, *line); !written) return Err(io_error(os_error_text(written.error())));
  }
  if (common::log::enabled(common::log::Level::Info)) {
    common::log::info("virn.observation", "virn.observation.emit.file", emit_fields(evidence));
  }
  return {};
}

Result<std::size_t, ObservationError> FileObservationSink::count() const {
  std::size_t read = 0;
  auto scanned = scan_json_lines(path_, [&](std::string_view line) {
    // Returning false leaves the decision to the scan: of three lines, an unparseable third gives
    // a count of 2, while an unparseable second gives an error and the partial count is dropped.
    if (!read_evidence(line)) return false;
    ++read;
    return true;
  });
  if (!scanned) {
    const LineScanError& e = scanned.error();
    switch (e.kind) {
      case LineScanError::Kind::Os:
        return Err(io_error(os_error_text(e.os_error)));
      case LineScanError::Kind::NotUtf8:
        return Err(io_error("stream did not contain valid UTF-8"));
      case LineScanError::Kind::CorruptFollowed:
        return Err(ObservationError(ObservationError::SchemaViolation{
            "corrupt evidence record in " + path_ +
            " followed by more content — an unparseable line is tolerated ONLY as a torn final line from a crash, "
            "so this is corruption or tampering and the sink refuses to report a silently truncated count"}));
    }
  }
  return read;
}

void tighten_sink_file_permissions(const std::string& path) {
  if (auto done = set_owner_only_mode(path); !done) {
    common::log::warn("virn.observation", "failed to tighten observation sink file permissions to 0o600",
                      {{"event", "chmod.failure"}, {"path", path}, {"error", os_error_text(done.error())}});
  }
}

}  // namespace quorvel::virn
