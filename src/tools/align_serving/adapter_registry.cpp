/*
 * Gives adapters random 128-bit ids, keeps their records in a sharded map keyed by the raw id
 * bytes, and can hash an adapter's file before admitting it. Registration runs from
 * register_adapter, which compares digests, through register_unchecked, which mints the id and
 * load time, to insert, which logs and stores. Lookup and removal build the same 16-byte key from
 * the id. Id text is parsed by a quick path first and by the common parser when that path
 * declines.
 */
#include "tools/align_serving/adapter_registry.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <system_error>

#include "common/ascii.hpp"
#include "common/async/run_blocking.hpp"
#include "common/sha256_stream.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"

namespace quorvel::tools::align_serving {
namespace {

constexpr std::string_view kManagerTarget = "quorvel_align_serving::adapter::manager";
constexpr std::string_view kChecksumTarget = "quorvel_align_serving::adapter::checksum";
constexpr std::size_t kChecksumPiece = 65536;

// Knows lowercase digits only, which is enough for the canonical text from_canonical reads;
// parse_plain meets raw caller text and uses common::hex_digit instead.
int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The 36-character lowercase form parse_uuid gives, as bytes.
void from_canonical(std::string_view text, std::array<std::uint8_t, 16>& bytes) {
  std::size_t b = 0;
  // Hyphens stand only between digit pairs in the canonical form, so text[i + 1] is always the
  // second digit of a pair. The bound on b keeps writes inside the array. The pair "1f" gives 1 *
  // 16 + 15 = 31.
  for (std::size_t i = 0; i < text.size() && b < 16;) {
    if (text[i] == '-') {
      ++i;
      continue;
    }
    bytes[b++] = static_cast<std::uint8_t>(hex_digit(text[i]) * 16 + hex_digit(text[i + 1]));
    i += 2;
  }
}

// The view points into the id's own array, so it must not outlive the id. The length is given
// explicitly because the bytes are not text and may include zeros.
std::string_view key_of(const AdapterId& id) noexcept {
  return {reinterpret_cast<const char*>(id.bytes().data()), id.bytes().size()};
}

common::time::UtcDateTime utc_now() { return common::time::UtcDateTime::from_system(std::chrono::system_clock::now()); }

// unique_ptr does not call its deleter on null, so a failed fopen never leads to fclose on a null
// pointer.
struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

// The digest of the whole file, or the errno that stopped the read.
Result<std::string, int> digest_file(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return Err(errno);
  common::Sha256Stream hasher;
  std::string buffer(kChecksumPiece, '\0');
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (n > 0) hasher.update(std::string_view(buffer.data(), n));
    // A short read means end of file or an error, and only ferror tells them apart. A file of
    // exactly 65536 bytes fills the first read and ends on a second one that returns 0.
    if (n < buffer.size()) {
      // EIO stands in when errno is 0, so a failed read is never reported with the code that means
      // success.
      if (std::ferror(file.get()) != 0) return Err(errno != 0 ? errno : EIO);
      break;
    }
  }
  return hasher.finish_hex();
}

}  // namespace

AdapterId AdapterId::random() {
  AdapterId id;
  id.bytes_ = common::uuid_v4_bytes();
  return id;
}

