// The LLM client's wire formats and error-body redaction.
//
// BM_Conversation: a 40-turn conversation with four tools built into the
// OpenAI, Anthropic and Google bodies and written as JSON, and one reply of
// each format parsed. BM_RedactErrorBody: redact_error_body over a 64 KB
// provider error body.
//
// bench_llm_wire.py writes the inputs (QUORVEL_LLM_WIRE_INPUTS: the
// conversation, the replies and the error body as JSON), checks with
// --dump that this program's bodies and redaction equal its Python peer's,
// and sets the times beside it.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/value/json.hpp"
#include "tamrix/llm/anthropic_wire.hpp"
#include "tamrix/llm/error_body_redaction.hpp"
#include "tamrix/llm/google_wire.hpp"
#include "tamrix/llm/openai_wire.hpp"

namespace {

using quorvel::core::Value;
using quorvel::core::ValueMap;
namespace json = quorvel::core::json;
namespace llm = quorvel::tamrix::llm;
namespace tamrix = quorvel::tamrix;

struct Inputs {
  llm::LlmRequest request;
  std::string openai_reply;
  std::string anthropic_reply;
  std::string google_reply;
  std::string error_body;
};

std::string text_of(const ValueMap& m, std::string_view key) { return m.get(key)->as_string()->str(); }

tamrix::ToolParamType param_type(std::string_view name) {
  if (name == "integer") return tamrix::ToolParamType::Integer;
  if (name == "boolean") return tamrix::ToolParamType::Boolean;
  return tamrix::ToolParamType::String;
}

const Inputs& inputs() {
  static const Inputs loaded = [] {
    const char* path = std::getenv("QUORVEL_LLM_WIRE_INPUTS");
    if (path == nullptr) throw std::runtime_error("QUORVEL_LLM_WIRE_INPUTS is not set (run bench_llm_wire.py)");
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    const Value root = *json::read(text.str());
    const ValueMap& top = *root.as_object();
    const ValueMap& c = *top.get("conversation")->as_object();
    Inputs in;
    llm::LlmRequest& r = in.request;
    r.model = text_of(c, "model");
    r.system_prompt = text_of(c, "system");
    r.temperature = *c.get("temperature")->as_float();
    r.max_tokens = static_cast<std::uint32_t>(*c.get("max_tokens")->as_integer());
    r.tools.emplace();
    for (const Value& t : *c.get("tools")->as_array()) {
      const ValueMap& tm = *t.as_object();
      tamrix::ToolDef def;
      def.name = text_of(tm, "name");
      def.description = text_of(tm, "description");
      for (const Value& p : *tm.get("params")->as_array()) {
        const ValueMap& pm = *p.as_object();
        def.params.push_back(tamrix::ToolParam{std::nullopt, text_of(pm, "name"), text_of(pm, "description"),
                                               *pm.get("required")->as_bool(), param_type(text_of(pm, "type"))});
      }
      r.tools->push_back(std::move(def));
    }
    for (const Value& t : *c.get("turns")->as_array()) {
      const ValueMap& tm = *t.as_object();
      llm::ConversationTurn turn;
      turn.role = *llm::parse_message_role(text_of(tm, "role"));
      if (const Value* content = tm.get("content")) turn.content = content->as_string()->str();
      if (const Value* calls = tm.get("calls")) {
        turn.tool_calls.emplace();
        for (const Value& k : *calls->as_array()) {
          const ValueMap& km = *k.as_object();
          turn.tool_calls->push_back(
              llm::ToolCallRecord{llm::ToolCallRequest{text_of(km, "id"), text_of(km, "name"), *km.get("args")}, {}});
        }
      }
      if (const Value* results = tm.get("results")) {
        turn.tool_results.emplace();
        for (const Value& k : *results->as_array()) {
          const ValueMap& km = *k.as_object();
          turn.tool_results->push_back(
              llm::ToolResult{text_of(km, "id"), text_of(km, "name"), *km.get("content"), false});
        }
      }
      r.messages.push_back(std::move(turn));
    }
    const ValueMap& replies = *top.get("replies")->as_object();
    in.openai_reply = text_of(replies, "openai");
    in.anthropic_reply = text_of(replies, "anthropic");
    in.google_reply = text_of(replies, "google");
    in.error_body = text_of(top, "error_body");
    return in;
  }();
  return loaded;
}

std::array<std::string, 3> bodies(const llm::LlmRequest& r) {
  return {json::write(llm::serialize_openai_request(r, quorvel::tamrix::deployment::ReasoningMode::Auto, false)),
          json::write(llm::serialize_anthropic_request(r)), json::write(llm::serialize_google_request(r))};
}

void BM_Conversation(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    auto written = bodies(in.request);
    benchmark::DoNotOptimize(written);
    auto a = llm::parse_openai_response(in.openai_reply);
    auto b = llm::parse_anthropic_response(in.anthropic_reply);
    auto c = llm::parse_google_response(in.google_reply);
    if (!a || !b || !c || a->tool_calls.size() != 1) state.SkipWithError("a reply did not parse");
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_Conversation)->Unit(benchmark::kMicrosecond);

void BM_RedactErrorBody(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    std::string redacted = llm::redact_error_body(in.error_body);
    benchmark::DoNotOptimize(redacted);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.error_body.size()));
}
BENCHMARK(BM_RedactErrorBody)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--dump") == 0) {
    const Inputs& in = inputs();
    quorvel::core::Array written;
    for (const std::string& b : bodies(in.request)) written.push_back(Value(b));
    ValueMap out;
    out.insert("bodies", Value(std::move(written)));
    out.insert("redacted", Value(llm::redact_error_body(in.error_body)));
    std::cout << json::write(out) << "\n";
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
