// The records of mixed-media agent input: image and audio clips with their
// format, loaded from files by extension; a multimodal input of text, image
// and audio items; the reader of a timestamped transcription answer; and
// the labelled context text the orchestrator builds from per-item results.
//
//   QV_TRY_ASSIGN(ImageInput img, ImageInput::from_file("photo.PNG"));   // ImageFormat::Png
//   build_multimodal_context({{"text", "hi"}})                           // "[TEXT #1]\nhi"
//
// Errors are AgentError Config ("configuration error: ..."), texts at each
// function. No size limit applies to image or audio data.
//
// Pure values and functions; thread-safe as values are.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "tamrix/error/agent_error.hpp"

namespace quorvel::tamrix::multimodal {

enum class ImageFormat : std::uint8_t { Png = 0, Jpeg = 1, Gif = 2, Webp = 3 };
enum class AudioFormat : std::uint8_t { Mp3 = 0, Wav = 1, Ogg = 2, Flac = 3, M4a = 4 };

// After Unicode lower-casing: "png", "jpeg" or "jpg", "gif", "webp". Err:
// Config "unsupported image format: <lowered>".
Result<ImageFormat, AgentError> parse_image_format(std::string_view name);
// "mp3", "wav", "ogg", "flac", "m4a". Err: Config "unsupported audio format: <lowered>".
Result<AudioFormat, AgentError> parse_audio_format(std::string_view name);
// "png", "jpeg", "gif", "webp" / "image/png", "image/jpeg", ...
std::string_view format_name(ImageFormat format) noexcept;
std::string_view mime_type(ImageFormat format) noexcept;
// "mp3", "wav", "ogg", "flac", "m4a" / "audio/mpeg", "audio/wav",
// "audio/ogg", "audio/flac", "audio/mp4".
std::string_view format_name(AudioFormat format) noexcept;
std::string_view mime_type(AudioFormat format) noexcept;

struct ImageInput {
  std::string data;
  ImageFormat format = ImageFormat::Png;
  std::optional<std::string> description;  // never sent

  // The format from the extension of the path's last component (the text
  // after its last dot, which must not be its first character), then the
  // whole file. Errs, in order: Config "cannot determine image format: file
  // has no extension: <path as given>", the parser's, Config "failed to
  // read image file <path>: <system error>". Nothing is read before the
  // extension is accepted.
  static Result<ImageInput, AgentError> from_file(const std::string& path);
};

struct AudioInput {
  std::string data;
  AudioFormat format = AudioFormat::Mp3;
  std::optional<std::string> language;

  // As ImageInput::from_file, with "audio" in the texts.
  static Result<AudioInput, AgentError> from_file(const std::string& path);
};

struct MultimodalInput {
  using Item = std::variant<std::string, ImageInput, AudioInput>;
  std::vector<Item> items;
  std::optional<std::string> prompt;
};

struct TranscriptionSegment {
  double start = 0;
  double end = 0;
  std::string text;
  friend bool operator==(const TranscriptionSegment&, const TranscriptionSegment&) = default;
};

struct TimestampedTranscription {
  std::string text;
  std::vector<TranscriptionSegment> segments;
  friend bool operator==(const TimestampedTranscription&, const TimestampedTranscription&) = default;
};

// What a segment that is not an object with numeric "start" and "end" and a
// string "text" does to the reading: ends it, or is passed over.
enum class BadSegment { Stop, Skip };

// A JSON object with a string "text": that text, and the elements of its
// "segments" array that are objects with numeric "start" and "end" and a
// string "text" (up to the first that is not, or all of them with `Skip`).
// Anything else: the whole answer as the text, no segments. Never fails.
TimestampedTranscription parse_timestamped_transcription(std::string_view answer,
                                                         BadSegment on_bad = BadSegment::Stop);

// One item's analysis: its label ("text", "image", "audio"), the content and
// metadata (the format name under "format" for images and audio).
struct ModalityResult {
  std::string modality;
  std::string content;
  std::map<std::string, std::string> metadata;
};

// Each result as "[<LABEL> #<n>]\n<content>" (n from 1), joined by "\n\n";
// "" for none.
std::string build_multimodal_context(const std::vector<ModalityResult>& results);

}  // namespace quorvel::tamrix::multimodal
