/*
 * Builds a node that has a model summarize a text in a chosen mode and length, then measures the
 * summary itself. The factory reads the configuration into Settings once; mode and length select
 * fixed sentences of the prompt, and the mode also selects the JSON format asked for. Each
 * execution passes the governance gate, counts the words of the input, resolves the model, sends
 * the messages and maps the reply to outputs. The input count is carried past the request because
 * the reduction ratio needs it. The first failing step ends the run with its error.
 */
#include "nodes/ai/summarization_node.hpp"

#include <boost/asio/awaitable.hpp>

#include <utility>

#include "core/nodes/node_support.hpp"
#include "nodes/ai/text_analysis_call.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::ai {

namespace {

namespace asio = boost::asio;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

// Shared by type_name(), the governance gate and the factory metadata, so the three cannot drift
// apart.
constexpr std::string_view kType = "SummarizationNode";

// Feeds both the node instance and the factory metadata. `max_tokens` is an input and not a
// setting, so it can differ from run to run while the length mode stays fixed.
std::vector<ParamRow> input_rows() {
  return {
      {"text", ParamType::Kind::String, "Text to summarize", true},
      {"max_tokens", ParamType::Kind::Integer, "Maximum tokens for the summary (for MaxTokens length mode)"},
      {"model", ParamType::Kind::String, "Model name (falls back to DEFAULT_LLM_MODEL env var)"},
      ungoverned_row(),
  };
}

// outputs() fills the first four; `model` and `provider` are left to insert_target_outputs.
std::vector<ParamRow> output_rows() {
  return {
      {"summary", ParamType::Kind::String, "The generated summary"},
      {"word_count", ParamType::Kind::Integer, "Word count of the summary"},
      {"reduction_ratio", ParamType::Kind::Float, "Compression ratio (summary words / original words)"},
      {"key_points", ParamType::array(ParamType::Kind::String), "Key points extracted (Bullets mode)"},
      {"model", ParamType::Kind::String, "Model name used"},
      {"provider", ParamType::Kind::String, "Provider name used"},
  };
}

// The initial values are what a configuration without these keys gives: an abstractive summary of
// medium length, with no language or topic line in the prompt.
struct Settings {
  AnalysisSettings call;
  SummaryMode mode = SummaryMode::Abstractive;
  SummaryLength length = SummaryLength::Medium;
  std::optional<std::string> language;
  std::vector<std::string> focus_topics;
};

Result<Settings, NodeError> read_settings(const ValueMap& config) {
  Settings s;
  // `ungoverned` first, then mode and length, so their faults are reported
  // in that order.
  QV_TRY_ASSIGN(s.call.ungoverned, read_ungoverned_flag(config));
  // A missing mode or one that is not a string keeps the default, while a string that names no
  // mode fails construction. `length` below follows the same rule.
  if (const Value* v = config.get("mode"); v != nullptr && v->as_string() != nullptr) {
    QV_TRY_ASSIGN(s.mode, summary_mode_from(v->as_string()->view()));
  }
  if (const Value* v = config.get("length"); v != nullptr && v->as_string() != nullptr) {
    QV_TRY_ASSIGN(s.length, summary_length_from(v->as_string()->view()));
  }
  if (const Value* v = config.get("language"); v != nullptr && v->as_string() != nullptr) {
    s.language = v->as_string()->str();
  }
  if (const Value* v = config.get("focus_topics")) s.focus_topics = string_elements(*v);
  // Replaces the whole of s.call, including the flag stored at the top, so anything put into
  // s.call before this line is lost. Being last, it reports faults in the other call settings only
  // after those of mode and length.
  QV_TRY_ASSIGN(s.call, read_analysis_settings(config));
  return s;
}

// The default branch serves Abstractive. A new mode without its own case would silently get the
// abstractive task here and the plain format in format_of.
std::string_view task_of(SummaryMode mode) {
  switch (mode) {
    case SummaryMode::Extractive: return "Extract and combine the most important sentences from the original text";
    case SummaryMode::Bullets:
      return "Summarize the text as a list of concise bullet points capturing the key information";
    case SummaryMode::Headline: return "Generate a single concise headline that captures the main point";
    default: return "Write a concise abstractive summary that captures the key meaning in your own words";
  }
}

std::string_view length_of(SummaryLength length) {
  switch (length) {
    case SummaryLength::Short: return "Keep the summary very brief: 1-2 sentences, approximately 50 words";
    case SummaryLength::Long: return "Write a detailed summary: approximately 300 words";
    // Names no number itself; build_summarization_messages adds the figure on a line of its own
    // when the run supplies one.
    case SummaryLength::MaxTokens: return "Limit the summary to the specified token budget";
    default: return "Write a moderate summary: 3-5 sentences, approximately 150 words";
  }
}

// Each starts with a line feed, so an empty line comes before it.
std::string_view format_of(SummaryMode mode) {
  // Only the Bullets format asks for "key_points", so in the other modes that output is normally
  // empty. The keys in these examples are the ones outputs() reads and have to stay in step with
  // it.
  switch (mode) {
    case SummaryMode::Bullets:
      // The \n inside the example are JSON escapes the model should write,
      // not line feeds.
      return "\nRespond ONLY with valid JSON in this exact format:\n"
             R"({"summary": "- Point 1\n- Point 2\n- Point 3", "key_points": ["Point 1", "Point 2", "Point 3"]})"
             "\nDo not include any text outside the JSON object.";
    case SummaryMode::Headline:
      // This format also carries rules about the headline itself, which task_of does not state.
      return "\nRespond ONLY with valid JSON in this exact format:\n"
             R"({"summary": "Your headline here"})"
             "\nThe summary should be a single headline, no period at the end."
             "\nDo not include any text outside the JSON object.";
    default:
      return "\nRespond ONLY with valid JSON in this exact format:\n"
             R"({"summary": "Your summary text here."})"
             "\nDo not include any text outside the JSON object.";
  }
}

// The counts are made here and not taken from the model. A 50-word summary of a 400-word text
// gives word_count 50 and reduction_ratio 0.125; a summary longer than its source gives a ratio
// above 1. A reply without a string `summary` gives an empty text and still counts as a success.
ValueMap outputs(const Value& answer, std::int64_t input_words) {
  ValueMap out;
  const std::string text = string_value_or(answer_member(answer, "summary"), "");
  const std::int64_t words = count_words(text);
  out.insert("summary", Value(text));
  out.insert("word_count", Value(words));
  // With no input words the ratio is set to 0.0, since the division would give infinity or NaN.
  // Both counts are cast first because integer division would turn 50 / 400 into 0.
  out.insert("reduction_ratio",
             Value(input_words == 0 ? 0.0 : static_cast<double>(words) / static_cast<double>(input_words)));
  core::Array points;
  // Not tied to the mode: key points that the model sends unasked are passed on too. Without them
  // the output is an empty list, not a missing key.
  if (const Value* given = answer_member(answer, "key_points")) {
    for (std::string& p : string_elements(*given)) points.push_back(Value(std::move(p)));
  }
  out.insert("key_points", Value(std::move(points)));
  return out;
}

// Holds nothing but its settings, which execute() reads and never changes, so concurrent runs do
// not affect each other. Values of a single run belong in execute(), not in a member.
class SummarizationNode final : public core::nodes::ParamListNode {
 public:
  explicit SummarizationNode(Settings settings)
      : core::nodes::ParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        settings_(std::move(settings)) {}

