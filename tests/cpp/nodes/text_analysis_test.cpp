// The text-analysis nodes' pure parts: the turns they send (whole strings:
// they are the interface with the models), the extraction of the JSON object
// from an answer, the reading of replies and answers, the summary modes and
// lengths, construction and registration records.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "nodes/ai/chat_wire.hpp"
#include "nodes/ai/classification_node.hpp"
#include "nodes/ai/sentiment_node.hpp"
#include "nodes/ai/summarization_node.hpp"
#include "nodes/ai/text_analysis_call.hpp"

namespace {

using quorvel::core::NodeError;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::nodes;
using namespace quorvel::nodes::ai;

// Fixes what the text-analysis nodes exchange with a model, from the prompt turns and request
// bodies to the reading of replies, without any network call. The prompt tests compare whole
// strings, so a changed space or line break in the library fails them. The answer tests follow a
// reply inwards: the text is taken from the provider's body, the JSON is cut out of that text, and
// single entries are then read. The last tests build the three nodes through their factories and
// compare records with instances. JSON in the tests goes through one helper that reports bad input
// as a failure and then returns a null Value, so that a failed result is not dereferenced.
Value parse(std::string_view text) {
  auto r = quorvel::core::json::read(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : Value();
}

// Both classification tests append this text to the system turn, so a change to the library's
// wording must be made here character for character.
const std::string kClassificationFormat =
    "Respond ONLY with valid JSON in this exact format:\n"
    "{\"label\": \"best_label\", \"labels\": [\"label1\", ...], \"confidence\": 0.95, \"scores\": {\"label1\": 0.95, "
    "\"label2\": 0.05}, \"reasoning\": \"brief explanation\"}\n"
    "All labels in the scores object must be from the provided label list.\n"
    "The confidence field is the score of the best label (0.0 to 1.0).\n"
    "Do not include any text outside the JSON object.";

// The system turn is built in a fixed order: role and label list, the rule on how many labels,
// then the answer format. The text to classify goes into the user turn as it stands, with its
// quotes and line break unescaped.
TEST(ClassificationTurns, OneLabelWithoutExamples) {
  const auto turns = build_classification_messages("it \"rains\"\nhard", {"a", "b"}, {}, false);
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].role, "system");
  EXPECT_EQ(turns[0].content,
            "You are a text classification system. Classify the given text into one or more of these labels: [a, b].\n"
            "You must assign exactly one label.\n" +
                kClassificationFormat);
  EXPECT_EQ(turns[1].role, "user");
  EXPECT_EQ(turns[1].content, "Classify the following text:\n\nit \"rains\"\nhard");
}

// Nothing is escaped. The label that contains a comma and quotes therefore reads like two entries
// in the bracketed list, and the quotes in the first example sit inside the quotes around it. The
// examples follow the format text, and the last one ends without a line break.
TEST(ClassificationTurns, MultiLabelWithExamplesInsertedVerbatim) {
  const auto turns = build_classification_messages(
      "t", {"spam", "ham, \"x\""}, {{"buy \"now\"", "spam"}, {"hi\nmum", "ham"}}, true);
  EXPECT_EQ(turns[0].content,
            "You are a text classification system. Classify the given text into one or more of these labels: "
            "[spam, ham, \"x\"].\n"
            "You may assign multiple labels if appropriate.\n" +
                kClassificationFormat +
                "\n\nExamples:\n"
                "Text: \"buy \"now\"\"\nLabel: \"spam\"\n"
                "Text: \"hi\nmum\"\nLabel: \"ham\"");
  EXPECT_EQ(turns[1].content, "Classify the following text:\n\nt");
}

// Shared start of the sentiment system turn. It has no line break at its end, because each
// following part brings its own blank line.
const std::string kSentimentHead =
    "You are a sentiment analysis system. Analyze the sentiment of the given text.\n"
    "Respond ONLY with valid JSON in this exact format:\n"
    "{\"sentiment\": \"positive|negative|neutral|mixed\", \"score\": 0.85, \"confidence\": 0.92, \"reasoning\": "
    "\"brief explanation\"}\n"
    "- sentiment: one of \"positive\", \"negative\", \"neutral\", or \"mixed\"\n"
    "- score: float from 0.0 (most negative) to 1.0 (most positive), 0.5 is neutral\n"
    "- confidence: float from 0.0 to 1.0 indicating how confident you are\n"
    "- reasoning: brief explanation of your assessment";

