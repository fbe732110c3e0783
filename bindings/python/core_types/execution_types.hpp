// The execution record classes: ExecutionStatus, ExecutionRecord and
// ExecutionQuery, each wrapping one engine value. Records and queries cross
// into the stores as copies (record_codecs.hpp).
#pragma once

#include <optional>
#include <string_view>

#include "core/store_api/execution_store.hpp"
#include "core/store_api/records.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

struct ExecutionStatusClass {
  using Value = core::ExecutionStatus;
  static constexpr const char* kName = "ExecutionStatus";
  static frame::ClassSpec spec();
};
struct ExecutionRecordClass {
  using Value = core::ExecutionRecord;
  static constexpr const char* kName = "ExecutionRecord";
  static frame::ClassSpec spec();
};
struct ExecutionQueryClass {
  using Value = core::ExecutionQuery;
  static constexpr const char* kName = "ExecutionQuery";
  static frame::ClassSpec spec();
};
using PyExecutionStatus = frame::Class<ExecutionStatusClass>;
using PyExecutionRecord = frame::Class<ExecutionRecordClass>;
using PyExecutionQuery = frame::Class<ExecutionQueryClass>;

// The status of an accepted status word: the lower-case word or the same
// word with a capital initial ("running", "Running"), nothing else.
std::optional<core::ExecutionStatus> parse_status_word(std::string_view word) noexcept;

}  // namespace quorvel::python
