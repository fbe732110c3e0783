/*
 * Turns a version's stage and tags into a small JSON file and back, and finds which version
 * numbers a model directory holds. Writing goes from the struct through the encoder to a durable
 * file write; reading goes from the whole file through a UTF-8 check to the decoder, and a failure
 * on that way ends in the default record, not an error. Nothing is kept between calls, so a caller
 * that reads, changes and writes back must hold its own lock.
 */
#include "ml/engine/registry/version_meta.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <optional>

#include "common/utf8.hpp"
#include "core/value/json.hpp"
#include "core/value/json_pretty.hpp"
#include "core/value/json_record.hpp"
#include "ml/core/durable_file.hpp"

namespace quorvel::ml::engine {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

fs::path version_file(const fs::path& root, std::string_view name, std::uint32_t version, std::string_view ending) {
  return root / fs::path(std::string(name)) / (std::to_string(version) + std::string(ending));
}

// A version number from a file stem: '+'? digits, within 32 bits.
std::optional<std::uint32_t> parse_version_stem(std::string_view stem) {
  // One sign is dropped and the digit test then refuses a second, so "+007" gives 7 while "++7"
  // gives nothing. 4294967296 passes the digit test but is out of range for from_chars, so it
  // gives nothing either.
  if (stem.starts_with('+')) stem.remove_prefix(1);
  if (stem.empty()) return std::nullopt;
  if (!std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(stem.data(), stem.data() + stem.size(), n);
  if (ec != std::errc() || end != stem.data() + stem.size()) return std::nullopt;
  return n;
}

}  // namespace

fs::path version_artifact_path(const fs::path& root, std::string_view name, std::uint32_t version) {
  return version_file(root, name, version, ".qmlf");
}

fs::path version_meta_path(const fs::path& root, std::string_view name, std::uint32_t version) {
  return version_file(root, name, version, ".meta.json");
}

std::string encode_version_meta(const FsVersionMeta& meta) {
  std::string out;
  json::PrettyWriter w(out);
  w.begin_object();
  w.key("stage");
  w.string(meta.stage);
  w.key("tags");
  w.begin_array();
  for (const std::string& tag : meta.tags) w.string(tag);
  w.end_array();
  w.end_object();
  return out;
}

FsVersionMeta decode_version_meta(std::string_view text) {
  using Status = Result<void, json::Error>;
  // The callback below gets an index into this array, so the order here must match its i == 0
  // test: 0 fills the stage, 1 the tags.
  static constexpr std::array<std::string_view, 2> kFields{"stage", "tags"};
  auto record = json::read_document<FsVersionMeta>(text, [](json::Reader& r, FsVersionMeta& m) -> Status {
    return json::read_record(r, "FsVersionMeta", kFields, [&](std::size_t i) -> Status {
      if (i == 0) return json::read_string_into(r, m.stage);
      return json::read_sequence(r, [&]() -> Status {
        std::string tag;
        QV_TRY(json::read_string_into(r, tag));
        m.tags.push_back(std::move(tag));
        return {};
      });
    });
  });
  // A failure part way may leave the record half filled. It is dropped whole, so a stage from the
  // text is never returned beside tags that were cut short.
  if (!record) return FsVersionMeta{};
  return std::move(*record);
}

Result<void, MlError> write_version_meta(const fs::path& root, std::string_view name, std::uint32_t version,
                                         const FsVersionMeta& meta, const DurableWriteOptions& options) {
  QV_TRY(write_file_durably(version_meta_path(root, name, version), encode_version_meta(meta), options));
  return {};
}

FsVersionMeta read_version_meta(const fs::path& root, std::string_view name, std::uint32_t version) {
  const Result<std::string, MlError> text = read_whole_file(version_meta_path(root, name, version));
  if (!text || !common::is_valid_utf8(*text)) return FsVersionMeta{};
  return decode_version_meta(*text);
}

Result<std::vector<std::uint32_t>, MlError> list_version_files(const fs::path& model_dir) {
  std::error_code ec;
  fs::directory_iterator it(model_dir, ec);
  if (ec) return Err(MlError::io(ec));
  std::vector<std::uint32_t> out;
  // A failed increment sets ec and turns the iterator into the end one, so the loop just stops;
  // the check after it then gives the error instead of a partial list.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string file = it->path().filename().string();
    const std::size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    // "7.meta.json" ends in "json" and is passed over here; "1.2.qmlf" gets through, but its stem
    // "1.2" is not all digits and is dropped below.
    if (std::string_view(file).substr(dot + 1) != "qmlf") continue;
    if (const auto v = parse_version_stem(std::string_view(file).substr(0, dot))) out.push_back(*v);
  }
  if (ec) return Err(MlError::io(ec));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quorvel::ml::engine