// The last argument asks for reasoning. When it is true and there are no aspects, the closing line
// directly follows the head.
TEST(SentimentTurns, DefaultsHaveRoleFormatAndClosingLine) {
  const auto turns = build_sentiment_messages("great", {}, true);
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].role, "system");
  EXPECT_EQ(turns[0].content, kSentimentHead + "\n\nDo not include any text outside the JSON object.");
  EXPECT_EQ(turns[1].role, "user");
  EXPECT_EQ(turns[1].content, "Analyze the sentiment of the following text:\n\ngreat");
}

TEST(SentimentTurns, AspectsAndNoReasoning) {
  const auto turns = build_sentiment_messages("x", {"price", "battery life"}, false);
  // The optional parts keep this order: aspects, the permission to omit reasoning, then the
  // closing line, which stays last.
  EXPECT_EQ(turns[0].content,
            kSentimentHead +
                "\n\nAlso analyze sentiment for these specific aspects: [price, battery life]\n"
                "Add an \"aspects\" array to your response, where each element has:\n"
                "{\"aspect\": \"name\", \"sentiment\": \"positive|negative|neutral|mixed\", \"score\": 0.7}"
                "\n\nYou may omit the \"reasoning\" field or set it to an empty string."
                "\n\nDo not include any text outside the JSON object.");
}

// The budget of 200 is passed but leaves no trace in the text, because the length is Medium and
// not MaxTokens.
TEST(SummarizationTurns, DefaultsAreRoleTaskLengthBlankAndFormat) {
  const auto turns =
      build_summarization_messages("the text", SummaryMode::Abstractive, SummaryLength::Medium, {}, {}, 200);
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].role, "system");
  EXPECT_EQ(turns[0].content,
            "You are a text summarization system.\n"
            "Task: Write a concise abstractive summary that captures the key meaning in your own words\n"
            "Length: Write a moderate summary: 3-5 sentences, approximately 150 words\n"
            "\n"
            "Respond ONLY with valid JSON in this exact format:\n"
            "{\"summary\": \"Your summary text here.\"}\n"
            "Do not include any text outside the JSON object.");
  EXPECT_EQ(turns[1].role, "user");
  EXPECT_EQ(turns[1].content, "Summarize the following text:\n\nthe text");
}

TEST(SummarizationTurns, BulletsWithBudgetLanguageAndTopics) {
  // MaxTokens together with a number adds the budget line. The language and topic lines come after
  // it, and the blank line before the format remains whichever of them are present.
  const auto turns = build_summarization_messages("t", SummaryMode::Bullets, SummaryLength::MaxTokens,
                                                  std::string("Deutsch"), {"cost", "risk"}, 200);
  // The \n inside the bullets example are two characters each, a JSON escape.
  EXPECT_EQ(turns[0].content,
            "You are a text summarization system.\n"
            "Task: Summarize the text as a list of concise bullet points capturing the key information\n"
            "Length: Limit the summary to the specified token budget\n"
            "Stay within approximately 200 tokens.\n"
            "Write the summary in Deutsch.\n"
            "Focus especially on these topics: cost, risk\n"
            "\n"
            "Respond ONLY with valid JSON in this exact format:\n"
            R"({"summary": "- Point 1\n- Point 2\n- Point 3", "key_points": ["Point 1", "Point 2", "Point 3"]})"
            "\n"
            "Do not include any text outside the JSON object.");
}

