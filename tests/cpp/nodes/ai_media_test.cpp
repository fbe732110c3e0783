// The request and reply pieces of the embedding, vision, transcription,
// image-generation and speech nodes, and their registration records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "nodes/ai/audio_node.hpp"
#include "nodes/ai/embedding_node.hpp"
#include "nodes/ai/image_generation_node.hpp"
#include "nodes/ai/text_to_speech_node.hpp"
#include "nodes/ai/vision_node.hpp"

namespace {

using quorvel::core::NodeError;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::nodes;
using namespace quorvel::nodes::ai;

Value parse(std::string_view text) {
  auto r = quorvel::core::json::read(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : Value();
}

ValueMap inputs(std::string_view json) { return *parse(json).as_object(); }

// --- embeddings ---------------------------------------------------------------

TEST(EmbeddingBatch, TextsWinWhenTheyHoldAStringElseTextElseMissing) {
  const struct {
    const char* inputs;
    std::vector<std::string> batch;  // empty: MissingInput
  } cases[] = {
      {R"({"texts":["a"]})", {"a"}},
      {R"({"texts":["a",1,"b",null],"text":"ignored"})", {"a", "b"}},
      {R"({"texts":["","b"]})", {"", "b"}},
      {R"({"texts":[],"text":"t"})", {"t"}},
      {R"({"texts":[1,2],"text":"t"})", {"t"}},
      {R"({"texts":"not an array","text":"t"})", {"t"}},
      {R"({"texts":[1]})", {}},
      {R"({"text":""})", {}},
      {R"({"text":5})", {}},
      {R"({})", {}},
  };
  for (const auto& c : cases) {
    auto batch = embedding_batch(inputs(c.inputs));
    if (c.batch.empty()) {
      ASSERT_FALSE(batch.ok()) << c.inputs;
      EXPECT_EQ(batch.error().kind(), NodeError::Kind::MissingInput);
      EXPECT_EQ(batch.error().to_string(), "missing required input: text or texts");
    } else {
      ASSERT_TRUE(batch.ok()) << c.inputs;
      EXPECT_EQ(*batch, c.batch) << c.inputs;
    }
  }
}

TEST(EmbeddingRequest, OneTextAsAStringABatchAsAnArrayKeyWhereTheProviderWantsIt) {
  const ChatHttpRequest one = embedding_request(AiProvider::OpenAI, "gpt-embed", {"a"}, "sk");
  EXPECT_EQ(one.url, "https://api.openai.com/v1/embeddings");
  EXPECT_EQ(one.headers, (std::vector<std::pair<std::string, std::string>>{{"authorization", "Bearer sk"}}));
  EXPECT_FALSE(one.url_has_key);
  EXPECT_EQ(parse(one.body), parse(R"({"model":"gpt-embed","input":"a"})"));

  const ChatHttpRequest batch = embedding_request(AiProvider::Mistral, "mistral-embed", {"a", "", "b"}, "sk");
  EXPECT_EQ(batch.url, "https://api.mistral.ai/v1/embeddings");
  EXPECT_EQ(parse(batch.body), parse(R"({"model":"mistral-embed","input":["a","","b"]})"));

  EXPECT_EQ(embedding_request(AiProvider::DeepSeek, "deepseek-e", {"a"}, "sk").url,
            "https://api.deepseek.com/embeddings");

  // Model and key are encoded so neither can reshape the URL.
  const ChatHttpRequest google = embedding_request(AiProvider::Google, "gemini-e/x?y#z", {"a", "b"}, "k&v=1 /");
  EXPECT_EQ(google.url,
            "https://generativelanguage.googleapis.com/v1beta/models/gemini-e%2Fx%3Fy%23z:embedContent?key=k%26v%3D1%20/");
  EXPECT_TRUE(google.headers.empty());
  EXPECT_TRUE(google.url_has_key);
  EXPECT_EQ(parse(google.body), parse(R"({"model":"gemini-e/x?y#z","input":["a","b"]})"));
}

TEST(EmbeddingReply, VectorsInDataOrderNumbersOnlyUsageAsSent) {
  auto reply = read_embedding_reply(parse(R"({"data":[{"index":1,"embedding":[1,0.5,"x",null,-2]},
      {"index":0,"embedding":[]}],"usage":{"prompt_tokens":3,"total_tokens":4.0}})"));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->usage, (Usage{3, 0, 0}));
  const ValueMap out = embedding_outputs(std::move(*reply), "m");
  EXPECT_EQ(Value(out), parse(R"({"dimensions":3,"embedding":[1.0,0.5,-2.0],"embeddings":[[1.0,0.5,-2.0],[]],
      "model":"m","usage":{"prompt_tokens":3,"completion_tokens":0,"total_tokens":0}})"));
  // Integers arrive as floats.
  EXPECT_NE(out.get("embedding")->as_array()->front().as_float(), nullptr);

  auto empty = read_embedding_reply(parse(R"({"data":[]})"));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(Value(embedding_outputs(std::move(*empty), "m")),
            parse(R"({"dimensions":0,"embeddings":[],"model":"m",
                "usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})"));
}

TEST(EmbeddingReply, MalformedRepliesNameWhatIsMissing) {
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      // The reply goes back on one line, without the whitespace it came with.
      {R"({"object": "list", "items": [1, 2]})",
       R"(embedding response missing 'data' array: {"items":[1,2],"object":"list"})"},
      {R"([1])", "embedding response missing 'data' array: [1]"},
      {R"({"data":{"embedding":[]}})", R"(embedding response missing 'data' array: {"data":{"embedding":[]}})"},
      {R"({"data":[{"embedding":[1]},{"embedding":"x"}]})", "embedding response item missing 'embedding' array"},
      {R"({"data":[3]})", "embedding response item missing 'embedding' array"},
  };
  for (const auto& c : cases) {
    auto reply = read_embedding_reply(parse(c.body));
    ASSERT_FALSE(reply.ok()) << c.body;
    EXPECT_EQ(reply.error().kind(), NodeError::Kind::ExecutionFailed);
    EXPECT_EQ(reply.error().to_string(), std::string("node execution failed: ") + c.message) << c.body;
  }
}

TEST(EmbeddingConstruction, TimeoutMustBeNonNegativeAndOtherKindsAreIgnored) {
  auto factory = make_embedding_node_factory();
  for (const Value& ok : {Value(0), Value(5), Value("soon"), Value(1.5), Value()}) {
    EXPECT_TRUE(factory->create(ValueMap{{"timeout_ms", ok}}).ok());
  }
  auto refused = factory->create(ValueMap{{"timeout_ms", Value(-1)}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "invalid input 'timeout_ms': expected non-negative integer, got -1");
  auto ungoverned = factory->create(ValueMap{{"ungoverned", Value("yes")}, {"timeout_ms", Value(-1)}});
  ASSERT_FALSE(ungoverned.ok());
  EXPECT_EQ(ungoverned.error().kind(), NodeError::Kind::InvalidInput);
  EXPECT_NE(ungoverned.error().to_string().find("'ungoverned'"), std::string::npos);
}

// --- vision -------------------------------------------------------------------

TEST(VisionProvider, ExactLowerCaseNamesOnly) {
  const struct {
    const char* inputs;
    std::optional<AiProvider> provider;
  } cases[] = {
      {R"({})", AiProvider::OpenAI},
      {R"({"provider":7})", AiProvider::OpenAI},
      {R"({"provider":"openai"})", AiProvider::OpenAI},
      {R"({"provider":"anthropic"})", AiProvider::Anthropic},
      {R"({"provider":"google"})", AiProvider::Google},
      {R"({"provider":"OpenAI"})", std::nullopt},
      {R"({"provider":"mistral"})", std::nullopt},
      {R"({"provider":""})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = vision_provider(inputs(c.inputs));
    if (c.provider) {
      ASSERT_TRUE(p.ok()) << c.inputs;
      EXPECT_EQ(*p, *c.provider) << c.inputs;
    } else {
      ASSERT_FALSE(p.ok()) << c.inputs;
      const std::string got = inputs(c.inputs).get("provider")->as_string()->str();
      EXPECT_EQ(p.error().to_string(), "invalid input 'provider': expected openai, anthropic, or google, got " + got);
    }
  }
}

TEST(VisionRequest, EachProviderFormWithLinksAndData) {
  const ChatHttpRequest openai = vision_request(AiProvider::OpenAI, "gpt-4o", "QUJD", "what?", 1024, "sk");
  EXPECT_EQ(openai.url, "https://api.openai.com/v1/chat/completions");
  EXPECT_EQ(openai.headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer sk"}}));
  EXPECT_EQ(parse(openai.body), parse(R"({"model":"gpt-4o","max_tokens":1024,"messages":[{"role":"user","content":[
      {"type":"text","text":"what?"},{"type":"image_url","image_url":{"url":"data:image/png;base64,QUJD"}}]}]})"));
  // A data URL is no link: it gets a second prefix.
  const ChatHttpRequest data_url =
      vision_request(AiProvider::OpenAI, "gpt-4o", "data:image/jpeg;base64,QQ==", "p", 5, "sk");
  EXPECT_NE(data_url.body.find(R"("url":"data:image/png;base64,data:image/jpeg;base64,QQ==")"), std::string::npos);

  const ChatHttpRequest anthropic =
      vision_request(AiProvider::Anthropic, "claude-3", "https://x.test/a.png", "p", -3, "sk");
  EXPECT_EQ(anthropic.url, "https://api.anthropic.com/v1/messages");
  EXPECT_EQ(anthropic.headers, (std::vector<std::pair<std::string, std::string>>{{"x-api-key", "sk"},
                                                                                 {"anthropic-version", "2023-06-01"}}));
  EXPECT_EQ(parse(anthropic.body), parse(R"({"model":"claude-3","max_tokens":-3,"messages":[{"role":"user","content":[
      {"type":"image","source":{"type":"url","url":"https://x.test/a.png"}},{"type":"text","text":"p"}]}]})"));
  const ChatHttpRequest anthropic_data = vision_request(AiProvider::Anthropic, "claude-3", "HTTPS://x", "p", 1, "sk");
  EXPECT_EQ(parse(anthropic_data.body), parse(R"({"model":"claude-3","max_tokens":1,"messages":[{"role":"user",
      "content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"HTTPS://x"}},
      {"type":"text","text":"p"}]}]})"));

  const ChatHttpRequest google =
      vision_request(AiProvider::Google, "gemini-pro/v?x", "https://x.test/a.png", "p", 9, "k#&");
  EXPECT_EQ(google.url,
            "https://generativelanguage.googleapis.com/v1beta/models/gemini-pro%2Fv%3Fx:generateContent?key=k%23%26");
  EXPECT_TRUE(google.url_has_key);
  EXPECT_TRUE(google.headers.empty());
  EXPECT_EQ(parse(google.body), parse(R"({"contents":[{"parts":[{"text":"p"},
      {"inlineData":{"mimeType":"image/png","data":"https://x.test/a.png"}}]}],
      "generationConfig":{"maxOutputTokens":9}})"));
}

