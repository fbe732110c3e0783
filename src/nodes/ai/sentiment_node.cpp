/*
 * Builds a node that has a model rate the sentiment of a text and maps the JSON reply onto a fixed
 * set of outputs. The factory turns the configuration into Settings once, and a bad configuration
 * stops the node from being built. Each execution then passes the governance gate, takes the text,
 * resolves the model, sends the two messages and reads the reply, leaving at the first failure.
 * Fields missing from the reply get neutral defaults and do not fail the run.
 */
#include "nodes/ai/sentiment_node.hpp"

#include <boost/asio/awaitable.hpp>

#include <utility>

#include "core/nodes/node_support.hpp"
#include "nodes/ai/text_analysis_call.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::ai {

namespace {

namespace asio = boost::asio;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

// The one spelling of the type name, shared by type_name(), the governance gate and the factory
// metadata.
constexpr std::string_view kType = "SentimentNode";

// Both the node instance and the factory metadata are built from these rows, so a change here
// reaches both.
std::vector<ParamRow> input_rows() {
  return {
      {"text", ParamType::Kind::String, "Text to analyze for sentiment", true},
      {"model", ParamType::Kind::String, "Model name (falls back to DEFAULT_LLM_MODEL env var)"},
      ungoverned_row(),
  };
}

// outputs() fills the first five; `model` and `provider` are left to insert_target_outputs. A row
// added here needs a matching insert in one of them.
std::vector<ParamRow> output_rows() {
  return {
      {"sentiment", ParamType::Kind::String, "Overall sentiment: positive, negative, neutral, or mixed"},
      {"score", ParamType::Kind::Float, "Sentiment score (0.0=negative, 0.5=neutral, 1.0=positive)"},
      {"confidence", ParamType::Kind::Float, "Confidence in the analysis (0.0-1.0)"},
      {"aspects", ParamType::array(ParamType::Kind::Object), "Aspect-based sentiment results"},
      {"reasoning", ParamType::Kind::String, "Model reasoning for the sentiment assessment"},
      {"model", ParamType::Kind::String, "Model name used"},
      {"provider", ParamType::Kind::String, "Provider name used"},
  };
}

struct Settings {
  AnalysisSettings call;
  std::vector<std::string> aspects;
  bool include_reasoning = true;
};

// The shared call settings come first, so their fault ends the read before the sentiment options
// are looked at. Those options cannot fail: a value of the wrong kind is passed over.
Result<Settings, NodeError> read_settings(const ValueMap& config) {
  Settings s;
  QV_TRY_ASSIGN(s.call, read_analysis_settings(config));
  if (const Value* v = config.get("aspects")) s.aspects = string_elements(*v);
  // Needs a real boolean: the string "false" leaves the default of true.
  if (const Value* v = config.get("include_reasoning"); v != nullptr && v->as_bool() != nullptr) {
    s.include_reasoning = *v->as_bool();
  }
  return s;
}

// Writes all five keys whatever the model sent. A reply of {} gives "neutral", 0.5, 0.0, an empty
// list and an empty string, so a confidence of 0.0 can also mean that the model gave none.
ValueMap outputs(const Value& answer) {
  ValueMap out;
  out.insert("sentiment", Value(string_value_or(answer_member(answer, "sentiment"), "neutral")));
  out.insert("score", Value(json_number(answer_member(answer, "score")).value_or(0.5)));
  out.insert("confidence", Value(json_number(answer_member(answer, "confidence")).value_or(0.0)));
  core::Array aspects;
  // Anything but an array leaves the list empty. Elements that are not objects are dropped, so
  // positions here may differ from those in the reply.
  if (const Value* given = answer_member(answer, "aspects"); given != nullptr && given->as_array() != nullptr) {
    for (const Value& e : *given->as_array()) {
      if (auto aspect = aspect_from_json(e)) aspects.push_back(std::move(*aspect));
    }
  }
  out.insert("aspects", Value(std::move(aspects)));
  // Written even when include_reasoning is false: the prompt then only allows the model to leave
  // it out, and what it still sends is passed on.
  out.insert("reasoning", Value(string_value_or(answer_member(answer, "reasoning"), "")));
  return out;
}

// execute() is const and only reads settings_; everything that belongs to one run lives in its
// coroutine frame. That is what lets one instance serve several executions at once, so new members
// must not change during a run.
class SentimentNode final : public core::nodes::ParamListNode {
 public:
  explicit SentimentNode(Settings settings)
      : core::nodes::ParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        settings_(std::move(settings)) {}

