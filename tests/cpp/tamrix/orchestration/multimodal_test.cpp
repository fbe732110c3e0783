/*
 * Exercises multimodal input from file to answer: image and audio files become typed inputs,
 * processors turn those into provider-shaped JSON prompts, and the orchestrator joins the analyses
 * with any text into one final reply. Most tests drive the coroutines with run() against a mock
 * client that hands out queued replies, then read the recorded prompts or the call count from its
 * mock_provider. The processors an input needs must be set before process() runs. One test
 * replaces the mock with a local HTTP server, so that the request body itself can be checked.
 */
#include "tamrix/multimodal/multimodal_processors.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/value/json.hpp"
#include "net/support/fake_http_server.hpp"
#include "support/temp_dir.hpp"
#include "tamrix/orchestration/orchestration_fixtures.hpp"

namespace quorvel::tamrix::multimodal {
namespace {

using net::testing::FakeHttpServer;
using orchestration::testing::allowing;
using orchestration::testing::asked;
using orchestration::testing::denying;
using orchestration::testing::run;

// The directory must already exist, since ofstream creates none. Binary mode keeps the bytes as
// given where text mode would translate line ends, and the stream closes on return, so the file is
// complete before a test reads it back.
void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

TEST(MultimodalInput, FormatsFromNamesAndFiles) {
  quorvel::testing::TempDir dir;
  // The hex escape ends at P, which is no hex digit, so this writes four bytes: 0x89, P, N, G.
  write_file(dir.path() + "/photo.PNG", "\x89PNG");
  write_file(dir.path() + "/a.jpg", "j");
  write_file(dir.path() + "/a.jpeg", "j");
  write_file(dir.path() + "/.png", "x");
  write_file(dir.path() + "/noext", "x");
  write_file(dir.path() + "/a.tar.gz", "x");
  struct Case {
    std::string path;
    std::string expected;  // the format name, or the error
  };
  // The extension is what follows the last dot of the file name, compared without case: photo.PNG
  // gives png and a.tar.gz gives gz. A leading dot alone, as in .png or the directory entry "..",
  // counts as no extension. The format is settled before the file is opened, so only missing.webp,
  // whose extension is known, gets as far as the read error.
  const Case cases[] = {
      {dir.path() + "/photo.PNG", "png"},
      {dir.path() + "/a.jpg", "jpeg"},
      {dir.path() + "/a.jpeg", "jpeg"},
      {".png", "configuration error: cannot determine image format: file has no extension: .png"},
      {dir.path() + "/noext",
       "configuration error: cannot determine image format: file has no extension: " + dir.path() + "/noext"},
      {dir.path() + "/..",
       "configuration error: cannot determine image format: file has no extension: " + dir.path() + "/.."},
      {"a.tar.gz", "configuration error: unsupported image format: gz"},
      {dir.path() + "/missing.webp", "configuration error: failed to read image file " + dir.path() +
                                         "/missing.webp: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto in = ImageInput::from_file(c.path);
    // Folds success and failure into one string, so a single table can hold both kinds of row.
    EXPECT_EQ(in ? std::string(format_name(in->format)) : in.error().to_string(), c.expected) << c.path;
  }
  auto png = ImageInput::from_file(dir.path() + "/photo.PNG");
  ASSERT_TRUE(png);
  // The data is held as raw bytes; base64 is applied later, when the request content is built.
  EXPECT_EQ(png->data, "\x89PNG");
  EXPECT_EQ(png->description, std::nullopt);

  write_file(dir.path() + "/talk.M4A", "aud");
  auto clip = AudioInput::from_file(dir.path() + "/talk.M4A");
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->format, AudioFormat::M4a);
  EXPECT_EQ(clip->language, std::nullopt);
  // The format is refused before the file is opened, so neither this path nor the next one has to
  // exist.
  EXPECT_EQ(AudioInput::from_file("x.png").error().to_string(), "configuration error: unsupported audio format: png");
  EXPECT_EQ(AudioInput::from_file("x").error().to_string(),
            "configuration error: cannot determine audio format: file has no extension: x");
  EXPECT_EQ(parse_image_format("WebP").value(), ImageFormat::Webp);
  // MIME types are not simply "audio/" plus the format name: mp3 maps to mpeg and m4a to mp4.
  EXPECT_EQ(mime_type(AudioFormat::Mp3), "audio/mpeg");
  EXPECT_EQ(mime_type(AudioFormat::M4a), "audio/mp4");
}

// The model's answer may be anything, so parsing yields a value and not an error. Unless the
// answer is an object with a string "text", the whole answer becomes the text with no segments,
// which is why {"text":3} comes back verbatim.
TEST(MultimodalInput, TimestampedTranscriptions) {
  struct Case {
    std::string answer;
    TimestampedTranscription expected;
  };
  // By default the segment list ends at the first bad entry. In the fourth row the second segment
  // has no "end", so "a" is kept and the valid "c" after it is dropped. Segments that are not an
  // array give an empty list but leave the text intact.
  const Case cases[] = {
      {"just words", {"just words", {}}},
      {R"(["text"])", {R"(["text"])", {}}},
      {R"({"text":3})", {R"({"text":3})", {}}},
      {R"({"text":"all","segments":[{"start":0,"end":1.5,"text":"a"},{"start":2,"text":"b"},{"start":3,"end":4,"text":"c"}]})",
       {"all", {{0, 1.5, "a"}}}},
      {R"({"text":"t","segments":{"start":0}})", {"t", {}}},
      {R"({"text":"t","segments":[{"start":1,"end":2,"text":"x"},{"start":2,"end":3,"text":"y"}]})",
       {"t", {{1, 2, "x"}, {2, 3, "y"}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_timestamped_transcription(c.answer), c.expected) << c.answer;
  // Passing over bad segments keeps those after them.
  const TimestampedTranscription skipped{"all", {{0, 1.5, "a"}, {3, 4, "c"}}};
  // Index 3 picks the row whose middle segment lacks "end"; a row inserted before it would shift
  // this index.
  EXPECT_EQ(parse_timestamped_transcription(cases[3].answer, BadSegment::Skip), skipped);
  // An element that is not an object at all, here the number 7, is passed over in the same way.
  EXPECT_EQ(parse_timestamped_transcription(R"({"text":"t","segments":[7,{"start":1,"end":2,"text":"x"}]})",
                                            BadSegment::Skip),
            (TimestampedTranscription{"t", {{1, 2, "x"}}}));
}

// One counter starting at 1 runs across the kinds, so an image after a text is #2, not #1. Blocks
// are parted by a blank line, with nothing trailing after the last.
TEST(MultimodalInput, ContextBlocks) {
  EXPECT_EQ(build_multimodal_context({}), "");
  EXPECT_EQ(build_multimodal_context({{"text", "hi", {}}}), "[TEXT #1]\nhi");
  EXPECT_EQ(build_multimodal_context({{"text", "a", {}}, {"image", "b", {}}, {"audio", "c", {}}}),
            "[TEXT #1]\na\n\n[IMAGE #2]\nb\n\n[AUDIO #3]\nc");
}

// The two bytes "hi" encode to aGk= in base64, the value to look for in the expected bodies. The
// description is set so that the exact comparisons would fail if it leaked into a request.
ImageInput image_hi() { return ImageInput{"hi", ImageFormat::Png, "never sent"}; }

// Bodies are compared as whole strings, so a changed key order or an extra field fails the test.
// The keys come out in alphabetical order within each object.
TEST(VisionProcessor, ContentShapesPerProvider) {
  EXPECT_EQ(
      VisionProcessor::build_content(VisionProvider::OpenAi, DetailLevel::Auto, image_hi(), "P"),
      R"({"content":[{"text":"P","type":"text"},{"image_url":{"detail":"auto","url":"data:image/png;base64,aGk="},)"
      R"("type":"image_url"}],"provider":"openai","type":"multimodal"})");
  EXPECT_EQ(
      VisionProcessor::build_content(VisionProvider::OpenAi, DetailLevel::Low, image_hi(), "P"),
      R"({"content":[{"text":"P","type":"text"},{"image_url":{"detail":"low","url":"data:image/png;base64,aGk="},)"
      R"("type":"image_url"}],"provider":"openai","type":"multimodal"})");
  // For this provider the image comes before the text, and the detail level High leaves no trace
  // in the body.
  EXPECT_EQ(VisionProcessor::build_content(VisionProvider::Anthropic, DetailLevel::High, image_hi(), "P"),
            R"({"content":[{"source":{"data":"aGk=","media_type":"image/png","type":"base64"},"type":"image"},)"
            R"({"text":"P","type":"text"}],"provider":"anthropic","type":"multimodal"})");
  EXPECT_EQ(VisionProcessor::build_content(VisionProvider::Google, DetailLevel::Auto, image_hi(), "P"),
            R"({"contents":[{"parts":[{"text":"P"},{"inlineData":{"data":"aGk=","mimeType":"image/png"}}]}],)"
            R"("provider":"google","type":"multimodal"})");
  // An absent language is sent as "auto". The provider field carries the display name "OpenAI
  // Whisper", unlike the lower-case "openai" of the vision content.
  EXPECT_EQ(AudioProcessor::build_content(AudioProvider::OpenAiWhisper, AudioInput{"hi", AudioFormat::Wav, {}}),
            R"({"audio":{"data":"aGk=","format":"wav","language":"auto","mime_type":"audio/wav"},)"
            R"("provider":"OpenAI Whisper","type":"audio_transcription"})");
  EXPECT_EQ(AudioProcessor::build_content(AudioProvider::Google, AudioInput{"hi", AudioFormat::Mp3, "fr"}),
            R"({"audio":{"data":"aGk=","format":"mp3","language":"fr","mime_type":"audio/mpeg"},)"
            R"("provider":"Google","type":"audio_transcription"})");
  // Provider names are matched without regard to case, but the detail level is not: "LOW" is
  // refused.
  EXPECT_EQ(parse_audio_provider("Whisper").value(), AudioProvider::OpenAiWhisper);
  EXPECT_EQ(parse_vision_provider("GOOGLE").value(), VisionProvider::Google);
  EXPECT_FALSE(parse_detail_level("LOW"));
}

// Replies are handed out in call order. An empty list suits tests that expect no call, and the
// shared pointer lets a test read the counters of the same client its processors use.
std::shared_ptr<const llm::LlmClient> mock(std::vector<std::string> replies) {
  return std::make_shared<const llm::LlmClient>(llm::LlmClient::mock(std::move(replies)));
}

// With one text and no prompt there is nothing to synthesise, so the context block itself is the
// answer. An empty item list is an error and not an empty answer.
TEST(MultimodalOrchestrator, TextAloneMakesNoCall) {
  auto client = mock({});
  MultimodalOrchestrator o(client);
  EXPECT_EQ(*run(o.process({{std::string("hi")}, std::nullopt})), "[TEXT #1]\nhi");
  EXPECT_EQ(client->mock_provider->call_count(), 0U);
  EXPECT_EQ(run(o.process({})).error().to_string(),
            "configuration error: multimodal input is empty: at least one item is required");
}

TEST(MultimodalOrchestrator, MissingProcessorsFailBeforeAnyCall) {
  auto client = mock({});
  MultimodalOrchestrator o(client);
  // An audio processor is set to show that it does not stand in for the missing vision one.
  o.set_audio_processor(AudioProcessor(client));
  EXPECT_EQ(run(o.process({{std::string("t"), image_hi()}, "p"})).error().to_string(),
            "configuration error: image input provided but no VisionProcessor is configured; call "
            "set_vision_processor() first");
  MultimodalOrchestrator no_audio(client);
  EXPECT_EQ(run(no_audio.process({{AudioInput{"a", AudioFormat::Ogg, {}}}, std::nullopt})).error().to_string(),
            "configuration error: audio input provided but no AudioProcessor is configured; call "
            "set_audio_processor() first");
  // Both orchestrators share this client, so one zero covers both refusals.
  EXPECT_EQ(client->mock_provider->call_count(), 0U);
}

// Three replies match three calls: image, audio, synthesis. The text item costs no call and goes
// into the context alone. The user's prompt reaches the image request and the synthesis, but the
// audio request has no place for it.
TEST(MultimodalOrchestrator, ItemsAnalysedInOrderThenSynthesised) {
  auto client = mock({"a cat", "meow said", "final"});
  MultimodalOrchestrator o(client);
  o.set_vision_processor(VisionProcessor(client));
  o.set_audio_processor(AudioProcessor(client));
  const auto out = run(o.process({{std::string("look"), image_hi(), AudioInput{"hi", AudioFormat::Wav, {}}}, "What?"}));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(*out, "final");
  const auto prompts = client->mock_provider->prompt_history();
  // Must stop the test here on a mismatch, because the lines below index the history.
  ASSERT_EQ(prompts.size(), 3U);
  EXPECT_EQ(prompts[0], VisionProcessor::build_content(VisionProvider::OpenAi, DetailLevel::Auto, image_hi(), "What?"));
  EXPECT_EQ(prompts[1],
            AudioProcessor::build_content(AudioProvider::OpenAiWhisper, AudioInput{"hi", AudioFormat::Wav, {}}));
  EXPECT_EQ(prompts[2], "What?");

  // No prompt: the image is described, the synthesis asks its own question.
  auto second = mock({"desc", "sum"});
  MultimodalOrchestrator p(second);
  p.set_vision_processor(VisionProcessor(second, VisionProvider::Google));
  ASSERT_TRUE(run(p.process({{image_hi()}, std::nullopt})));
  // The provider passed to the constructor decides the body's shape, while the detail level stays
  // at its default, Auto.
  EXPECT_EQ(second->mock_provider->prompt_history(),
            (std::vector<std::string>{VisionProcessor::build_content(VisionProvider::Google, DetailLevel::Auto,
                                                                     image_hi(), "Describe this image in detail."),
                                      "Synthesize the above multimodal content into a coherent response."}));
}

TEST(MultimodalOrchestrator, SynthesisRequestOnTheWire) {
  llm::testing::Posture off(false);
  FakeHttpServer server;
  server.script({llm::testing::reply(200, R"({"choices":[{"message":{"role":"assistant","content":"done"}}]})")});
  auto client = std::make_shared<const llm::LlmClient>(
      llm::testing::client_for(llm::LlmProvider::OpenAI, server.url("/v1"), "sk-1"));
  MultimodalOrchestrator o(client);
  // Both placeholders are replaced, not just the first, so the context "[TEXT #1]\nhi" appears
  // twice in the system message below.
  o.set_synthesis_prompt("ctx={context}|again={context}");
  // A prompt makes even a single text go through synthesis, unlike the same input without one.
  ASSERT_EQ(*run(o.process({{std::string("hi")}, "Sum up"})), "done");
  auto body = core::json::read(server.requests().at(0).body);
  ASSERT_TRUE(body);
  const auto& req = *body->as_object();
  // Model, seed and token limit are not set by this test, so these are the defaults. Unset options
  // are left out of the body entirely: get() yields a null pointer, not a JSON null.
  EXPECT_EQ(*req.get("model"), core::Value("gpt-4o"));
  EXPECT_EQ(*req.get("seed"), core::Value(42));
  EXPECT_EQ(*req.get("max_tokens"), core::Value(4096));
  EXPECT_EQ(req.get("temperature"), nullptr);
  EXPECT_EQ(req.get("tools"), nullptr);
  EXPECT_EQ(
      core::json::write(*req.get("messages")),
      R"([{"content":"ctx=[TEXT #1]\nhi|again=[TEXT #1]\nhi","role":"system"},{"content":"Sum up","role":"user"}])");
}

TEST(MultimodalOrchestrator, FailuresAndDenials) {
  // A client with no key fails every request.
  auto keyless = std::make_shared<const llm::LlmClient>();
  MultimodalOrchestrator o(keyless);
  const auto failed = run(o.process({{std::string("hi")}, "p"}));
  ASSERT_FALSE(failed);
  const auto* api = failed.error().get<AgentError::LlmApi>();
  ASSERT_NE(api, nullptr);
  // The error names the component whose step failed, with status 0 in place of an HTTP code.
  // Checking only the prefix leaves the wording of the underlying cause free.
  EXPECT_EQ(api->provider, "MultimodalOrchestrator");
  EXPECT_EQ(api->status, 0);
  EXPECT_TRUE(api->message.starts_with("synthesis failed: ")) << api->message;

  VisionProcessor vision(keyless, VisionProvider::Anthropic);
  const auto analysis = run(vision.analyze(image_hi(), "p"));
  ASSERT_FALSE(analysis);
  // Called directly, a processor reports its provider's display name and not the orchestrator's.
  EXPECT_EQ(analysis.error().get<AgentError::LlmApi>()->provider, "Anthropic");
  EXPECT_TRUE(analysis.error().get<AgentError::LlmApi>()->message.starts_with("vision analysis failed: "));

  auto client = mock({"never"});
  auto gate = denying("R");
  VisionProcessor governed_vision(client);
  // A distinctive model name shows that the governance message takes its target from the
  // processor's own model field.
  governed_vision.model = "vision-x";
  governed_vision.interceptor = gate;
  // The denial keeps its own error kind instead of being wrapped as a failed vision analysis, and
  // the queued reply stays unused.
  EXPECT_EQ(run(governed_vision.analyze(image_hi(), "p")).error().to_string(),
            "hook blocked execution: outbound llm_call to 'vision-x' blocked by governance: R");
  EXPECT_EQ(client->mock_provider->call_count(), 0U);
}

// One call is made per image and the answers keep the order of the images. An empty batch is
// refused instead of returning an empty list.
TEST(VisionProcessor, BatchStopsAtTheFirstFailure) {
  auto client = mock({"one", "two"});
  VisionProcessor vision(client);
  auto both = run(vision.analyze_batch({image_hi(), image_hi()}, "p"));
  ASSERT_TRUE(both) << both.error().to_string();
  EXPECT_EQ(*both, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(run(vision.analyze_batch({}, "p")).error().to_string(),
            "configuration error: analyze_batch requires at least one image");

  // A denial of the first request ends the batch before anything is sent.
  auto counted = mock({"x"});
  VisionProcessor governed(counted);
  governed.interceptor = denying("no");
  auto failed = run(governed.analyze_batch({image_hi(), image_hi(), image_hi()}, "p"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(counted->mock_provider->call_count(), 0U);
}

// The model's answer is returned as raw text; turning it into segments is a separate step for the
// caller. The request differs from plain transcription in its type and in the added options
// object.
TEST(AudioProcessor, TimestampedRequest) {
  auto client = mock({R"({"text":"hi","segments":[]})"});
  AudioProcessor audio(client, AudioProvider::Google);
  const AudioInput clip{"hi", AudioFormat::Flac, "de"};
  ASSERT_EQ(*run(audio.transcribe_timestamped(clip)), R"({"text":"hi","segments":[]})");
  EXPECT_EQ(client->mock_provider->prompt_history().at(0),
            R"({"audio":{"data":"aGk=","format":"flac","language":"de","mime_type":"audio/flac"},)"
            R"("options":{"timestamps":true},"provider":"Google","type":"audio_transcription_with_timestamps"})");
  auto keyless = std::make_shared<const llm::LlmClient>();
  const auto failed = run(AudioProcessor(keyless).transcribe_timestamped(clip));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().get<AgentError::LlmApi>()->provider, "OpenAI Whisper");
  EXPECT_TRUE(failed.error().get<AgentError::LlmApi>()->message.starts_with(
      "audio transcription with timestamps failed: "));
}

// with_interceptor() fills the gap in processors already set and is remembered for those set
// later, so the order of the calls does not matter. A processor's own interceptor wins. The
// comparisons are of pointer identity, and replacing the audio processor drops the interceptor its
// predecessor carried.
TEST(MultimodalOrchestrator, InterceptorsReachProcessorsWithoutOne) {
  auto client = mock({});
  auto mine = allowing();
  auto theirs = denying();
  MultimodalOrchestrator o(client);
  AudioProcessor own_audio(client);
  own_audio.interceptor = mine;
  o.set_audio_processor(own_audio);
  o.set_vision_processor(VisionProcessor(client));
  o.with_interceptor(theirs);
  EXPECT_EQ(o.vision()->interceptor, theirs);  // had none: given the orchestrator's
  EXPECT_EQ(o.audio()->interceptor, mine);     // kept its own
  o.set_audio_processor(AudioProcessor(client));
  EXPECT_EQ(o.audio()->interceptor, theirs);  // set later without one
}

}  // namespace
}  // namespace quorvel::tamrix::multimodal