TEST(VisionAnswer, TextAndUsagePerProviderEmptyWhenMissing) {
  const struct {
    AiProvider provider;
    const char* body;
    const char* text;
    std::int64_t prompt;
    std::int64_t completion;
  } cases[] = {
      {AiProvider::OpenAI,
       R"({"choices":[{"message":{"content":"cat"}}],"usage":{"prompt_tokens":4,"completion_tokens":2,"total_tokens":6}})",
       "cat", 4, 2},
      {AiProvider::OpenAI, R"({"choices":[],"usage":{"prompt_tokens":4,"completion_tokens":2.5}})", "", 4, 0},
      {AiProvider::OpenAI, R"({"choices":[{"message":{"content":null}}]})", "", 0, 0},
      {AiProvider::Anthropic, R"({"content":[{"type":"text","text":"dog"}],"usage":{"input_tokens":7,"output_tokens":1}})",
       "dog", 7, 1},
      {AiProvider::Anthropic, R"({"usage":{"prompt_tokens":7}})", "", 0, 0},
      {AiProvider::Google,
       R"({"candidates":[{"content":{"parts":[{"text":"owl"}]}}],"usageMetadata":{"promptTokenCount":8,"candidatesTokenCount":3}})",
       "owl", 8, 3},
      {AiProvider::Google, R"({"candidates":[{"content":{"parts":[]}}],"usageMetadata":{"promptTokenCount":18446744073709551615}})",
       "", 0, 0},
  };
  for (const auto& c : cases) {
    VisionAnswer answer = read_vision_answer(c.provider, parse(c.body));
    EXPECT_EQ(answer.text, c.text) << c.body;
    EXPECT_EQ(answer.usage, Value(ValueMap{{"prompt_tokens", Value(c.prompt)}, {"completion_tokens", Value(c.completion)}}))
        << c.body;
  }
}