TEST(SummarizationTurns, HeadlineExtractiveAndTheBudgetLineOnlyWithMaxTokens) {
  // The first row shows that an empty language still writes its line, "Write the summary in .",
  // while nullopt in the others writes none. It also passes 200 with Short, and the last row
  // passes -3 with Long; both numbers are ignored. The middle row has MaxTokens without a number,
  // which keeps the length line but drops the budget line.
  const struct {
    SummaryMode mode;
    SummaryLength length;
    std::optional<std::string> language;
    std::optional<std::int64_t> max_tokens;
    std::string system;
  } cases[] = {
      {SummaryMode::Headline, SummaryLength::Short, std::string(""), 200,
       "You are a text summarization system.\n"
       "Task: Generate a single concise headline that captures the main point\n"
       "Length: Keep the summary very brief: 1-2 sentences, approximately 50 words\n"
       "Write the summary in .\n"
       "\n"
       "Respond ONLY with valid JSON in this exact format:\n"
       "{\"summary\": \"Your headline here\"}\n"
       "The summary should be a single headline, no period at the end.\n"
       "Do not include any text outside the JSON object."},
      {SummaryMode::Extractive, SummaryLength::MaxTokens, std::nullopt, std::nullopt,
       "You are a text summarization system.\n"
       "Task: Extract and combine the most important sentences from the original text\n"
       "Length: Limit the summary to the specified token budget\n"
       "\n"
       "Respond ONLY with valid JSON in this exact format:\n"
       "{\"summary\": \"Your summary text here.\"}\n"
       "Do not include any text outside the JSON object."},
      {SummaryMode::Abstractive, SummaryLength::Long, std::nullopt, -3,
       "You are a text summarization system.\n"
       "Task: Write a concise abstractive summary that captures the key meaning in your own words\n"
       "Length: Write a detailed summary: approximately 300 words\n"
       "\n"
       "Respond ONLY with valid JSON in this exact format:\n"
       "{\"summary\": \"Your summary text here.\"}\n"
       "Do not include any text outside the JSON object."},
  };
  for (const auto& c : cases) {
    // Index 0 is the system turn, the part that varies with these options.
    EXPECT_EQ(build_summarization_messages("t", c.mode, c.length, c.language, {}, c.max_tokens)[0].content, c.system);
  }
}

TEST(ExtractClassificationJson, TheStepsInOrder) {
  // The answer is trimmed first. If it then starts with a brace it is returned whole, so a tail or
  // a later fence stays in. Next come a closed json fence, then a plain fence, and at last the
  // span from the first opening to the last closing brace. "Sure! ..." reaches that last step. In
  // "} before {" the closing brace comes first, so no span exists and the extraction fails. Fenced
  // content need not be an object, as [1, 2] shows. Trimming covers Unicode white space at the
  // ends but leaves it inside strings.
  const struct {
    const char* answer;
    const char* json;  // nullptr: fails
  } cases[] = {
      {"Sure! Here it is: {\"label\": \"a\"} Hope that helps.", "{\"label\": \"a\"}"},
      {"  {\"label\": \"a\"} tail  ", "{\"label\": \"a\"} tail"},
      {"{\"a\":1}\n```json\n{\"b\":2}\n```", "{\"a\":1}\n```json\n{\"b\":2}\n```"},
      {"text\n```json\n  {\"label\": \"a\"}  \n```\nmore", "{\"label\": \"a\"}"},
      {"```json{\"a\":1}```", "{\"a\":1}"},
      {"```JSON\n{\"a\":1}\n```", "{\"a\":1}"},
      // An unclosed json fence falls to the plain fence, which skips its tag line.
      {"```json\n{\"a\":1} and } more", "{\"a\":1} and }"},
      {"```\n{\"x\":1}\n``` then ```json\n{\"y\":2}", "{\"x\":1}"},
      {"```{\"a\":1}```", "{\"a\":1}"},
      {"```\n[1, 2]\n```", "[1, 2]"},
      {"```json\n[1]\n```", "[1]"},
      {"\u00a0\u2003{\"a\":1}\u3000", "{\"a\":1}"},
      {"{\"a\":\"\u3000\"}\t\u0085\u202f\u2029 ", "{\"a\":\"\u3000\"}"},
      {"{\"a\":1}\xc2", "{\"a\":1}\xc2"},
      {"} before {", nullptr},
      {"no json here", nullptr},
      {"", nullptr},
      {" \n\t ", nullptr},
  };
  for (const auto& c : cases) {
    auto got = extract_classification_json(c.answer);
    if (c.json != nullptr) {
      ASSERT_TRUE(got.ok()) << c.answer << ": " << got.error().to_string();
      EXPECT_EQ(*got, c.json) << c.answer;
    } else {
      ASSERT_FALSE(got.ok()) << c.answer;
      // Failure to find JSON is reported as a failed execution, not as invalid input, since the
      // text came from a model.
      EXPECT_EQ(got.error().kind(), NodeError::Kind::ExecutionFailed);
    }
  }
  // The error quotes the trimmed answer, so one made of white space leaves nothing after the
  // colon.
  EXPECT_EQ(extract_classification_json(" \n ").error().to_string(),
            "node execution failed: could not extract JSON from classification response: ");
  EXPECT_EQ(extract_classification_json("  no json  ").error().to_string(),
            "node execution failed: could not extract JSON from classification response: no json");
}

