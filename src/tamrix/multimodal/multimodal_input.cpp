/*
 * Turns media files into typed inputs, reads transcription answers and joins per-item results into
 * one labelled text. Both file loaders share one template, which settles the format from the file
 * name before it touches the disk, so an unsupported extension costs no read. The transcription
 * reader takes the opposite attitude to bad input: instead of an error it falls back to the raw
 * answer or to fewer segments.
 */
#include "tamrix/multimodal/multimodal_input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "common/case_mapping.hpp"
#include "common/utf8.hpp"
#include "core/value/json.hpp"

namespace quorvel::tamrix::multimodal {

namespace {

// The extension of the path's last component, or nothing when it has none
// (no dot, only a leading dot, "..", a root or a trailing separator).
std::optional<std::string> extension_of(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // Only the last dot counts: "a.tar.PNG" gives "PNG", while ".png" gives nothing. "photo." gives
  // an empty extension rather than none, so it passes here and is refused by the format parser.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  // The extension ends up in the parser's error text, so one that is not valid UTF-8 is treated as
  // missing.
  if (!common::is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

// Joins the system's message and its number, as in "No such file or directory (os error 2)" for
// ENOENT on Linux.
std::string os_error_text(int err) {
  return std::strerror(err) + std::string(" (os error ") + std::to_string(err) + ")";
}

// The whole file, or the system's error text.
Result<std::string, std::string> read_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(os_error_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may change errno and so the reported reason.
      const int err = errno;
      ::close(fd);
      return Err(os_error_text(err));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Input needs `data` and `format` members, and Parse must return a Result whose value fits that
// format. The kind appears only in the error texts.
template <class Input, class Parse>
Result<Input, AgentError> load(const std::string& path, std::string_view kind, Parse parse) {
  const auto ext = extension_of(path);
  if (!ext) {
    return Err(AgentError::config("cannot determine " + std::string(kind) + " format: file has no extension: " + path));
  }
  // The parser's error is returned unchanged, so it names the lowered extension but not the path.
  QV_TRY_ASSIGN(auto format, parse(*ext));
  auto bytes = read_whole(path);
  if (!bytes) {
    return Err(AgentError::config("failed to read " + std::string(kind) + " file " + path + ": " + bytes.error()));
  }
  // Optional fields, the description or the language, stay unset for the caller to fill.
  Input in;
  in.data = std::move(*bytes);
  in.format = format;
  return in;
}

}  // namespace

Result<ImageFormat, AgentError> parse_image_format(std::string_view name) {
  const std::string lowered = common::unicode_lower(name);
  if (lowered == "png") return ImageFormat::Png;
  // Both spellings become one value, so a "jpg" file is later named "jpeg" by format_name.
  if (lowered == "jpeg" || lowered == "jpg") return ImageFormat::Jpeg;
  if (lowered == "gif") return ImageFormat::Gif;
  if (lowered == "webp") return ImageFormat::Webp;
  return Err(AgentError::config("unsupported image format: " + lowered));
}

Result<AudioFormat, AgentError> parse_audio_format(std::string_view name) {
  const std::string lowered = common::unicode_lower(name);
  if (lowered == "mp3") return AudioFormat::Mp3;
  if (lowered == "wav") return AudioFormat::Wav;
  if (lowered == "ogg") return AudioFormat::Ogg;
  if (lowered == "flac") return AudioFormat::Flac;
  if (lowered == "m4a") return AudioFormat::M4a;
  return Err(AgentError::config("unsupported audio format: " + lowered));
}

std::string_view format_name(ImageFormat format) noexcept {
  // Indexed by the enumerator's number, so Webp = 3 picks "webp". The order must follow the enum,
  // and a new format needs an entry in both this table and the MIME table, or the lookup runs past
  // the end. The audio tables follow the same rule.
  constexpr std::string_view kNames[] = {"png", "jpeg", "gif", "webp"};
  return kNames[static_cast<std::size_t>(format)];
}
std::string_view mime_type(ImageFormat format) noexcept {
  constexpr std::string_view kTypes[] = {"image/png", "image/jpeg", "image/gif", "image/webp"};
  return kTypes[static_cast<std::size_t>(format)];
}
std::string_view format_name(AudioFormat format) noexcept {
  constexpr std::string_view kNames[] = {"mp3", "wav", "ogg", "flac", "m4a"};
  return kNames[static_cast<std::size_t>(format)];
}
std::string_view mime_type(AudioFormat format) noexcept {
  // Not simply "audio/" plus the format name: Mp3 maps to "audio/mpeg" and M4a to "audio/mp4".
  constexpr std::string_view kTypes[] = {"audio/mpeg", "audio/wav", "audio/ogg", "audio/flac", "audio/mp4"};
  return kTypes[static_cast<std::size_t>(format)];
}

Result<ImageInput, AgentError> ImageInput::from_file(const std::string& path) {
  return load<ImageInput>(path, "image", parse_image_format);
}

Result<AudioInput, AgentError> AudioInput::from_file(const std::string& path) {
  return load<AudioInput>(path, "audio", parse_audio_format);
}

TimestampedTranscription parse_timestamped_transcription(std::string_view answer, BadSegment on_bad) {
  TimestampedTranscription out;
  // The pointers taken below refer into this parsed value, so it has to stay alive until the
  // strings have been copied out.
  auto parsed = core::json::read(answer);
  const core::ValueMap* object = parsed ? parsed->as_object() : nullptr;
  const core::Value* text = object != nullptr ? object->get("text") : nullptr;
  // Covers text that is not JSON, JSON that is not an object, and a missing or non-string "text".
  // For example, {"text": 5} comes back whole as the text.
  if (text == nullptr || text->as_string() == nullptr) {
    out.text = std::string(answer);
    return out;
  }
  out.text = std::string(text->as_string()->view());
  const core::Value* segments = object->get("segments");
  if (segments == nullptr || segments->as_array() == nullptr) return out;
  // A time may be written as 2 or as 2.5, which the JSON value holds as different types; both
  // become double. A number inside a string is not accepted.
  const auto number = [](const core::Value* v) -> std::optional<double> {
    if (v == nullptr) return std::nullopt;
    if (const auto* i = v->as_integer()) return static_cast<double>(*i);
    if (const auto* f = v->as_float()) return *f;
    return std::nullopt;
  };
  for (const core::Value& item : *segments->as_array()) {
    const core::ValueMap* seg = item.as_object();
    const auto start = seg != nullptr ? number(seg->get("start")) : std::nullopt;
    const auto end = seg != nullptr ? number(seg->get("end")) : std::nullopt;
    const core::Value* seg_text = seg != nullptr ? seg->get("text") : nullptr;
    // With a good, a bad and a good segment in that order, Stop returns one segment and Skip
    // returns two. Segments already collected are kept either way. Times are not checked for order
    // or sign.
    if (!start || !end || seg_text == nullptr || seg_text->as_string() == nullptr) {
      if (on_bad == BadSegment::Stop) break;
      continue;
    }
    out.segments.push_back({*start, *end, std::string(seg_text->as_string()->view())});
  }
  return out;
}

std::string build_multimodal_context(const std::vector<ModalityResult>& results) {
  std::string out;
  // The number is the position in the whole list, not a count per modality: image, text, image
  // gives "[IMAGE #1]", "[TEXT #2]", "[IMAGE #3]".
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i != 0) out += "\n\n";
    out += '[';
    out += common::unicode_upper(results[i].modality);
    out += " #";
    out += std::to_string(i + 1);
    out += "]\n";
    out += results[i].content;
  }
  return out;
}

}  // namespace quorvel::tamrix::multimodal