// --- transcription ------------------------------------------------------------

TEST(AudioBase64, PaddedStandardAlphabetOnly) {
  EXPECT_EQ(*decode_padded_base64("UklGRg=="), "RIFF");
  EXPECT_EQ(*decode_padded_base64("+/8="), std::string("\xfb\xff", 2));
  EXPECT_EQ(*decode_padded_base64(""), "");
  for (const char* bad : {"UklGRg", "UklGRg=", "Ukl-Rg==", "Ukl_Rg==", "Uk=GRg==", "UklGRh==", "UklG Rg=", "=AAA"}) {
    auto decoded = decode_padded_base64(bad);
    ASSERT_FALSE(decoded.ok()) << bad;
    EXPECT_FALSE(decoded.error().empty()) << bad;
  }
  EXPECT_EQ(decode_padded_base64("UklGRg").error(), "invalid length 6: padded base64 comes in groups of four");
  EXPECT_EQ(decode_padded_base64("Ukl-Rg==").error(), "invalid symbol 45 at offset 3");
}

TEST(AudioForm, FilePartFirstThenFieldsLanguageOnlyWhenGiven) {
  const auto parts = transcription_parts(std::string("\0RIFF", 5), "whisper-1", std::string("de"));
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].name, "file");
  EXPECT_EQ(parts[0].value, std::string("\0RIFF", 5));
  EXPECT_EQ(parts[0].filename, std::optional<std::string>("audio.wav"));
  EXPECT_EQ(parts[0].content_type, "audio/wav");
  EXPECT_FALSE(parts[0].file_path.has_value());
  const std::vector<std::pair<std::string, std::string>> fields = {
      {parts[1].name, parts[1].value}, {parts[2].name, parts[2].value}, {parts[3].name, parts[3].value}};
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                        {"model", "whisper-1"}, {"response_format", "verbose_json"}, {"language", "de"}}));
  for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(parts[i].filename.has_value());

  const auto no_language = transcription_parts("x", "", std::nullopt);
  ASSERT_EQ(no_language.size(), 3u);
  EXPECT_EQ(no_language[1].value, "");
}