  std::string_view type_name() const override { return kType; }

  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const core::ExecutionContext&) const override {
    // Comes before any input is read, so a refused node reports the refusal and not a missing text
    // or model.
    if (auto gate = governance_gate(settings_.call.ungoverned, kType); !gate) co_return Err(std::move(gate).error());
    auto text = required_analysis_text(inputs);
    if (!text) co_return Err(std::move(text).error());
    // Resolved before the request and kept across the wait, because the same target is reported in
    // the outputs afterwards.
    auto target = resolve_analysis_target(inputs);
    if (!target) co_return Err(std::move(target).error());
    auto answer = co_await ask_for_json(
        *target, build_sentiment_messages(*text, settings_.aspects, settings_.include_reasoning), settings_.call,
        "sentiment");
    if (!answer) co_return Err(std::move(answer).error());
    ValueMap out = outputs(*answer);
    insert_target_outputs(out, *target);
    co_return out;
  }

 private:
  Settings settings_;
};

}  // namespace

// The system turn is put together in a fixed order: role and format, aspects, reasoning allowance,
// closing line. The keys named in the format are the ones outputs() looks up, so the two must
// change together.
std::vector<ChatMessage> build_sentiment_messages(std::string_view text, const std::vector<std::string>& aspects,
                                                  bool include_reasoning) {
  std::string system =
      "You are a sentiment analysis system. Analyze the sentiment of the given text.\n"
      "Respond ONLY with valid JSON in this exact format:\n"
      R"({"sentiment": "positive|negative|neutral|mixed", "score": 0.85, "confidence": 0.92, )"
      R"("reasoning": "brief explanation"})"
      "\n"
      R"(- sentiment: one of "positive", "negative", "neutral", or "mixed")"
      "\n"
      "- score: float from 0.0 (most negative) to 1.0 (most positive), 0.5 is neutral\n"
      "- confidence: float from 0.0 to 1.0 indicating how confident you are\n"
      "- reasoning: brief explanation of your assessment";
  // The base format has no "aspects" key, so it is asked for only when aspects are configured. For
  // "price" and "service" the list reads [price, service].
  if (!aspects.empty()) {
    system += "\n\nAlso analyze sentiment for these specific aspects: [";
    for (std::size_t i = 0; i < aspects.size(); ++i) {
      if (i > 0) system += ", ";
      system += aspects[i];
    }
    system +=
        "]\n"
        R"(Add an "aspects" array to your response, where each element has:)"
        "\n"
        R"({"aspect": "name", "sentiment": "positive|negative|neutral|mixed", "score": 0.7})";
  }
  if (!include_reasoning) system += "\n\nYou may omit the \"reasoning\" field or set it to an empty string.";
  system += "\n\nDo not include any text outside the JSON object.";
  std::vector<ChatMessage> turns;
  turns.push_back({"system", std::move(system)});
  turns.push_back({"user", "Analyze the sentiment of the following text:\n\n" + std::string(text)});
  return turns;
}

// Unlike outputs(), this fills in no defaults: a missing or mistyped member is left out.
// {"aspect": "price", "score": 1, "note": "x"} gives `aspect` "price" and `score` 1.0, and an
// object with none of the three keys gives an empty object, not nothing.
std::optional<Value> aspect_from_json(const Value& element) {
  const ValueMap* m = element.as_object();
  if (m == nullptr) return std::nullopt;
  ValueMap out;
  if (const Value* v = m->get("aspect"); v != nullptr && v->as_string() != nullptr) out.insert("aspect", *v);
  if (const Value* v = m->get("sentiment"); v != nullptr && v->as_string() != nullptr) out.insert("sentiment", *v);
  if (auto score = json_number(m->get("score"))) out.insert("score", Value(*score));
  return Value(std::move(out));
}

// The lambda runs for each node that is built, so configuration faults surface there and never
// during an execution.
std::unique_ptr<core::NodeFactory> make_sentiment_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Sentiment analysis via LLM with aspect-based support",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"ai", "sentiment", "nlp", "analysis"}),
      [](ValueMap config) -> core::NodeResult {
        auto settings = read_settings(config);
        if (!settings) return Err(std::move(settings).error());
        return std::shared_ptr<const core::Node>(std::make_shared<SentimentNode>(std::move(*settings)));
      });
}

}  // namespace quorvel::nodes::ai