TEST(ExtractClassificationJson, QuotedAnswersAreCutOnACharacterBoundary) {
  // The euro sign takes bytes 499 to 501 of the trimmed answer.
  const std::string answer = "  " + std::string(499, 'x') + "\u20ac" + "tail";
  EXPECT_EQ(extract_classification_json(answer).error().to_string(),
            "node execution failed: could not extract JSON from classification response: " + std::string(499, 'x'));
  // Here the spaces count: they fill bytes 0 to 497, then the opening brace is byte 498, x is 499
  // and the closing brace is 500, the first byte beyond the limit. The quote therefore ends in
  // "{x". Extraction itself succeeds, because the trimmed answer starts with a brace, and it is
  // the JSON reader that refuses {x}.
  const std::string parse_fail = std::string(498, ' ') + "{x}\u20ac";  // the whole answer is quoted, untrimmed
  auto parsed = parse_analysis_answer(parse_fail, "sentiment");
  ASSERT_FALSE(parsed.ok());
  const std::string text = parsed.error().to_string();
  EXPECT_EQ(text.rfind("node execution failed: failed to parse sentiment response as JSON: ", 0), 0u) << text;
  EXPECT_NE(text.find(". Response: " + std::string(498, ' ') + "{x"), std::string::npos) << text;
  // The closing brace is the first byte cut off, so finding it would mean a longer quote.
  EXPECT_EQ(text.find("}"), std::string::npos) << text;
  // Besides its text the error must carry a source, so that callers can still reach the underlying
  // cause.
  const auto* failed = parsed.error().get<NodeError::ExecutionFailed>();
  ASSERT_NE(failed, nullptr);
  ASSERT_NE(failed->source, nullptr);
}

TEST(AnalysisAnswerText, FirstTextOfEachFormat) {
  // The first element alone decides. In the second Anthropic row a tool_use block comes first, so
  // the text in the next block is not used. Empty, null and non-string content, empty lists and a
  // body that is not an object all give no answer instead of an error.
  const struct {
    AiProvider provider;
    const char* body;
    const char* answer;  // nullptr: empty content
  } cases[] = {
      {AiProvider::OpenAI, R"({"choices":[{"message":{"content":"a"}},{"message":{"content":"b"}}]})", "a"},
      {AiProvider::DeepSeek, R"({"choices":[{"message":{"content":""}}]})", nullptr},
      {AiProvider::Mistral, R"({"choices":[{"message":{"content":null}}]})", nullptr},
      {AiProvider::Cohere, R"({"choices":[]})", nullptr},
      {AiProvider::OpenAI, R"([1])", nullptr},
      {AiProvider::Anthropic, R"({"content":[{"type":"text","text":"x"},{"text":"y"}]})", "x"},
      {AiProvider::Anthropic, R"({"content":[{"type":"tool_use","id":"u"},{"text":"y"}]})", nullptr},
      {AiProvider::Anthropic, R"({"content":[]})", nullptr},
      {AiProvider::Google, R"({"candidates":[{"content":{"parts":[{"text":"g"},{"text":"h"}]}}]})", "g"},
      {AiProvider::Google, R"({"candidates":[{"content":{"parts":[]}}]})", nullptr},
      {AiProvider::Google, R"({"candidates":[{"content":{"parts":[{"text":7}]}}]})", nullptr},
  };
  for (const auto& c : cases) {
    auto got = analysis_answer_text(c.provider, parse(c.body));
    // An absent answer is an empty optional; the empty content string in the table must not come
    // back as a present but empty text.
    if (c.answer == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.body;
    } else {
      ASSERT_TRUE(got.has_value()) << c.body;
      EXPECT_EQ(*got, c.answer) << c.body;
    }
  }
}

