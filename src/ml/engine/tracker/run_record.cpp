/*
 * Converts run records to JSON text and back. Encoding first looks for metric values JSON cannot
 * hold, then streams the record through one writer in a fixed member order. Decoding hands
 * read_run to the JSON reader, which calls back with a member's index in kFields, so the order of
 * names in kFields and the case numbers of each switch must change together. Each callback has to
 * consume exactly one value, and the first error travels up to decode_run_record, which turns it
 * into an MlError. A member the encoder may leave out must also be marked optional in the reader's
 * form.
 */
#include "ml/engine/tracker/run_record.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "core/value/json.hpp"
#include "core/value/json_record.hpp"

namespace quorvel::ml::engine {

namespace json = core::json;
using Token = json::Reader::Token;

std::string_view run_status_text(RunStatus status) noexcept {
  switch (status) {
    case RunStatus::Running: return "RUNNING";
    case RunStatus::Completed: return "COMPLETED";
    case RunStatus::Failed: return "FAILED";
    case RunStatus::Killed: return "KILLED";
  }
  // Reached only by a value outside the enumerators, which a cast can produce. It gives the same
  // fallback as parse_run_status.
  return "RUNNING";
}

RunStatus parse_run_status(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    // Only ASCII letters change, whatever the locale, so "Completed" matches COMPLETED. Other
    // bytes stay as they are and make the comparisons below fail, which ends in Running.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "COMPLETED") return RunStatus::Completed;
  if (upper == "FAILED") return RunStatus::Failed;
  if (upper == "KILLED") return RunStatus::Killed;
  return RunStatus::Running;
}

// The id is stored as given, with no check here that it is new. Members not set here keep the
// defaults of LocalRunRecord, so the status is Running and end_time is empty.
LocalRunRecord new_run_record(std::string run_id, std::string name, std::optional<std::string> experiment_name) {
  LocalRunRecord record;
  record.run_id = std::move(run_id);
  record.name = std::move(name);
  record.experiment_name = std::move(experiment_name);
  record.start_time = std::chrono::system_clock::now();
  return record;
}

// The cast drops the part below a millisecond: 1500.9 ms gives 1500. A negative count must become
// 0 before the conversion to unsigned, which would otherwise turn -5 into a number close to 2^64.
std::uint64_t to_epoch_ms(WallTime t) noexcept {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

WallTime from_epoch_ms(std::uint64_t ms) noexcept {
  // Past what the clock holds (about year 2262) the time saturates.
  constexpr std::uint64_t kMaxMs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(WallTime::duration::max()).count());
  // The clamp comes before the signed cast and the addition, because a larger count would overflow
  // the clock's own ticks. kMaxMs is itself rounded down to whole milliseconds, so converting it
  // back still fits.
  return WallTime{} + std::chrono::milliseconds(static_cast<std::int64_t>(ms > kMaxMs ? kMaxMs : ms));
}

// ---- writing -------------------------------------------------------------

namespace {

// Tries each kind in turn and writes null for a parameter that holds none of them, which
// param_from reads back as none. Unlike a metric, a non-finite Float does not make encoding fail.
void write_param(json::PrettyWriter& w, const ParamValue& p) {
  if (const bool* b = p.as_bool()) return w.boolean(*b);
  if (const std::int64_t* i = p.as_int()) return w.integer(*i);
  if (const double* d = p.as_float()) return std::isfinite(*d) ? w.real(*d) : w.integer(0);
  if (const std::string* s = p.as_text()) return w.string(*s);
  w.null();
}

}  // namespace

Result<std::string, MlError> encode_run_record(const LocalRunRecord& record) {
  // Refused before anything is written, so a caller never saves half a file.
  for (const auto& [key, entries] : record.metrics) {
    for (const LocalMetricEntry& e : entries) {
      // The first bad value, in key order and then logging order, decides the message. The sign
      // test can tell the infinities apart only because NaN has already been picked out.
      if (!std::isfinite(e.value)) {
        return Err(MlError::invalid_input(
            "failed to serialize run: metric '" + key + "' holds the non-finite value " +
            (std::isnan(e.value) ? std::string("NaN") : std::string(e.value < 0 ? "-inf" : "inf")) +
            ", which JSON cannot hold"));
      }
    }
  }
  std::string out;
  json::PrettyWriter w(out);
  w.begin_object();
  w.key("run_id");
  w.string(record.run_id);
  w.key("name");
  w.string(record.name);
  // No member is written when there is no experiment, rather than a null. The reader takes both
  // forms, so a text holding null here loads too.
  if (record.experiment_name) {
    w.key("experiment_name");
    w.string(*record.experiment_name);
  }
  w.key("params");
  w.begin_object();
  for (const auto& [name, value] : record.params) {
    w.key(name);
    write_param(w, value);
  }
  w.end_object();
  w.key("metrics");
  w.begin_object();
  for (const auto& [key, entries] : record.metrics) {
    w.key(key);
    w.begin_array();
    for (const LocalMetricEntry& e : entries) {
      w.begin_object();
      w.key("step");
      w.unsigned_integer(e.step);
      w.key("value");
      w.real(e.value);
      w.key("timestamp_ms");
      w.unsigned_integer(to_epoch_ms(e.timestamp));
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
  // Empty tags and artifacts leave no member behind, and the reader then keeps the empty
  // containers of a fresh record. Params and metrics are written even when empty, because read_run
  // does not mark them optional.
  if (!record.tags.empty()) {
    w.key("tags");
    w.begin_object();
    for (const auto& [key, value] : record.tags) {
      w.key(key);
      w.string(value);
    }
    w.end_object();
  }
  if (!record.artifacts.empty()) {
    w.key("artifacts");
    w.begin_array();
    for (const LocalArtifactEntry& a : record.artifacts) {
      w.begin_object();
      w.key("name");
      w.string(a.name);
      w.key("size_bytes");
      w.unsigned_integer(a.size_bytes);
      w.key("timestamp_ms");
      w.unsigned_integer(to_epoch_ms(a.timestamp));
      w.end_object();
    }
    w.end_array();
  }
  w.key("status");
  w.string(run_status_text(record.status));
  w.key("start_time_ms");
  w.unsigned_integer(to_epoch_ms(record.start_time));
  // The key is always written, with null standing for a run that has no end time, so a run that
  // ended at the epoch (0) stays distinct from an open one.
  w.key("end_time_ms");
  if (record.end_time) {
    w.unsigned_integer(to_epoch_ms(*record.end_time));
  } else {
    w.null();
  }
  w.end_object();
  return out;
}

// ---- reading -------------------------------------------------------------

namespace {

using Status = Result<void, json::Error>;

// Inverse of write_param for the scalar kinds. The scalars are tested first, so only an array or
// object reaches the last line and is kept as its JSON text.
ParamValue param_from(const core::Value& v) {
  if (const bool* b = v.as_bool()) return ParamValue::boolean(*b);
  if (const std::int64_t* i = v.as_integer()) return ParamValue::integer(*i);
  if (const double* d = v.as_float()) return ParamValue::real(*d);
  if (const auto* s = v.as_string()) return ParamValue::text(std::string(s->view()));
  if (v.is_null()) return ParamValue::none();
  return ParamValue::text(json::write(v));
}

Status read_f64(json::Reader& r, double& out) {
  // Checking the token before reading gives a type error for text or null, and the dereference
  // below relies on the value being a number.
  if (r.peek() != Token::Number) return Err(r.invalid_type("f64"));
  QV_TRY_ASSIGN(core::Value v, r.read_value());
  if (const std::int64_t* i = v.as_integer()) {
    // A number without a fraction can arrive as an integer, so a metric written as 1 loads as 1.0.
    // Integers beyond 2^53 round to the nearest double.
    out = static_cast<double>(*i);
  } else {
    out = *v.as_float();
  }
  return {};
}

Status read_time(json::Reader& r, WallTime& out) {
  QV_TRY_ASSIGN(std::uint64_t ms, json::read_u64(r));
  out = from_epoch_ms(ms);
  return {};
}

// An object whose repeated keys keep their last value, as maps do.
template <class ReadValue>
Status read_object_members(json::Reader& r, ReadValue&& read_value) {
  // A wrong token is refused before the object is opened. The loop then ends when next_key gives
  // no key, and the callback must consume the value of the key it receives, or the next call would
  // start in the wrong place.
  if (r.peek() != Token::ObjectStart) return Err(r.invalid_type("a map"));
  QV_TRY(r.begin_object());
  for (;;) {
    QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
    if (!key) return {};
    QV_TRY(read_value(std::move(*key)));
  }
}

Status read_metric_entry(json::Reader& r, LocalMetricEntry& e) {
  static constexpr std::array<std::string_view, 3> kFields{"step", "value", "timestamp_ms"};
  // Bit 2 is timestamp_ms, the index in kFields. An entry without it keeps the default timestamp,
  // the epoch.
  const json::RecordForm form{.optional_in_object = 1u << 2, .optional_in_array = 1u << 2};
  return json::read_record(
      r, "LocalMetricEntry", kFields,
      [&](std::size_t i) -> Status {
        switch (i) {
          case 0: {
            QV_TRY_ASSIGN(e.step, json::read_u64(r));
            return {};
          }
          case 1: return read_f64(r, e.value);
          default: return read_time(r, e.timestamp);
        }
      },
      form);
}

Status read_artifact_entry(json::Reader& r, LocalArtifactEntry& a) {
  static constexpr std::array<std::string_view, 3> kFields{"name", "size_bytes", "timestamp_ms"};
  const json::RecordForm form{.optional_in_object = 1u << 2, .optional_in_array = 1u << 2};
  return json::read_record(
      r, "LocalArtifactEntry", kFields,
      [&](std::size_t i) -> Status {
        switch (i) {
          case 0: return json::read_string_into(r, a.name);
          case 1: {
            QV_TRY_ASSIGN(a.size_bytes, json::read_u64(r));
            return {};
          }
          default: return read_time(r, a.timestamp);
        }
      },
      form);
}

Status read_run(json::Reader& r, LocalRunRecord& rec) {
  static constexpr std::array<std::string_view, 10> kFields{"run_id",        "name",       "experiment_name", "params",
                                                            "metrics",       "tags",       "artifacts",       "status",
                                                            "start_time_ms", "end_time_ms"};
  // Bits 2, 5, 6 and 9 stand for experiment_name, tags, artifacts and end_time_ms. Adding a field
  // in the middle of kFields shifts these bits as well as the case numbers below.
  const json::RecordForm form{.optional_in_object = 1u << 2 | 1u << 5 | 1u << 6 | 1u << 9};
  return json::read_record(
      r, "LocalRunRecord", kFields,
      [&](std::size_t i) -> Status {
        switch (i) {
          case 0: return json::read_string_into(r, rec.run_id);
          case 1: return json::read_string_into(r, rec.name);
          case 2:
            if (r.peek() == Token::Null) {
              rec.experiment_name.reset();
              return r.skip_value();
            }
            // The optional must hold a string before read_string_into can fill it through the
            // reference.
            rec.experiment_name.emplace();
            return json::read_string_into(r, *rec.experiment_name);
          case 3:
            // Clearing first makes the member replace what rec held instead of merging with it;
            // the containers below do the same.
            rec.params.clear();
            return read_object_members(r, [&](std::string key) -> Status {
              QV_TRY_ASSIGN(core::Value v, r.read_value());
              rec.params[std::move(key)] = param_from(v);
              return {};
            });
          case 4:
            rec.metrics.clear();
            return read_object_members(r, [&](std::string key) -> Status {
              // The history is built apart and then assigned whole, so a repeated metric key keeps
              // only its last array: "loss" with [a] and then "loss" with [b] leaves [b], not
              // both.
              std::vector<LocalMetricEntry> entries;
              QV_TRY(json::read_sequence(r, [&]() -> Status {
                // The entry is added first and filled in place. The reference stays valid because
                // nothing else grows the vector while the entry is read.
                QV_TRY(read_metric_entry(r, entries.emplace_back()));
                return {};
              }));
              rec.metrics[std::move(key)] = std::move(entries);
              return {};
            });
          case 5:
            rec.tags.clear();
            return read_object_members(r, [&](std::string key) -> Status {
              QV_TRY_ASSIGN(std::string value, r.read_string());
              rec.tags[std::move(key)] = std::move(value);
              return {};
            });
          case 6:
            rec.artifacts.clear();
            return json::read_sequence(r, [&]() -> Status {
              QV_TRY(read_artifact_entry(r, rec.artifacts.emplace_back()));
              return {};
            });
          case 7: {
            QV_TRY_ASSIGN(std::string status, r.read_string());
            rec.status = parse_run_status(status);
            return {};
          }
          case 8: return read_time(r, rec.start_time);
          // Index 9, end_time_ms. Null clears the end time, the counterpart of what the encoder
          // writes for an open run.
          default:
            if (r.peek() == Token::Null) {
              rec.end_time.reset();
              return r.skip_value();
            }
            rec.end_time.emplace();
            return read_time(r, *rec.end_time);
        }
      },
      form);
}

}  // namespace

// run_id serves only to label the error. The id in the returned record comes from the text, and
// the two are not compared here.
Result<LocalRunRecord, MlError> decode_run_record(std::string_view run_id, std::string_view text) {
  auto record = json::read_document<LocalRunRecord>(text, read_run);
  if (!record) {
    return Err(MlError::invalid_input("failed to deserialize run '" + std::string(run_id) +
                                      "': " + record.error().to_string()));
  }
  return std::move(*record);
}

}  // namespace quorvel::ml::engine
