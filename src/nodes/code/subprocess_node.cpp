// SubprocessNode: one allow-listed program per execution, started hardened
// and confined by the child run (common/process), with its arguments,
// input, extra environment pairs, working directory and time limit.
// Confined, the program sees the system's /usr, its own installation, a
// private /tmp and the working directory (writable, with the permissions of
// the child's user, nobody when the host runs as root), which is also where
// it starts; without one it starts in its /tmp.
#include "core/nodes/node_support.hpp"
#include "nodes/code/code_nodes.hpp"
#include "nodes/code/code_scripts.hpp"
#include "nodes/code/code_support.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::code {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
namespace process = common::process;

constexpr std::string_view kType = "SubprocessNode";

std::vector<ParamRow> input_rows() {
  return {{"command", ParamType::Kind::String, "Command to execute", true, true},
          {"args", ParamType::array(ParamType::Kind::String), "Arguments to pass to the command", true, true},
          {"stdin_data", ParamType::Kind::String, "Data to pipe to stdin", false, true},
          {"env", ParamType::Kind::Object, "Additional environment variables", false, true},
          {"working_dir", ParamType::Kind::String, "Working directory for the command", false, true},
          {"timeout_seconds", ParamType::Kind::Integer, "Timeout in seconds", false, true},
          {"allowed_commands", ParamType::array(ParamType::Kind::String), "Whitelist of allowed commands", true,
           true},
          {"capture_stderr", ParamType::Kind::Boolean, "Whether to capture stderr", false, true}};
}

std::vector<ParamRow> output_rows() {
  return {{"stdout", ParamType::Kind::String, "Standard output from the command", false, true},
          {"stderr", ParamType::Kind::String, "Standard error from the command", false, true},
          {"exit_code", ParamType::Kind::Integer, "Process exit code", false, true},
          {"timed_out", ParamType::Kind::Boolean, "Whether the process was killed by timeout", false, true},
          {"execution_time_ms", ParamType::Kind::Integer, "Execution time in milliseconds", false, true}};
}

std::vector<core::ParamDef> with_defaults(std::vector<core::ParamDef> params) {
  for (auto& p : params) {
    if (p.name.view() == "timeout_seconds") p.default_value = Value(std::int64_t{30});
    if (p.name.view() == "capture_stderr") p.default_value = Value(true);
  }
  return params;
}

class SubprocessNode final : public core::nodes::ParamListNode {
 public:
  SubprocessNode(std::vector<std::string> allowed, std::int64_t timeout_seconds, bool capture_stderr,
                 ConfinementConfig confinement)
      : core::nodes::ParamListNode(with_defaults(instance_params(input_rows())), instance_params(output_rows())),
        allowed_(std::move(allowed)),
        timeout_seconds_(timeout_seconds),
        capture_stderr_(capture_stderr),
        confinement_(confinement) {}

  std::string_view type_name() const override { return kType; }

  boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                             const core::ExecutionContext&) const override {
    const auto start = std::chrono::steady_clock::now();
    const Value* command_value = inputs.get("command");
    if (command_value == nullptr || command_value->as_string() == nullptr) {
      co_return Err(NodeError::missing_input("command"));
    }
    const std::string command = command_value->as_string()->str();
    const Value* args_value = inputs.get("args");
    if (args_value == nullptr) co_return Err(NodeError::missing_input("args"));
    if (args_value->as_array() == nullptr) {
      co_return Err(NodeError::invalid_input("args", "array of strings", value_debug_text(*args_value)));
    }
    std::vector<std::string> args = string_elements(*args_value->as_array());

    std::vector<std::string> allowed;
    if (const Value* requested = inputs.get("allowed_commands"); requested != nullptr) {
      if (requested->as_array() == nullptr) {
        co_return Err(NodeError::invalid_input("allowed_commands", "array of strings", value_debug_text(*requested)));
      }
      // An input never widens a configured list.
      for (auto& entry : string_elements(*requested->as_array())) {
        bool configured = allowed_.empty();
        for (const auto& c : allowed_) configured = configured || c == entry;
        if (configured) allowed.push_back(std::move(entry));
      }
    } else {
      allowed = allowed_;
    }
    if (allowed.empty()) {
      co_return Err(
          NodeError::invalid_input("allowed_commands", "non-empty array of allowed command names", "empty list"));
    }

    std::vector<std::pair<std::string, std::string>> pairs;
    if (const Value* env = inputs.get("env"); env != nullptr && env->as_object() != nullptr) {
      for (const auto& [key, value] : *env->as_object()) {
        if (const auto* s = value.as_string()) pairs.emplace_back(std::string(key.view()), s->str());
      }
    }
    process::ChildSpec spec;
    spec.env = child_environment(std::move(pairs));
    if (auto allowed_check = check_command_allowed(command, allowed, process::path_of(spec.env)); !allowed_check) {
      co_return Err(std::move(allowed_check).error());
    }
    if (const Value* v = inputs.get("stdin_data"); v != nullptr && v->as_string() != nullptr) {
      spec.stdin_data = v->as_string()->str();
    }
    if (const Value* v = inputs.get("working_dir"); v != nullptr && v->as_string() != nullptr) {
      spec.working_dir = v->as_string()->str();
    }
    std::int64_t limit = integer_or(inputs, "timeout_seconds", timeout_seconds_);
    bool capture_stderr = bool_or(inputs, "capture_stderr", capture_stderr_);
    spec.program = command;
    spec.args = std::move(args);
    spec.capture_stderr = capture_stderr;
    spec.time_limit = seconds_limit(limit);
    spec.confinement = child_confinement(confinement_);

    auto outcome = co_await process::run_child(std::move(spec));
    const std::int64_t elapsed = elapsed_ms(start);
    if (!outcome) {
      auto& e = outcome.error();
      const std::string prefix = e.kind == process::ChildErrorKind::Spawn ? "failed to spawn command '"
                                                                          : "command '";
      const std::string middle = e.kind == process::ChildErrorKind::Spawn ? "': " : "' process error: ";
      co_return Err(failed_with(prefix + command + middle, launch_error_text(std::move(e.text))));
    }
    ValueMap out;
    if (auto* exit = std::get_if<process::ChildExit>(&outcome.value())) {
      out.insert("stdout", Value(decode_utf8_lossy(exit->out)));
      out.insert("stderr", Value(capture_stderr ? decode_utf8_lossy(exit->err) : std::string()));
      out.insert("exit_code", Value(std::int64_t{exit->code}));
      out.insert("timed_out", Value(false));
    } else {
      out.insert("stdout", Value(""));
      out.insert("stderr", Value(""));
      out.insert("exit_code", Value(std::int64_t{-1}));
      out.insert("timed_out", Value(true));
    }
    out.insert("execution_time_ms", Value(elapsed));
    co_return out;
  }

 private:
  std::vector<std::string> allowed_;
  std::int64_t timeout_seconds_;
  bool capture_stderr_;
  ConfinementConfig confinement_;
};

}  // namespace

std::unique_ptr<core::NodeFactory> make_subprocess_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Executes allowed external commands as subprocesses with timeout enforcement",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"code", "subprocess", "command"}),
      [](ValueMap config) -> core::NodeResult {
        std::int64_t timeout = integer_or(config, "timeout_seconds", 30);
        std::vector<std::string> allowed;
        if (const core::Array* given = array_input(config, "allowed_commands")) allowed = string_elements(*given);
        bool capture = bool_or(config, "capture_stderr", true);
        return std::shared_ptr<const core::Node>(std::make_shared<SubprocessNode>(std::move(allowed), timeout, capture,
                                                                             read_confinement_config(config)));
      });
}

}  // namespace quorvel::nodes::code