TEST(AnalysisRequest, AlwaysATemperatureAndNoTokenLimitButAnthropics) {
  const std::vector<ChatMessage> turns = {{"system", "s"}, {"user", "u"}};
  // Builds the provider's request and reads its body back, so the comparison is between values and
  // not between raw texts with their spacing.
  const auto body = [&](AiProvider p, std::optional<double> t) {
    return parse(build_chat_request(p, analysis_request("m", turns, t), "k").body);
  };
  // An unset temperature is sent as 0.0 and not left out, and no token limit appears in the body.
  EXPECT_EQ(body(AiProvider::OpenAI, std::nullopt),
            parse(R"({"model":"m","messages":[{"role":"system","content":"s"},{"role":"user","content":"u"}],
                      "temperature":0.0})"));
  // This format moves the system turn out of the messages into a field of its own, and carries a
  // max_tokens of 4096 although the request sets no limit.
  EXPECT_EQ(body(AiProvider::Anthropic, 0.3),
            parse(R"({"model":"m","messages":[{"role":"user","content":"u"}],"max_tokens":4096,"temperature":0.3,
                      "system":"s"})"));
  // The system turn becomes systemInstruction, and the temperature sits inside generationConfig.
  EXPECT_EQ(body(AiProvider::Google, std::nullopt),
            parse(R"({"contents":[{"role":"user","parts":[{"text":"u"}]}],
                      "systemInstruction":{"parts":[{"text":"s"}]},"generationConfig":{"temperature":0.0}})"));
  // JSON has no way to write NaN, so the field must become null. The raw text is searched here,
  // which shows the exact form that is sent.
  const std::string nan_body =
      build_chat_request(AiProvider::OpenAI, analysis_request("m", turns, std::nan("")), "k").body;
  EXPECT_NE(nan_body.find(R"("temperature":null)"), std::string::npos) << nan_body;
}

TEST(AspectFromJson, KeepsOnlyTypedKnownEntries) {
  // A value that is not an object is rejected entirely, which differs from an object whose entries
  // are unusable.
  EXPECT_FALSE(aspect_from_json(Value(3)).has_value());
  EXPECT_FALSE(aspect_from_json(parse("[]")).has_value());
  // An entry of the wrong type is dropped and the rest is kept: the text score "x" disappears, the
  // aspect stays.
  EXPECT_EQ(*aspect_from_json(parse(R"({"aspect":"price","score":"x"})")), parse(R"({"aspect":"price"})"));
  // The sentiment word is not checked against the four that the prompt offers, so "good" passes.
  // The unknown key extra is removed.
  EXPECT_EQ(*aspect_from_json(parse(R"({"aspect":"a","sentiment":"good","score":0.7,"extra":1})")),
            parse(R"({"aspect":"a","sentiment":"good","score":0.7})"));
  // An integer score is kept but turned into a float. The kind is checked through as_float, which
  // a comparison of the numbers might not reveal. The numeric aspect and the null sentiment are
  // dropped, leaving one entry.
  const Value integer_score = *aspect_from_json(parse(R"({"score":1,"aspect":5,"sentiment":null})"));
  ASSERT_NE(integer_score.as_object()->get("score"), nullptr);
  EXPECT_NE(integer_score.as_object()->get("score")->as_float(), nullptr);
  EXPECT_EQ(integer_score.as_object()->size(), 1u);
  // An empty object gives an empty object, not an empty optional.
  EXPECT_EQ(*aspect_from_json(parse("{}")), parse("{}"));
}

