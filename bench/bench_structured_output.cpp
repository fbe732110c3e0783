// Structured output and the chat reader an agent's answer goes through.
//
// BM_ExtractAndValidate: extract_and_validate of a 2 KB reply (prose, then
// a ```json fence holding an object) against a 10-property schema.
// BM_OpenAiReader: parse_openai_response of a 4 KB reply with three tool
// calls.
//
// bench_structured_output.py writes the inputs (QUORVEL_STRUCTURED_INPUTS:
// a JSON object with "reply", "schema" and "openai"), checks with --dump
// that this program reads them as its Python peer does, and sets the times
// beside it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bench_support.hpp"
#include "core/value/json.hpp"
#include "tamrix/llm/openai_wire.hpp"
#include "tamrix/output/structured_output.hpp"

namespace {

using quorvel::core::Value;
namespace json = quorvel::core::json;
namespace llm = quorvel::tamrix::llm;
namespace output = quorvel::tamrix::output;

struct Inputs {
  std::string reply;
  Value schema;
  std::string openai;
};

const Inputs& inputs() {
  static const Inputs loaded = [] {
    const char* path = std::getenv("QUORVEL_STRUCTURED_INPUTS");
    if (path == nullptr) throw std::runtime_error("QUORVEL_STRUCTURED_INPUTS is not set (run bench_structured_output.py)");
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    const Value root = *json::read(text.str());
    Inputs in;
    in.reply = root.as_object()->get("reply")->as_string()->str();
    in.schema = *root.as_object()->get("schema");
    in.openai = root.as_object()->get("openai")->as_string()->str();
    return in;
  }();
  return loaded;
}

void BM_ExtractAndValidate(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    auto value = output::extract_and_validate(in.reply, in.schema);
    if (!value) state.SkipWithError("the reply did not validate");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ExtractAndValidate);

void BM_OpenAiReader(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    auto reply = llm::parse_openai_response(in.openai);
    if (!reply || reply->tool_calls.size() != 3) state.SkipWithError("the reply did not read");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_OpenAiReader);

// What both sides must agree on: the extracted value and the reader's record.
int dump() {
  const Inputs& in = inputs();
  auto value = output::extract_and_validate(in.reply, in.schema);
  auto reply = llm::parse_openai_response(in.openai);
  if (!value || !reply) return 1;
  quorvel::core::ValueMap calls_and_usage;
  quorvel::core::Array calls;
  for (const auto& c : reply->tool_calls) {
    quorvel::core::ValueMap call;
    call.insert("id", Value(c.id));
    call.insert("name", Value(c.tool_name));
    call.insert("arguments", c.arguments);
    calls.push_back(Value(std::move(call)));
  }
  calls_and_usage.insert("content", Value(reply->content));
  calls_and_usage.insert("tool_calls", Value(std::move(calls)));
  calls_and_usage.insert("finish_reason", Value(llm::finish_reason_text(reply->finish_reason)));
  calls_and_usage.insert("total_tokens", Value(static_cast<std::int64_t>(reply->usage.total_tokens)));
  quorvel::core::ValueMap out;
  out.insert("value", *value);
  out.insert("reply", Value(std::move(calls_and_usage)));
  std::cout << json::write(Value(std::move(out))) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return quorvel::bench::main_with_dump(argc, argv, dump); }