  std::string_view type_name() const override { return kType; }

  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const core::ExecutionContext&) const override {
    // Stands first so that a refused node does no work on its inputs and sends nothing.
    if (auto gate = governance_gate(settings_.call.ungoverned, kType); !gate) co_return Err(std::move(gate).error());
    auto text = required_analysis_text(inputs);
    if (!text) co_return Err(std::move(text).error());
    // Counted with the same function as the summary, which keeps the two sides of the ratio
    // comparable.
    const std::int64_t input_words = count_words(*text);
    std::optional<std::int64_t> max_tokens;
    // Optional: a missing value or one of another kind, such as a float or a string, counts as not
    // given and raises no error.
    if (const Value* v = inputs.get("max_tokens"); v != nullptr && v->as_integer() != nullptr) {
      max_tokens = *v->as_integer();
    }
    auto target = resolve_analysis_target(inputs);
    if (!target) co_return Err(std::move(target).error());
    // max_tokens goes into the prompt alone and is not handed to the call as a limit, so the model
    // is asked to keep to it, not forced.
    auto answer = co_await ask_for_json(*target,
                                        build_summarization_messages(*text, settings_.mode, settings_.length,
                                                                     settings_.language, settings_.focus_topics,
                                                                     max_tokens),
                                        settings_.call, "summarization");
    if (!answer) co_return Err(std::move(answer).error());
    ValueMap out = outputs(*answer, input_words);
    // Adds to the map that outputs() has just built, using the target resolved before the request.
    insert_target_outputs(out, *target);
    co_return out;
  }

