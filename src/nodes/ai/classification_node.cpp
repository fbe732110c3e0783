/*
 * Builds a prompt from a text and a label list, has a model answer it in JSON and maps that answer
 * onto the node's outputs. The factory at the end reads the configuration into a Settings value,
 * which the node only reads afterwards. Each execution passes the governance gate, takes text and
 * labels from its inputs, resolves the target, awaits the answer and fills the outputs; the first
 * step that fails ends it with that step's error. The label list must be checked as non-empty
 * before the outputs are built, since its first entry stands in for a missing answer.
 */
#include "nodes/ai/classification_node.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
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

constexpr std::string_view kType = "ClassificationNode";

// Feeds both the instance parameters in the constructor and the metadata in the factory, so a row
// changed here changes both together.
std::vector<ParamRow> input_rows() {
  return {
      {"text", ParamType::Kind::String, "Text to classify", true},
      {"labels", ParamType::array(ParamType::Kind::String), "Runtime override for classification labels"},
      {"model", ParamType::Kind::String, "Model name (falls back to DEFAULT_LLM_MODEL env var)"},
      ungoverned_row(),
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"label", ParamType::Kind::String, "Best matching label"},
      {"labels", ParamType::array(ParamType::Kind::String), "All matching labels (multi-label mode)"},
      {"confidence", ParamType::Kind::Float, "Confidence score for the best label (0.0-1.0)"},
      {"scores", ParamType::Kind::Object, "Scores per label"},
      {"reasoning", ParamType::Kind::String, "Model reasoning for the classification"},
      {"model", ParamType::Kind::String, "Model name used"},
      {"provider", ParamType::Kind::String, "Provider name used"},
  };
}

struct Settings {
  AnalysisSettings call;
  // May stay empty: an execution can bring its own labels, so the lack of any is an error only in
  // execute().
  std::vector<std::string> labels;
  std::vector<ClassificationExample> examples;
  bool multi_label = false;
};

// Only the shared analysis settings can make this fail. A `multi_label` that is not a boolean
// leaves the default, and unusable examples are dropped one by one.
Result<Settings, NodeError> read_settings(const ValueMap& config) {
  Settings s;
  QV_TRY_ASSIGN(s.call, read_analysis_settings(config));
  if (const Value* v = config.get("labels")) s.labels = string_elements(*v);
  if (const Value* v = config.get("examples"); v != nullptr && v->as_array() != nullptr) {
    for (const Value& e : *v->as_array()) {
      const Value* text = answer_member(e, "text");
      const Value* label = answer_member(e, "label");
      // Both fields must be strings for an example to count: {"text": "hi", "label": 3} is dropped
      // whole, while its neighbours are kept in order.
      if (text == nullptr || label == nullptr || text->as_string() == nullptr || label->as_string() == nullptr) {
        continue;
      }
      s.examples.push_back({text->as_string()->str(), label->as_string()->str()});
    }
  }
  if (const Value* v = config.get("multi_label"); v != nullptr && v->as_bool() != nullptr) s.multi_label = *v->as_bool();
  return s;
}

// The separator goes only between parts: "a" and "b" with ", " give "a, b", and no parts give an
// empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Needs a non-empty `labels`: front() is evaluated even when the answer names its own label, and
// calling it on an empty vector is undefined.
ValueMap outputs(const Value& answer, const std::vector<std::string>& labels) {
  ValueMap out;
  const std::string best = string_value_or(answer_member(answer, "label"), labels.front());
  out.insert("label", Value(best));
  core::Array all;
  // An array from the model is taken as given, even when it is empty or lacks the best label.
  // Without one, {"label": "spam"} gives the list ["spam"], so single-label answers fill this
  // output too.
  if (const Value* given = answer_member(answer, "labels"); given != nullptr && given->as_array() != nullptr) {
    for (std::string& l : string_elements(*given)) all.push_back(Value(std::move(l)));
  } else {
    all.push_back(Value(best));
  }
  out.insert("labels", Value(std::move(all)));
  out.insert("confidence", Value(json_number(answer_member(answer, "confidence")).value_or(0.0)));
  ValueMap scores;
  if (const Value* given = answer_member(answer, "scores"); given != nullptr && given->as_object() != nullptr) {
    // A score that cannot be read as a number keeps its key and becomes 0.0.
    for (const auto& [key, value] : *given->as_object()) scores.insert(key, Value(json_number(&value).value_or(0.0)));
  }
  out.insert("scores", Value(std::move(scores)));
  out.insert("reasoning", Value(string_value_or(answer_member(answer, "reasoning"), "")));
  return out;
}