// --- images and speech --------------------------------------------------------

TEST(ImageGenerationBody, DefaultsForAbsentOrMistypedOptionsValuesUnchecked) {
  EXPECT_EQ(image_generation_body("dall-e-3", "a cat", inputs(R"({})")),
            parse(R"({"model":"dall-e-3","prompt":"a cat","n":1,"size":"1024x1024","quality":"standard"})"));
  EXPECT_EQ(image_generation_body("", "", inputs(R"({"n":"2","size":512,"quality":true})")),
            parse(R"({"model":"","prompt":"","n":1,"size":"1024x1024","quality":"standard"})"));
  EXPECT_EQ(image_generation_body("m", "p", inputs(R"({"n":-4,"size":"huge","quality":"hd"})")),
            parse(R"({"model":"m","prompt":"p","n":-4,"size":"huge","quality":"hd"})"));
}

TEST(GeneratedImages, PassedThroughWithTheFirstRevisedPrompt) {
  GeneratedImages two = read_generated_images(parse(R"({"created":1,"data":[
      {"url":"https://img.test/1","revised_prompt":"first","size":{"w":1024,"big":18446744073709551615}},
      {"b64_json":"QUJD","revised_prompt":"second"}]})"));
  ASSERT_EQ(two.images.size(), 2u);
  EXPECT_EQ(two.revised_prompt, "first");
  EXPECT_EQ(two.images[1], parse(R"({"b64_json":"QUJD","revised_prompt":"second"})"));
  const Value* size = two.images[0].as_object()->get("size");
  EXPECT_NE(size->as_object()->get("w")->as_integer(), nullptr);
  EXPECT_NE(size->as_object()->get("big")->as_float(), nullptr);

  for (const char* body : {R"({})", R"({"data":[]})", R"({"data":{"url":"x"}})", R"({"data":[{"revised_prompt":3}]})",
                           R"([1])"}) {
    GeneratedImages none = read_generated_images(parse(body));
    EXPECT_EQ(none.revised_prompt, "") << body;
  }
  EXPECT_EQ(read_generated_images(parse(R"({"data":[7]})")).images.size(), 1u);
}