 private:
  Settings settings_;
};

}  // namespace

// Case does not matter, so "Bullet_Points" gives Bullets, but blanks are not trimmed and " title"
// fails. The error shows the lowercased value, not the text as configured.
Result<SummaryMode, NodeError> summary_mode_from(std::string_view value) {
  const std::string v = unicode_lower(value);
  if (v == "abstractive") return SummaryMode::Abstractive;
  if (v == "extractive") return SummaryMode::Extractive;
  if (v == "bullets" || v == "bullet" || v == "bullet_points") return SummaryMode::Bullets;
  if (v == "headline" || v == "title") return SummaryMode::Headline;
  return Err(NodeError::invalid_input("mode", "abstractive, extractive, bullets, or headline", v));
}

// Matches as summary_mode_from does: "MaxTokens" is lowercased to "maxtokens" and gives MaxTokens.
// A new spelling must be added in lower case or it can never match.
Result<SummaryLength, NodeError> summary_length_from(std::string_view value) {
  const std::string v = unicode_lower(value);
  if (v == "short") return SummaryLength::Short;
  if (v == "medium") return SummaryLength::Medium;
  if (v == "long") return SummaryLength::Long;
  if (v == "max_tokens" || v == "maxtokens" || v == "tokens") return SummaryLength::MaxTokens;
  return Err(NodeError::invalid_input("length", "short, medium, long, or max_tokens", v));
}

// One line per setting, in a fixed order, with the format last. Headline, Short, "French" and the
// topics "cost" and "risk" give the task line, the length line, "Write the summary in French." and
// "Focus especially on these topics: cost, risk", then an empty line and the headline format.
std::vector<ChatMessage> build_summarization_messages(std::string_view text, SummaryMode mode, SummaryLength length,
                                                      const std::optional<std::string>& language,
                                                      const std::vector<std::string>& focus_topics,
                                                      std::optional<std::int64_t> max_tokens) {
  std::string system = "You are a text summarization system.\nTask: ";
  system += task_of(mode);
  system += "\nLength: ";
  system += length_of(length);
  // Takes both the mode and a number. With any other length a given max_tokens is ignored, and
  // MaxTokens without a number leaves just the general sentence from length_of.
  if (length == SummaryLength::MaxTokens && max_tokens) {
    system += "\nStay within approximately " + std::to_string(*max_tokens) + " tokens.";
  }
  if (language) system += "\nWrite the summary in " + *language + ".";
  if (!focus_topics.empty()) {
    system += "\nFocus especially on these topics: ";
    for (std::size_t i = 0; i < focus_topics.size(); ++i) {
      if (i > 0) system += ", ";
      system += focus_topics[i];
    }
  }
  // Ends whichever line came last, since the optional lines above begin with a line feed and do
  // not end with one.
  system += '\n';
  system += format_of(mode);
  std::vector<ChatMessage> turns;
  turns.push_back({"system", std::move(system)});
  // The text travels in the user turn, apart from the instructions, and is inserted verbatim.
  turns.push_back({"user", "Summarize the following text:\n\n" + std::string(text)});
  return turns;
}

// Settings are read when a node is built, so an unknown mode or length is reported then and not at
// the first run. The finished node is handed out as const.
std::unique_ptr<core::NodeFactory> make_summarization_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Text summarization via LLM with configurable modes and length",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"ai", "summarization", "nlp", "text"}),
      [](ValueMap config) -> core::NodeResult {
        auto settings = read_settings(config);
        if (!settings) return Err(std::move(settings).error());
        return std::shared_ptr<const core::Node>(std::make_shared<SummarizationNode>(std::move(*settings)));
      });
}

}  // namespace quorvel::nodes::ai
