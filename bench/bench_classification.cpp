// The answer side of the text-analysis nodes: the extraction of the JSON
// object (extract_classification_json's steps, on a view) and its parse, as
// parse_analysis_answer runs them for every answer, over 10,000 model answers (plain objects, json-fenced
// and prose-wrapped, 200 B to 20 KB each), reported per corpus pass and as
// bytes/s.
//
// bench_classification.py runs this program on the corpus it also gives
// its Python peer (QUORVEL_CLASSIFICATION_CORPUS: a JSON array of answer
// strings); run alone it makes a corpus of the same shape itself.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "nodes/ai/text_analysis_call.hpp"

namespace {

namespace json = quorvel::core::json;

constexpr int kAnswers = 10000;

// A classification answer object of about `target` bytes whose reasoning is
// prose: sentences of plain words, now and then a line break or a quoted
// word (JSON escapes), as models write it.
std::string make_object(std::mt19937& rng, std::size_t target) {
  static const char* kWords[] = {"the",     "text",   "mentions", "pricing", "clearly", "while",  "support",  "refund",
                                 "late",    "delivery", "and",    "tone",    "is",      "mostly", "negative", "customer",
                                 "reports", "a",      "broken",   "item",    "after",   "two",    "weeks",    "of"};
  std::uniform_int_distribution<int> word(0, 23);
  std::uniform_int_distribution<int> chance(0, 239);
  std::uniform_int_distribution<int> labels(2, 8);
  std::ostringstream out;
  const int n = labels(rng);
  out << R"({"label": "label_0", "labels": ["label_0"], "confidence": 0.)" << 100 + word(rng) << R"(, "scores": {)";
  for (int i = 0; i < n; ++i) out << (i ? ", " : "") << "\"label_" << i << "\": 0." << 10 + word(rng) * 3;
  out << R"(}, "reasoning": ")";
  std::string text = out.str();
  while (text.size() + 2 < target) {
    const int c = chance(rng);
    if (c < 3) {
      text += "\\\"quoted\\\" ";
    } else if (c < 7) {
      text += "end.\\n";
    } else if (c < 23) {
      text += "end. ";
    } else {
      text += kWords[word(rng)];
      text += ' ';
    }
  }
  text += "\"}";
  return text;
}

std::vector<std::string> make_corpus() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> log_size(std::log(200.0), std::log(20000.0));
  std::vector<std::string> out;
  out.reserve(kAnswers);
  for (int i = 0; i < kAnswers; ++i) {
    const std::string object = make_object(rng, static_cast<std::size_t>(std::exp(log_size(rng))));
    switch (i % 3) {
      case 0: out.push_back(object); break;
      case 1: out.push_back("```json\n" + object + "\n```"); break;
      default:
        out.push_back("Based on the text, here is the classification:\n" + object +
                      "\nLet me know if you need anything else.");
    }
  }
  return out;
}

std::vector<std::string> load_corpus() {
  const char* path = std::getenv("QUORVEL_CLASSIFICATION_CORPUS");
  if (path == nullptr || *path == '\0') return make_corpus();
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  auto doc = json::read(buf.str());
  if (!doc || doc->as_array() == nullptr) throw std::runtime_error("the corpus is no JSON array");
  std::vector<std::string> out;
  for (const auto& v : *doc->as_array()) {
    if (v.as_string() != nullptr) out.push_back(v.as_string()->str());
  }
  return out;
}

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> answers = load_corpus();
  return answers;
}

void BM_ExtractAndParse(benchmark::State& state) {
  const auto& answers = corpus();
  std::size_t bytes = 0;
  for (const auto& a : answers) bytes += a.size();
  for (auto _ : state) {
    std::size_t objects = 0;
    for (const auto& a : answers) {
      auto parsed = quorvel::nodes::ai::parse_analysis_answer(a, "classification");
      if (!parsed) state.SkipWithError("extraction or parse failed");
      objects += parsed->as_object() != nullptr ? 1 : 0;
    }
    benchmark::DoNotOptimize(objects);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * answers.size()));
  state.counters["answers"] = static_cast<double>(answers.size());
}
BENCHMARK(BM_ExtractAndParse)->Unit(benchmark::kMillisecond);

// The two halves of the pass above, to see where its time goes.
void BM_ExtractOnly(benchmark::State& state) {
  const auto& answers = corpus();
  for (auto _ : state) {
    std::size_t n = 0;
    for (const auto& a : answers) n += quorvel::nodes::ai::extract_json_view(a)->size();
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ExtractOnly)->Unit(benchmark::kMillisecond);

void BM_ParseOnly(benchmark::State& state) {
  const auto& answers = corpus();
  std::vector<std::string_view> views;
  for (const auto& a : answers) views.push_back(*quorvel::nodes::ai::extract_json_view(a));
  for (auto _ : state) {
    std::size_t n = 0;
    for (auto v : views) n += json::read(v)->as_object()->size();
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
