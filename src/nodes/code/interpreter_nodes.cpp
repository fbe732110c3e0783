// EmbeddedPythonNode and EmbeddedJSNode: user code in a python3 or node
// child, through a generated script file (code_scripts.hpp) copied into the
// child's confined view, the result coming back on the launch's result
// channel, apart from standard output: what the code prints (its inputs
// included) never becomes outputs, and a child that does not exit 0 fails
// whatever it wrote. python3 runs isolated (-I: no PYTHON* variables, no
// user site, the script's directory not on sys.path); node runs under its
// permission model, allowed to read its script and nothing else of the file
// system.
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

constexpr std::string_view kPythonType = "EmbeddedPythonNode";
constexpr std::string_view kJsType = "EmbeddedJSNode";

// Runs the interpreter of `spec` on its wrapper script and removes the
// script once the child is done. A failure to start is "failed to spawn
// <program> process: ...", any other failure "<program> process error:
// ...", and the time limit running out a Timeout.
boost::asio::awaitable<Result<process::ChildExit, NodeError>> run_script(process::ChildSpec spec, ScriptFile script) {
  const std::string program = spec.program;
  const auto limit = spec.time_limit;
  auto outcome = co_await process::run_child(std::move(spec));
  { ScriptFile gone = std::move(script); }
  if (!outcome) {
    auto& e = outcome.error();
    co_return Err(failed_with(e.kind == process::ChildErrorKind::Spawn ? "failed to spawn " + program + " process: "
                                                                        : program + " process error: ",
                              launch_error_text(std::move(e.text))));
  }
  auto* exit = std::get_if<process::ChildExit>(&outcome.value());
  if (exit == nullptr) co_return Err(NodeError::timeout(timeout_duration(limit)));
  co_return std::move(*exit);
}

std::vector<ParamRow> python_inputs() {
  return {{"code", ParamType::Kind::String, "Python code to execute", true, true},
          {"inputs", ParamType::Kind::Object, "Variables to inject into the Python namespace", false, true},
          {"output_vars", ParamType::array(ParamType::Kind::String), "Variable names to extract after execution",
           true, true},
          {"timeout_seconds", ParamType::Kind::Integer, "Timeout in seconds", false, true},
          {"allowed_imports", ParamType::array(ParamType::Kind::String), "Additional allowed import module names",
           false, true}};
}

std::vector<ParamRow> python_outputs() {
  return {{"outputs", ParamType::Kind::Object, "Extracted output variables", false, true},
          {"stdout", ParamType::Kind::String, "Captured standard output", false, true},
          {"stderr", ParamType::Kind::String, "Captured standard error", false, true},
          {"execution_time_ms", ParamType::Kind::Integer, "Execution time in milliseconds", false, true}};
}

std::vector<ParamRow> js_inputs() {
  return {{"code", ParamType::Kind::String, "JavaScript code to execute", true, true},
          {"inputs", ParamType::Kind::Object, "Variables to inject into the global scope", false, true},
          {"output_vars", ParamType::array(ParamType::Kind::String), "Variable names to extract after execution",
           true, true},
          {"timeout_ms", ParamType::Kind::Integer, "Timeout in milliseconds", false, true},
          {"console_capture", ParamType::Kind::Boolean, "Whether to capture console output", false, true}};
}

std::vector<ParamRow> js_outputs() {
  return {{"outputs", ParamType::Kind::Object, "Extracted output variables", false, true},
          {"console_output", ParamType::Kind::String, "Captured console output", false, true},
          {"execution_time_ms", ParamType::Kind::Integer, "Execution time in milliseconds", false, true}};
}

std::vector<core::ParamDef> with_default(std::vector<core::ParamDef> params, std::string_view name, Value value) {
  for (auto& p : params) {
    if (p.name.view() == name) p.default_value = value;
  }
  return params;
}

class EmbeddedPythonNode final : public core::nodes::ParamListNode {
 public:
  EmbeddedPythonNode(std::vector<std::string> allowed, std::int64_t timeout_seconds, ConfinementConfig confinement)
      : core::nodes::ParamListNode(with_default(instance_params(python_inputs()), "timeout_seconds",
                                                Value(std::int64_t{30})),
                                   instance_params(python_outputs())),
        allowed_(std::move(allowed)),
        timeout_seconds_(timeout_seconds),
        confinement_(confinement) {}

  std::string_view type_name() const override { return kPythonType; }

  boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                             const core::ExecutionContext&) const override {
    const auto start = std::chrono::steady_clock::now();
    auto read = read_interpreter_inputs(inputs);
    if (!read) co_return Err(std::move(read).error());
    InterpreterInputs in = std::move(read).value();
    std::int64_t seconds = integer_or(inputs, "timeout_seconds", timeout_seconds_);
    std::vector<std::string> allowed = allowed_;
    if (const core::Array* more = array_input(inputs, "allowed_imports")) {
      allowed = extend_allowed_imports(std::move(allowed), string_elements(*more));
    }
    auto script = ScriptFile::create("quorvel_py_", ".py", build_python_script(in.code, allowed, in.output_vars));
    if (!script) co_return Err(failed_with("failed to write Python wrapper script: ", std::move(script).error()));

    process::ChildSpec spec;
    spec.program = "python3";
    spec.args = {"-I", script.value().path()};
    spec.env = child_environment();
    spec.stdin_data = std::move(in.inputs_json);
    spec.time_limit = seconds_limit(seconds);
    spec.result_channel = true;
    spec.confinement = child_confinement(confinement_);
    if (spec.confinement) spec.confinement->copied_files.push_back(script.value().path());
    auto ran = co_await run_script(std::move(spec), std::move(script).value());
    const std::int64_t elapsed = elapsed_ms(start);
    if (!ran) co_return Err(std::move(ran).error());
    const process::ChildExit* exit = &ran.value();
    std::string out = decode_utf8_lossy(exit->out);
    std::string err = decode_utf8_lossy(exit->err);
    if (exit->code != 0) co_return Err(interpreter_failed("Python", exit->code, err));
    auto block = result_json(exit->result, out, "Python");
    if (!block) co_return Err(std::move(block).error());
    // The script ran to its end: what it printed, less the line end of its
    // last line; a script that ended early keeps its whole output.
    std::string stdout_text = out;
    if (*block) {
      const auto last = stdout_text.find_last_not_of(" \t\r\n\v\f");
      stdout_text.resize(last == std::string::npos ? 0 : last + 1);
    }
    Value outputs = block->has_value() ? std::move(**block) : Value(ValueMap{});
    ValueMap result;
    result.insert("outputs", std::move(outputs));
    result.insert("stdout", Value(std::move(stdout_text)));
    result.insert("stderr", Value(std::move(err)));
    result.insert("execution_time_ms", Value(elapsed));
    co_return result;
  }

 private:
  std::vector<std::string> allowed_;
  std::int64_t timeout_seconds_;
  ConfinementConfig confinement_;
};