namespace {

// The usual well-formed texts read straight into bytes: 32 digits, or the
// hyphenated form bare, in braces or after "urn:uuid:". Anything else (every
// fault included) is left to common::parse_uuid, whose reasons are the ones
// callers see, so this path never decides what is accepted.
bool parse_plain(std::string_view text, std::array<std::uint8_t, 16>& out) noexcept {
  // The prefix has 9 characters and the hyphenated form 36, hence 45; two braces make 38.
  // Stripping leaves 36 characters in both cases, so the checks below need to know only the bare
  // forms.
  if (text.size() == 45 && text.substr(0, 9) == "urn:uuid:") {
    text.remove_prefix(9);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return false;
  if (hyphenated && (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')) return false;
  std::size_t at = 0;
  for (std::size_t b = 0; b < 16; ++b) {
    // The hyphens precede bytes 4, 6, 8 and 10. After four bytes `at` is 8, the first hyphen, and
    // moves to 9; two bytes later it is 13, the second.
    if (hyphenated && (b == 4 || b == 6 || b == 8 || b == 10)) ++at;
    const int high = common::hex_digit(text[at]);
    const int low = common::hex_digit(text[at + 1]);
    if (high < 0 || low < 0) return false;
    out[b] = static_cast<std::uint8_t>(high * 16 + low);
    at += 2;
  }
  return true;
}

}  // namespace

Result<AdapterId, std::string> AdapterId::parse(std::string_view text) {
  AdapterId id;
  // A failed quick parse may already have written some bytes of id. That does no harm:
  // from_canonical overwrites them, and on error the id is dropped.
  if (parse_plain(text, id.bytes_)) return id;
  auto canonical = common::parse_uuid(text);
  if (!canonical) return Err(std::move(canonical).error());
  from_canonical(*canonical, id.bytes_);
  return id;
}

// The array has no terminating zero, so users must pass its size along, as to_string does.
std::array<char, 36> AdapterId::text() const noexcept {
  std::array<char, 36> out;
  common::write_uuid_text(bytes_, out.data());
  return out;
}

std::string AdapterId::to_string() const {
  const std::array<char, 36> chars = text();
  return std::string(chars.data(), chars.size());
}

namespace {
struct MethodRow {
  TrainingMethod method;
  std::string_view wire;
  std::string_view display;
};
// The lookups below index this table by enumerator value, so the rows must stay in the order of
// TrainingMethod.
constexpr MethodRow kMethods[] = {
    {TrainingMethod::Lora, "lora", "LoRA"},
    {TrainingMethod::QLora, "qlora", "QLoRA"},
    {TrainingMethod::PromptTuning, "prompt_tuning", "Prompt Tuning"},
    {TrainingMethod::PrefixTuning, "prefix_tuning", "Prefix Tuning"},
    {TrainingMethod::FullFineTune, "full_fine_tune", "Full Fine-Tune"},
    {TrainingMethod::Ia3, "ia3", "IA3"},
    {TrainingMethod::AdaLora, "adalora", "AdaLoRA"},
    {TrainingMethod::Other, "other", "Other"},
};
}  // namespace

std::string_view training_method_wire(TrainingMethod method) noexcept {
  const auto i = static_cast<std::size_t>(method);
  // A value beyond the table, such as one cast from a foreign integer, gives an empty view instead
  // of reading past the end.
  return i < std::size(kMethods) ? kMethods[i].wire : std::string_view{};
}

std::string_view training_method_display(TrainingMethod method) noexcept {
  const auto i = static_cast<std::size_t>(method);
  return i < std::size(kMethods) ? kMethods[i].display : std::string_view{};
}

// The match is exact and looks at the wire column only: "lora" is found, the display name "LoRA"
// is not.
std::optional<TrainingMethod> parse_training_method(std::string_view wire) noexcept {
  for (const MethodRow& row : kMethods) {
    if (row.wire == wire) return row.method;
  }
  return std::nullopt;
}

boost::asio::awaitable<Result<std::string, ServingError>> compute_file_checksum(std::string path) {
  // A named task: g++ 12 destroys a lambda temporary of a co_await twice.
  auto task = [path] { return digest_file(path); };
  auto digest = co_await common::async::run_on_blocking_pool(task);
  // Two results are nested here: the outer one says whether the pool delivered anything, the inner
  // one is what digest_file returned. The outer must be tested before the inner is touched.
  if (!digest) co_return Err(ServingError::io_text("background task failed"));
  if (!*digest) co_return Err(ServingError::io(std::error_code(digest->error(), std::system_category())));
  std::string hex = std::move(**digest);
  common::log::debug(kChecksumTarget, "computed file checksum", {{"path", path}, {"sha256", hex}});
  co_return hex;
}

void DefaultAdapterManager::insert(const AdapterId& id, AdapterInfo info, AdapterMetadata metadata) {
  // The fields are built only for a reader: registration is a hot path.
  if (common::log::enabled(common::log::Level::Info)) {
    common::log::info(kManagerTarget, "registering adapter", {{"adapter_id", id.to_string()}, {"name", info.name}});
  }
  // The replaced entry, if any, is destroyed after the shard's lock is let go.
  auto replaced = map_.insert(std::string(key_of(id)), Entry{std::move(info), std::move(metadata)});
  (void)replaced;
}

AdapterId DefaultAdapterManager::register_unchecked(AdapterMetadata metadata) {
  const AdapterId id = AdapterId::random();
  // The info copies path and name out of the metadata, so it has to be built before the metadata
  // is moved into insert.
  AdapterInfo info{metadata.path, metadata.name, id, utc_now(), 1.0F};
  insert(id, std::move(info), std::move(metadata));
  return id;
}

boost::asio::awaitable<Result<AdapterId, ServingError>> DefaultAdapterManager::register_adapter(
    AdapterMetadata metadata) {
  struct stat st {};
  // The search for a zero byte comes before stat because c_str() would end there and stat would be
  // asked about a shorter path.
  if (!metadata.checksum.empty() && metadata.path.find('\0') == std::string::npos &&
      ::stat(metadata.path.c_str(), &st) == 0) {
    auto digest = co_await compute_file_checksum(metadata.path);
    // A file that stat found but that cannot be read ends the registration with an error; it is
    // not treated like an absent file.
    if (!digest) co_return Err(std::move(digest).error());
    if (*digest != metadata.checksum) {
      co_return Err(ServingError::adapter_load_failed("checksum mismatch for " + metadata.path + ": expected " +
                                                      metadata.checksum + ", got " + *digest));
    }
    common::log::debug(kChecksumTarget, "checksum validated", {{"path", metadata.path}});
  }
  co_return register_unchecked(std::move(metadata));
}

Result<DefaultAdapterManager::Entry, ServingError> DefaultAdapterManager::remove(const AdapterId& id) {
  // Finding and erasing happen within one write access to the shard, so of two callers removing
  // the same id only one gets the entry. The entry is moved out before erase destroys its slot,
  // and logging waits until the access is over.
  std::optional<Entry> removed = map_.write(key_of(id), [&](auto& table) -> std::optional<Entry> {
    const auto it = table.find(std::string(key_of(id)));
    if (it == table.end()) return std::nullopt;
    Entry entry = std::move(it->second);
    table.erase(it);
    return entry;
  });
  if (!removed) return Err(ServingError::adapter_not_loaded(id.to_string()));
  if (common::log::enabled(common::log::Level::Info)) {
    common::log::info(kManagerTarget, "removed adapter", {{"adapter_id", id.to_string()}});
  }
  return std::move(*removed);
}

bool DefaultAdapterManager::contains(const AdapterId& id) const { return map_.contains(key_of(id)); }

// The caller receives an entry of its own, which later replacement or removal in the map does not
// change.
std::optional<DefaultAdapterManager::Entry> DefaultAdapterManager::get(const AdapterId& id) const {
  return map_.find(key_of(id));
}

}  // namespace quorvel::tools::align_serving