// Several spellings lead to one mode: bullet_points and bullet both give Bullets, and title gives
// Headline.
TEST(SummaryOptions, ValuesAreLowerCasedBeforeMatching) {
  EXPECT_EQ(*summary_mode_from("Bullet_Points"), SummaryMode::Bullets);
  EXPECT_EQ(*summary_mode_from("BULLET"), SummaryMode::Bullets);
  EXPECT_EQ(*summary_mode_from("Title"), SummaryMode::Headline);
  EXPECT_EQ(*summary_mode_from("extractive"), SummaryMode::Extractive);
  // Both max_tokens and tokens name this length.
  EXPECT_EQ(*summary_length_from("MAX_TOKENS"), SummaryLength::MaxTokens);
  // The Kelvin sign lower-cases to an ASCII "k".
  EXPECT_EQ(*summary_length_from("TO\u212aENS"), SummaryLength::MaxTokens);
  EXPECT_EQ(*summary_length_from("Short"), SummaryLength::Short);
  // An unknown value is quoted in its lower-cased form, as the next two checks show with an
  // accented letter and with Tiny.
  EXPECT_EQ(summary_mode_from("poem").error().to_string(),
            "invalid input 'mode': expected abstractive, extractive, bullets, or headline, got poem");
  EXPECT_EQ(summary_mode_from("PO\u00c8ME").error().to_string(),
            "invalid input 'mode': expected abstractive, extractive, bullets, or headline, got po\u00e8me");
  EXPECT_EQ(summary_length_from("Tiny").error().to_string(),
            "invalid input 'length': expected short, medium, long, or max_tokens, got tiny");
}

TEST(CountWords, RunsOfUnicodeWhiteSpace) {
  EXPECT_EQ(count_words(""), 0);
  // The no-break space and the ideographic space separate words too, so a text made of white space
  // has none.
  EXPECT_EQ(count_words(" \t\n\u00a0\u3000 "), 0);
  EXPECT_EQ(count_words("one"), 1);
  // White space at either end, or doubled between words, adds no empty words. The em space splits
  // two from three, which gives 3.
  EXPECT_EQ(count_words("  one  two\u2003three\n"), 3);
}

// Runs one set of configurations against the three factories, so the rules on timeout_ms and
// ungoverned are held to be the same for each node type.
TEST(TextAnalysisConstruction, RefusedAndAcceptedConfigurations) {
  const std::string ungoverned_text =
      "invalid input 'ungoverned': expected a boolean: `true` opts this node's direct model egress out of the "
      "governance_required posture; `false` (or omitting the key) keeps it gated, got integer";
  const std::string timeout_text = "invalid input 'timeout_ms': expected non-negative integer, got -1";
  // Holds functions and not factories, so each round of the loop makes a factory of its own.
  const auto factories = {make_classification_node_factory, make_sentiment_node_factory,
                          make_summarization_node_factory};
  for (auto make : factories) {
    auto factory = make();
    const std::string type = factory->metadata().type_name;
    // A timeout of 0 is valid, and so are values whose type does not fit: labels as a plain text,
    // mode as 3, and the float -1.0, which is not caught as a negative integer. The integer -1 is
    // refused. The last row has two faults, and its error shows that ungoverned is checked before
    // timeout_ms.
    const struct {
      ValueMap config;
      std::string error;  // empty: built
    } cases[] = {
        {ValueMap{}, ""},
        {ValueMap{{"timeout_ms", Value(0)}, {"temperature", Value(1)}, {"labels", Value("a")}}, ""},
        {ValueMap{{"timeout_ms", Value(-1.0)}, {"mode", Value(3)}, {"ungoverned", Value(false)}}, ""},
        {ValueMap{{"timeout_ms", Value(-1)}}, timeout_text},
        {ValueMap{{"ungoverned", Value(1)}, {"timeout_ms", Value(-1)}}, ungoverned_text},
    };
    for (const auto& c : cases) {
      auto made = factory->create(c.config);
      // An empty error text means that the node must be built, and its type name must then equal
      // the one in the factory's record.
      if (c.error.empty()) {
        ASSERT_TRUE(made.ok()) << type << ": " << made.error().to_string();
        EXPECT_EQ((*made)->type_name(), type);
      } else {
        ASSERT_FALSE(made.ok()) << type << ": " << c.error;
        EXPECT_EQ(made.error().to_string(), c.error) << type;
      }
    }
  }
  // The mode is tested before the length, both before the timeout.
  auto summarization = make_summarization_node_factory();
  // Three settings are wrong at once, so the message tells which check runs first.
  EXPECT_EQ(summarization->create({{"length", Value("x")}, {"mode", Value("poem")}, {"timeout_ms", Value(-1)}})
                .error()
                .to_string(),
            "invalid input 'mode': expected abstractive, extractive, bullets, or headline, got poem");
  // With the mode left out, the length is the first fault found. Huge is quoted in lower case, as
  // the option readers do.
  EXPECT_EQ(summarization->create({{"length", Value("Huge")}, {"timeout_ms", Value(-1)}}).error().to_string(),
            "invalid input 'length': expected short, medium, long, or max_tokens, got huge");
  // The mixed-case spellings must be accepted in a configuration too, not just by the option
  // readers.
  EXPECT_TRUE(summarization->create({{"mode", Value("Bullet_Points")}, {"length", Value("MAX_TOKENS")}}).ok());
}