class EmbeddedJSNode final : public core::nodes::ParamListNode {
 public:
  EmbeddedJSNode(std::int64_t timeout_ms, bool console_capture, ConfinementConfig confinement)
      : core::nodes::ParamListNode(
            with_default(with_default(instance_params(js_inputs()), "timeout_ms", Value(std::int64_t{5000})),
                         "console_capture", Value(true)),
            instance_params(js_outputs())),
        timeout_ms_(timeout_ms),
        console_capture_(console_capture),
        confinement_(confinement) {}

  std::string_view type_name() const override { return kJsType; }

  boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                             const core::ExecutionContext&) const override {
    const auto start = std::chrono::steady_clock::now();
    auto read = read_interpreter_inputs(inputs);
    if (!read) co_return Err(std::move(read).error());
    InterpreterInputs in = std::move(read).value();
    std::int64_t millis = integer_or(inputs, "timeout_ms", timeout_ms_);
    bool capture = bool_or(inputs, "console_capture", console_capture_);
    auto script = ScriptFile::create("quorvel_js_", ".js", build_js_script(in.code, in.output_vars, capture));
    if (!script) co_return Err(failed_with("failed to write JavaScript wrapper script: ", std::move(script).error()));

    process::ChildSpec spec;
    spec.program = "node";
    spec.args = {"--no-warnings", "--experimental-permission", "--allow-fs-read=" + script.value().path(),
                 script.value().path()};
    spec.env = child_environment();
    spec.stdin_data = std::move(in.inputs_json);
    spec.time_limit = millis_limit(millis);
    spec.result_channel = true;
    spec.confinement = child_confinement(confinement_);
    if (spec.confinement) spec.confinement->copied_files.push_back(script.value().path());
    auto ran = co_await run_script(std::move(spec), std::move(script).value());
    const std::int64_t elapsed = elapsed_ms(start);
    if (!ran) co_return Err(std::move(ran).error());
    const process::ChildExit* exit = &ran.value();
    if (exit->code != 0) {
      co_return Err(interpreter_failed("JavaScript", exit->code, decode_utf8_lossy(exit->err)));
    }
    auto block = result_json(exit->result, decode_utf8_lossy(exit->out), "JavaScript");
    if (!block) co_return Err(std::move(block).error());
    Value outputs{ValueMap{}};
    std::string console;
    if (const ValueMap* obj = *block ? (*block)->as_object() : nullptr) {
      if (const Value* o = obj->get("outputs")) outputs = *o;
      if (const Value* c = obj->get("console_output"); c != nullptr && c->as_string() != nullptr) {
        console = c->as_string()->str();
      }
    }
    ValueMap result;
    result.insert("outputs", std::move(outputs));
    result.insert("console_output", Value(std::move(console)));
    result.insert("execution_time_ms", Value(elapsed));
    co_return result;
  }

 private:
  std::int64_t timeout_ms_;
  bool console_capture_;
  ConfinementConfig confinement_;
};

}  // namespace

std::unique_ptr<core::NodeFactory> make_embedded_python_factory() {
  return make_library_factory(
      library_metadata(kPythonType, kCategory, "Executes Python code in a sandboxed subprocess with import restrictions",
                       metadata_params(python_inputs()), metadata_params(python_outputs()),
                       {"code", "python", "interpreter"}),
      [](ValueMap config) -> core::NodeResult {
        std::int64_t timeout = integer_or(config, "timeout_seconds", 30);
        std::vector<std::string> allowed = default_allowed_imports();
        if (const core::Array* given = array_input(config, "allowed_imports")) allowed = string_elements(*given);
        return std::shared_ptr<const core::Node>(std::make_shared<EmbeddedPythonNode>(std::move(allowed), timeout,
                                                                                 read_confinement_config(config)));
      });
}

std::unique_ptr<core::NodeFactory> make_embedded_js_factory() {
  return make_library_factory(
      library_metadata(kJsType, kCategory,
                       "Executes JavaScript code in a sandboxed Node.js subprocess with console capture",
                       metadata_params(js_inputs()), metadata_params(js_outputs()),
                       {"code", "javascript", "interpreter"}),
      [](ValueMap config) -> core::NodeResult {
        std::int64_t timeout = integer_or(config, "timeout_ms", 5000);
        bool capture = bool_or(config, "console_capture", true);
        return std::shared_ptr<const core::Node>(std::make_shared<EmbeddedJSNode>(timeout, capture, read_confinement_config(config)));
      });
}

}  // namespace quorvel::nodes::code
