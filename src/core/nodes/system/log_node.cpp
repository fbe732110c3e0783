/*
 * Emits one log event per execution and passes `data` through. A missing or wrongly typed level or
 * message falls back to a default instead of failing the step. execute_now() settles the level and
 * text, has log_data_summary() describe the data, emits the event and only then moves the data
 * into the output.
 */
#include "core/nodes/system/log_node.hpp"

#include <utility>

#include "common/float_text.hpp"
#include "common/log.hpp"
#include "core/nodes/system/system_support.hpp"
#include "core/runtime/execution_context.hpp"

namespace quorvel::core::nodes {
namespace log_node_detail {

using namespace system_detail;
namespace log = common::log;

constexpr std::string_view kType = "LogNode";
constexpr std::string_view kTarget = "quorvel_core::nodes::system";
// Counted in bytes; a text of exactly 64 bytes is still shown whole.
constexpr std::size_t kPreviewBytes = 64;

std::vector<ParamDef> inputs() {
  // execute_now() does not read these defaults but has the same fallbacks written into it, so
  // change both together.
  return {
      optional_param("data", ParamType::Kind::Any, std::nullopt, "Data to forward unchanged"),
      optional_param("message", ParamType::Kind::String, Value("LogNode"), "Log message text"),
      optional_param("level", ParamType::Kind::String, Value("info"),
                     "Log level: trace, debug, info, warn, error"),
  };
}
std::vector<ParamDef> outputs() {
  return {optional_param("data", ParamType::Kind::Any, std::nullopt, "The forwarded data")};
}

// Exact and case-sensitive: "WARN" and "warning" log at INFO.
log::Level parse_level(std::string_view text) {
  if (text == "trace") return log::Level::Trace;
  if (text == "debug") return log::Level::Debug;
  if (text == "warn") return log::Level::Warn;
  if (text == "error") return log::Level::Error;
  return log::Level::Info;
}

std::string string_summary(std::string_view text) {
  if (text.size() <= kPreviewBytes) return "\"" + std::string(text) + "\"";
  // `text[cut]` is the first byte left out, and it exists because the text is longer than 64
  // bytes. If a three-byte character fills bytes 63 to 65, `cut` steps from 64 to 63 and the
  // preview ends before that character.
  std::size_t cut = kPreviewBytes;
  // Back up over continuation bytes so the preview never splits a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) --cut;
  return "\"" + std::string(text.substr(0, cut)) + "...\" (" + std::to_string(text.size()) + " chars)";
}

// Has no settings of its own: what shapes an event comes from the inputs and context of that
// execution.
class LogNode final : public SyncParamListNode {
 public:
  LogNode() : SyncParamListNode(inputs(), outputs()) {}

  std::string_view type_name() const override { return kType; }

  Result<ValueMap, NodeError> execute_now(ValueMap in, const ExecutionContext& ctx) const override {
    const Value* level = in.get("level");
    const Value* message = in.get("message");
    const log::Level lvl = level != nullptr && level->as_string() != nullptr ? parse_level(level->as_string()->view())
                                                                             : log::Level::Info;
    // Borrows from `in` or from the constant kType. The message entry is not touched before the
    // event is emitted, so the view stays valid.
    const std::string_view text =
        message != nullptr && message->as_string() != nullptr ? message->as_string()->view() : kType;
    // Not const, so that it can be moved out below. The summary must be built before that move, or
    // it would describe a moved-from value.
    Value* data = in.get("data");
    // Through the step's span, so the event sits inside node_execution.
    ctx.span().emit(lvl, kTarget, text,
                    {{"node_id", ctx.node_id()}, {"run_id", ctx.run_id()}, {"data_summary", log_data_summary(data)}});
    ValueMap out;
    // An absent input leaves the output map empty rather than adding a Null under `data`.
    if (data != nullptr) out.insert("data", std::move(*data));
    return out;
  }
};

}  // namespace log_node_detail

std::string log_data_summary(const Value* data) {
  if (data == nullptr) return "<none>";
  switch (data->kind()) {
    case ValueKind::Null: return "null";
    case ValueKind::Bool: return *data->as_bool() ? "true" : "false";
    case ValueKind::Integer: return std::to_string(*data->as_integer());
    case ValueKind::Float: return common::shortest_float(*data->as_float());
    case ValueKind::String: return log_node_detail::string_summary(data->as_string()->view());
    case ValueKind::Bytes: return "<bytes: " + std::to_string(data->as_bytes()->size()) + " bytes>";
    case ValueKind::Array: return "<array: " + std::to_string(data->as_array()->size()) + " items>";
    case ValueKind::Object: return "<object: " + std::to_string(data->as_object()->size()) + " keys>";
  }
  // Reached only for a kind without a case above. As the switch has no default label, a compiler
  // that checks enum switches can point out a newly added kind.
  return {};
}

std::unique_ptr<NodeFactory> make_log_node_factory() {
  using namespace log_node_detail;
  return make_node_factory(builtin_metadata(kCategory, kType,
                                            "Emits structured log entries via tracing and forwards data unchanged",
                                            inputs(), outputs(), {"system", "logging", "tracing"}),
                           [](ValueMap) -> NodeResult { return std::shared_ptr<const Node>(std::make_shared<LogNode>()); });
}

}  // namespace quorvel::core::nodes