TEST(TextAnalysisConstruction, RecordsAndInstanceParameterLists) {
  const struct {
    // The table owns the factories. The loop below takes each row by reference because a
    // unique_ptr cannot be copied, and the metadata it reads stays valid as long as the row does.
    std::unique_ptr<quorvel::core::NodeFactory> factory;
    const char* type;
    const char* description;
    std::vector<std::string> tags;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
  } cases[] = {
      {make_classification_node_factory(), "ClassificationNode", "Zero-shot and few-shot text classification via LLM",
       {"ai", "classification", "nlp", "zero-shot", "few-shot"},
       {"text", "labels", "model", "ungoverned"},
       {"label", "labels", "confidence", "scores", "reasoning", "model", "provider"}},
      {make_sentiment_node_factory(), "SentimentNode", "Sentiment analysis via LLM with aspect-based support",
       {"ai", "sentiment", "nlp", "analysis"},
       {"text", "model", "ungoverned"},
       {"sentiment", "score", "confidence", "aspects", "reasoning", "model", "provider"}},
      {make_summarization_node_factory(), "SummarizationNode",
       "Text summarization via LLM with configurable modes and length",
       {"ai", "summarization", "nlp", "text"},
       {"text", "max_tokens", "model", "ungoverned"},
       {"summary", "word_count", "reduction_ratio", "key_points", "model", "provider"}},
  };
  for (const auto& c : cases) {
    const auto& meta = c.factory->metadata();
    EXPECT_EQ(meta.type_name, c.type);
    EXPECT_EQ(meta.description, c.description);
    EXPECT_EQ(meta.category, "ai");
    EXPECT_EQ(meta.version, "0.1.0");
    EXPECT_EQ(meta.author, "Quorvel Authors");
    EXPECT_EQ(meta.tags, c.tags);
    std::vector<std::string> inputs;
    for (const auto& p : meta.inputs) {
      inputs.emplace_back(p.name.view());
      // The record marks text as its one required input. The labels of the classification node are
      // listed but not required.
      EXPECT_EQ(p.required, p.name.view() == "text") << c.type << " " << p.name.view();
      // In the record, ungoverned is the one input with a description; the instance lists further
      // down describe every parameter.
      EXPECT_EQ(p.description.has_value(), p.name.view() == "ungoverned") << c.type << " " << p.name.view();
      EXPECT_FALSE(p.default_value.has_value());
    }
    // Names are compared as ordered lists, so moving a parameter in a record fails the test.
    EXPECT_EQ(inputs, c.inputs);
    std::vector<std::string> outputs;
    for (const auto& p : meta.outputs) {
      outputs.emplace_back(p.name.view());
      EXPECT_FALSE(p.required);
      EXPECT_FALSE(p.description.has_value());
    }
    EXPECT_EQ(outputs, c.outputs);
    // An empty configuration must be enough to build each node.
    auto node = c.factory->create({});
    ASSERT_TRUE(node.ok());
    // An instance gives its own, fully described lists. Its number of inputs must equal that of
    // the record, while for outputs just the descriptions are checked.
    for (const auto& p : (*node)->input_params()) EXPECT_TRUE(p.description.has_value()) << p.name.view();
    for (const auto& p : (*node)->output_params()) EXPECT_TRUE(p.description.has_value()) << p.name.view();
    EXPECT_EQ((*node)->input_params().size(), c.inputs.size());
    // These nodes wait for a model's reply, so each must report that it can suspend.
    EXPECT_TRUE((*node)->suspends());
  }
}

}  // namespace
