// What the three running code nodes share: the script file of one
// execution, the reading of `code`, `output_vars` and `inputs`, the child's
// environment, confinement and time limit, and the interpreters' result.
#pragma once

#include "nodes/support/param_table.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process/child_process.hpp"
#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"
#include "nodes/support/value_conversions.hpp"

namespace quorvel::nodes::code {

inline constexpr std::string_view kCategory = "code";

// A generated script in the temporary directory (TMPDIR, else /tmp), made
// with O_EXCL and mode 0600 under a fresh random name, and deleted when the
// object goes, on every path.
class ScriptFile {
 public:
  // Writes `text` to "<tmp>/<prefix><uuid><suffix>"; the error is the
  // "<strerror> (os error N)" text.
  static Result<ScriptFile, std::string> create(std::string_view prefix, std::string_view suffix,
                                                std::string_view text);
  ScriptFile(ScriptFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ScriptFile& operator=(ScriptFile&&) = delete;
  ScriptFile(const ScriptFile&) = delete;
  ~ScriptFile();
  const std::string& path() const noexcept { return path_; }

 private:
  explicit ScriptFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// The system temporary directory: TMPDIR when set, else "/tmp".
std::string temp_dir();

// The interpreters' common inputs: `code` (MissingInput), `output_vars`
// (MissingInput, then InvalidInput "array of strings" or "non-empty array of
// strings"), `inputs` (InvalidInput "object") as compact JSON text ("{}"
// when absent).
struct InterpreterInputs {
  std::string code;
  std::vector<std::string> output_vars;
  std::string inputs_json;
};
Result<InterpreterInputs, core::NodeError> read_interpreter_inputs(const core::ValueMap& inputs);

// The String elements of an Array, in order: string_elements.

// How a running code node confines its child, read from its configuration:
// "confined" (Bool, default true; false runs the child with the hardened
// launch only, for kernels that refuse the namespaces) and "allow_network"
// (Bool, default false: the child has a loopback of its own only).
struct ConfinementConfig {
  bool confined = true;
  bool network = false;
};
ConfinementConfig read_confinement_config(const core::ValueMap& config);
// The launch option for `config`, none when unconfined.
std::optional<common::process::ChildConfinement> child_confinement(const ConfinementConfig& config);
// A launch error's text, with the way out named when confinement is what
// this host cannot give.
std::string launch_error_text(std::string text);

// The environment of a code child: the fixed base, then `extra`.
std::vector<std::pair<std::string, std::string>> child_environment(
    std::vector<std::pair<std::string, std::string>> extra = {});

// A limit in seconds as the child run reads it: a negative one is no limit.
std::optional<std::chrono::nanoseconds> seconds_limit(std::int64_t seconds);
std::optional<std::chrono::nanoseconds> millis_limit(std::int64_t millis);

// Whole milliseconds since `start`.
std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start);

// ExecutionFailed "<prefix><detail>" keeping `detail` as the source.
core::NodeError failed_with(std::string prefix, std::string detail);

// The integer (the bool) under `key`, else `fallback`: the library's typed
// reads, a value of another kind counting as absent.
using nodes::bool_or;
using nodes::integer_or;

// The JSON document an interpreter's script wrote on its result channel,
// parsed: none when the channel stayed empty (the script ended before it
// wrote); ExecutionFailed "failed to parse <language> output JSON: <why>.
// Raw stdout: <out>" when it is no JSON.
Result<std::optional<core::Value>, core::NodeError> result_json(std::string_view result, std::string_view out,
                                                                std::string_view language);

// ExecutionFailed "<language> execution failed (exit code: <code>): <err>",
// for a child that did not exit 0, whatever it wrote.
core::NodeError interpreter_failed(std::string_view language, int code, std::string_view err);

// The time limit of a Timeout error.
std::chrono::nanoseconds timeout_duration(std::optional<std::chrono::nanoseconds> limit);

}  // namespace quorvel::nodes::code