class ClassificationNode final : public core::nodes::ParamListNode {
 public:
  explicit ClassificationNode(Settings settings)
      : core::nodes::ParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        settings_(std::move(settings)) {}

  std::string_view type_name() const override { return kType; }

  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const core::ExecutionContext&) const override {
    if (auto gate = governance_gate(settings_.call.ungoverned, kType); !gate) co_return Err(std::move(gate).error());
    auto text = required_analysis_text(inputs);
    if (!text) co_return Err(std::move(text).error());
    std::vector<std::string> labels;
    // Labels from the inputs replace the configured ones and are not merged with them: configured
    // [a, b] with input [c] offers only c. An input that yields no strings falls back to the
    // configured list.
    if (const Value* v = inputs.get("labels")) labels = string_elements(*v);
    if (labels.empty()) labels = settings_.labels;
    // Stops before a target is resolved or a model is asked, and gives outputs() the non-empty
    // list it relies on.
    if (labels.empty()) {
      co_return Err(NodeError::invalid_input("labels", "at least one classification label", "empty labels list"));
    }
    auto target = resolve_analysis_target(inputs);
    if (!target) co_return Err(std::move(target).error());
    auto answer = co_await ask_for_json(
        *target, build_classification_messages(*text, labels, settings_.examples, settings_.multi_label),
        settings_.call, "classification");
    if (!answer) co_return Err(std::move(answer).error());
    ValueMap out = outputs(*answer, labels);
    // outputs() sees only the answer and the labels, so what belongs to the target is added here.
    insert_target_outputs(out, *target);
    co_return out;
  }

 private:
  Settings settings_;
};

}  // namespace

// Collects the system turn as separate parts and joins them with line feeds at the end, so a new
// instruction needs no trailing newline of its own.
std::vector<ChatMessage> build_classification_messages(std::string_view text, const std::vector<std::string>& labels,
                                                       const std::vector<ClassificationExample>& examples,
                                                       bool multi_label) {
  std::vector<std::string> parts;
  parts.push_back("You are a text classification system. Classify the given text into one or more of these labels: [" +
                  joined(labels, ", ") + "].");
  parts.emplace_back(multi_label ? "You may assign multiple labels if appropriate."
                                 : "You must assign exactly one label.");
  // The keys named in this format are the ones outputs() looks up, so the two have to change
  // together. The adjacent literals form one string.
  parts.emplace_back(
      "Respond ONLY with valid JSON in this exact format:\n"
      R"({"label": "best_label", "labels": ["label1", ...], "confidence": 0.95, )"
      R"("scores": {"label1": 0.95, "label2": 0.05}, "reasoning": "brief explanation"})"
      "\nAll labels in the scores object must be from the provided label list.\n"
      "The confidence field is the score of the best label (0.0 to 1.0).\n"
      "Do not include any text outside the JSON object.");
  if (!examples.empty()) {
    // The leading newline adds to the joining one and leaves a blank line before the heading. An
    // example with text hi and label greeting then takes two lines, Text: "hi" and Label:
    // "greeting".
    parts.emplace_back("\nExamples:");
    for (const ClassificationExample& e : examples) {
      parts.push_back("Text: \"" + e.text + "\"\nLabel: \"" + e.label + "\"");
    }
  }
  std::vector<ChatMessage> turns;
  turns.push_back({"system", joined(parts, "\n")});
  turns.push_back({"user", "Classify the following text:\n\n" + std::string(text)});
  return turns;
}

std::unique_ptr<core::NodeFactory> make_classification_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Zero-shot and few-shot text classification via LLM",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"ai", "classification", "nlp", "zero-shot", "few-shot"}),
      [](ValueMap config) -> core::NodeResult {
        // Settings are read when the node is made, so a configuration error comes back from the
        // factory and no node is created.
        auto settings = read_settings(config);
        if (!settings) return Err(std::move(settings).error());
        return std::shared_ptr<const core::Node>(std::make_shared<ClassificationNode>(std::move(*settings)));
      });
}

}  // namespace quorvel::nodes::ai