TEST(SpeechSpeed, FloatsClampedOthersDefault) {
  const struct {
    const char* inputs;
    double speed;
  } cases[] = {
      {R"({})", 1.0},           {R"({"speed":2})", 1.0},    {R"({"speed":"2.0"})", 1.0},
      {R"({"speed":10.0})", 4.0}, {R"({"speed":0.1})", 0.25}, {R"({"speed":-1.0})", 0.25},
      {R"({"speed":1.5})", 1.5},  {R"({"speed":4.0})", 4.0},  {R"({"speed":0.25})", 0.25},
  };
  for (const auto& c : cases) EXPECT_EQ(speech_speed(inputs(c.inputs)), c.speed) << c.inputs;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(speech_speed(ValueMap{{"speed", Value(nan)}})));
  EXPECT_EQ(speech_speed(ValueMap{{"speed", Value(std::numeric_limits<double>::infinity())}}), 4.0);
  EXPECT_EQ(quorvel::core::json::write(speech_body("", "hi", "", nan)),
            quorvel::core::json::write(parse(R"({"model":"","input":"hi","voice":"","speed":null})")));
}

// --- registration records -----------------------------------------------------

TEST(MediaNodeRecords, ParametersTagsAndDescriptions) {
  const struct {
    std::unique_ptr<quorvel::core::NodeFactory> factory;
    const char* type;
    std::vector<std::string> tags;
    std::vector<std::string> inputs;
    std::vector<std::string> required;
    std::vector<std::string> outputs;
  } cases[] = {
      {make_embedding_node_factory(), "EmbeddingNode", {"ai", "embedding", "vector", "nlp"},
       {"text", "texts", "model", "ungoverned"}, {}, {"embedding", "embeddings", "dimensions", "model", "usage"}},
      {make_vision_node_factory(), "VisionNode", {"ai", "vision", "multimodal", "image"},
       {"image", "prompt", "model", "provider", "max_tokens", "ungoverned"}, {"image", "prompt"},
       {"response", "model", "usage"}},
      {make_audio_node_factory(), "AudioNode", {"ai", "audio", "transcription", "whisper"},
       {"audio", "model", "language", "ungoverned"}, {"audio"}, {"text", "model", "duration"}},
      {make_image_generation_node_factory(), "ImageGenerationNode", {"ai", "image", "generation", "dalle"},
       {"prompt", "model", "size", "n", "quality", "ungoverned"}, {"prompt"}, {"images", "model", "revised_prompt"}},
      {make_text_to_speech_node_factory(), "TextToSpeechNode", {"ai", "tts", "speech", "audio"},
       {"text", "model", "voice", "speed", "ungoverned"}, {"text"}, {"audio", "model", "voice"}},
  };
  for (const auto& c : cases) {
    const auto& meta = c.factory->metadata();
    EXPECT_EQ(meta.type_name, c.type);
    EXPECT_EQ(meta.category, "ai");
    EXPECT_EQ(meta.tags, c.tags) << c.type;
    std::vector<std::string> names, required, outputs;
    for (const auto& p : meta.inputs) {
      names.emplace_back(p.name.view());
      if (p.required) required.emplace_back(p.name.view());
      EXPECT_EQ(p.description.has_value(), p.name.view() == "ungoverned") << c.type << " " << p.name.view();
      EXPECT_FALSE(p.default_value.has_value());
    }
    for (const auto& p : meta.outputs) outputs.emplace_back(p.name.view());
    EXPECT_EQ(names, c.inputs) << c.type;
    EXPECT_EQ(required, c.required) << c.type;
    EXPECT_EQ(outputs, c.outputs) << c.type;
    auto node = c.factory->create({});
    ASSERT_TRUE(node.ok()) << c.type;
    EXPECT_EQ((*node)->type_name(), c.type);
    for (const auto& p : (*node)->input_params()) EXPECT_TRUE(p.description.has_value()) << c.type;
    for (const auto& p : (*node)->output_params()) EXPECT_TRUE(p.description.has_value()) << c.type;
    auto refused = c.factory->create(ValueMap{{"ungoverned", Value(1)}});
    ASSERT_FALSE(refused.ok()) << c.type;
    EXPECT_EQ(refused.error().kind(), NodeError::Kind::InvalidInput);
  }
}

}  // namespace
