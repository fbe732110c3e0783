/*
 * Carries the steps around one run of a child: checking the inputs, writing the script to a
 * temporary file, turning configuration into launch options and limits, and turning the outcome
 * into a value or an error. The functions share no state of their own; the script file's lifetime
 * is tied to its `ScriptFile` object, which must therefore outlive the child's use of the path.
 */
#include "nodes/code/code_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "common/uuid.hpp"
#include "core/value/json.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::code {

using core::NodeError;
using core::Value;

std::string temp_dir() {
  const char* t = std::getenv("TMPDIR");
  return t != nullptr ? std::string(t) : std::string("/tmp");
}

Result<ScriptFile, std::string> ScriptFile::create(std::string_view prefix, std::string_view suffix,
                                                   std::string_view text) {
  std::string path = temp_dir();
  if (path.empty() || path.back() != '/') path += '/';
  path += prefix;
  path += common::uuid_v4();
  path += suffix;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Err(common::process::os_error_text(errno));
  // Takes ownership only once the file has been created, so each error return below deletes it.
  // Built before the open, it would delete a file of another owner when O_EXCL refuses an existing
  // name.
  ScriptFile file(std::move(path));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return Err(common::process::os_error_text(e));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so a script that may be incomplete is
  // not handed out.
  if (::close(fd) != 0) return Err(common::process::os_error_text(errno));
  return file;
}

// The move constructor empties the source's path, so only the last holder deletes the file.
ScriptFile::~ScriptFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<InterpreterInputs, NodeError> read_interpreter_inputs(const core::ValueMap& inputs) {
  InterpreterInputs out;
  const Value* code = inputs.get("code");
  if (code == nullptr || code->as_string() == nullptr) return Err(NodeError::missing_input("code"));
  out.code = code->as_string()->str();
  const Value* vars = inputs.get("output_vars");
  if (vars == nullptr) return Err(NodeError::missing_input("output_vars"));
  if (vars->as_array() == nullptr) {
    return Err(NodeError::invalid_input("output_vars", "array of strings", value_debug_text(*vars)));
  }
  out.output_vars = string_elements(*vars->as_array());
  // Elements that are not strings are passed over, not refused: ["a", 1] gives just "a", while [1,
  // 2] leaves nothing and fails here.
  if (out.output_vars.empty()) {
    return Err(NodeError::invalid_input("output_vars", "non-empty array of strings", "empty or non-string array"));
  }
  const Value* given = inputs.get("inputs");
  if (given == nullptr) {
    out.inputs_json = "{}";
  } else if (given->as_object() == nullptr) {
    return Err(NodeError::invalid_input("inputs", "object", core::json::write(*given)));
  } else {
    out.inputs_json = core::json::write(*given);
  }
  return out;
}

ConfinementConfig read_confinement_config(const core::ValueMap& config) {
  ConfinementConfig c;
  c.confined = bool_or(config, "confined", true);
  c.network = bool_or(config, "allow_network", false);
  return c;
}

std::optional<common::process::ChildConfinement> child_confinement(const ConfinementConfig& config) {
  if (!config.confined) return std::nullopt;
  common::process::ChildConfinement c;
  c.network = config.network;
  return c;
}

std::string launch_error_text(std::string text) {
  // Depends on the opening words of the launch error from common/process; if that wording changes,
  // the hint silently disappears.
  if (text.starts_with("confinement is unavailable")) {
    text += " (the configuration \"confined\": false runs the node without it)";
  }
  return text;
}

std::vector<std::pair<std::string, std::string>> child_environment(
    std::vector<std::pair<std::string, std::string>> extra) {
  auto env = common::process::base_environment();
  for (auto& pair : extra) env.push_back(std::move(pair));
  return env;
}

std::optional<std::chrono::nanoseconds> seconds_limit(std::int64_t seconds) {
  if (seconds < 0) return std::nullopt;
  // The largest count of seconds that fits in 64-bit nanoseconds, 9223372036. A larger value would
  // overflow in the conversion, so it counts as no limit, like a negative one. Zero stays a real
  // limit of zero.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  if (seconds > kMax) return std::nullopt;
  return std::chrono::seconds(seconds);
}

std::optional<std::chrono::nanoseconds> millis_limit(std::int64_t millis) {
  if (millis < 0) return std::nullopt;
  // The same bound in milliseconds, 9223372036854.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  if (millis > kMax) return std::nullopt;
  return std::chrono::milliseconds(millis);
}

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

NodeError failed_with(std::string prefix, std::string detail) {
  // Must come before `detail` is moved into the source, or the message would lose its text.
  prefix += detail;
  return NodeError::execution_failed(std::move(prefix), core::source_text(std::move(detail)));
}

Result<std::optional<Value>, NodeError> result_json(std::string_view result, std::string_view out,
                                                    std::string_view language) {
  // An empty channel is a success without a value, distinct from a written JSON null, which gives
  // a value. `out` is never parsed; it only fills the error message.
  if (result.empty()) return std::optional<Value>();
  auto parsed = core::json::read(decode_utf8_lossy(result));
  if (!parsed) {
    return Err(failed_with("failed to parse " + std::string(language) + " output JSON: ",
                           parsed.error().to_string() + ". Raw stdout: " + std::string(out)));
  }
  return std::optional<Value>(std::move(parsed).value());
}

NodeError interpreter_failed(std::string_view language, int code, std::string_view err) {
  return NodeError::execution_failed(std::string(language) + " execution failed (exit code: " + std::to_string(code) +
                                     "): " + std::string(err));
}

std::chrono::nanoseconds timeout_duration(std::optional<std::chrono::nanoseconds> limit) {
  // An error needs some duration, so an absent limit is shown as the largest one.
  return limit.value_or(std::chrono::nanoseconds::max());
}

}  // namespace quorvel::nodes::code
