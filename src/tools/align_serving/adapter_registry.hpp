// The adapter registry of adapter serving: AdapterId (a UUID), the training
// method of an adapter, its descriptive record (AdapterMetadata) and load
// record (AdapterInfo), and DefaultAdapterManager, a sharded concurrent map
// from id to both records that can first verify an adapter file against an
// expected SHA-256.
//
// Thread safety: DefaultAdapterManager may be called from any thread and
// task at once: contains takes one shard's read lock, insert and remove one
// shard's write lock, len walks the shards one after another (a snapshot
// only while nobody writes). No lock is held while a checksum is computed.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/async/sharded_map.hpp"
#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "tools/align_serving/serving_error.hpp"

namespace quorvel::tools::align_serving {

// A 128-bit identifier; equal when its 16 bytes are.
class AdapterId {
 public:
  AdapterId() noexcept = default;
  // A fresh random version-4 id.
  static AdapterId random();
  // Any of the four usual UUID text forms (32 digits, hyphenated, braced,
  // "urn:uuid:"), digits of either case; else the parser's reason.
  static Result<AdapterId, std::string> parse(std::string_view text);

  const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }
  // The 36-character hyphenated lowercase form.
  std::string to_string() const;
  // The same characters, with no allocation.
  std::array<char, 36> text() const noexcept;

  friend bool operator==(const AdapterId&, const AdapterId&) noexcept = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

enum class TrainingMethod : std::uint8_t { Lora, QLora, PromptTuning, PrefixTuning, FullFineTune, Ia3, AdaLora, Other };
// "lora", "qlora", "prompt_tuning", "prefix_tuning", "full_fine_tune", "ia3", "adalora", "other".
std::string_view training_method_wire(TrainingMethod method) noexcept;
// "LoRA", "QLoRA", "Prompt Tuning", "Prefix Tuning", "Full Fine-Tune", "IA3", "AdaLoRA", "Other".
std::string_view training_method_display(TrainingMethod method) noexcept;
// The method of an exact wire string.
std::optional<TrainingMethod> parse_training_method(std::string_view wire) noexcept;

struct AdapterMetadata {
  std::string name;
  std::string base_model;
  std::string path;
  // Expected SHA-256 as 64 lowercase hex digits; empty when none is known.
  std::string checksum;
  common::time::UtcDateTime created_at;
  std::uint32_t rank = 16;
  float alpha = 32.0F;
  TrainingMethod method = TrainingMethod::Lora;
  // Descriptive fields that other layers carry; nothing here reads them.
  std::string description;
  std::string dataset;
  std::vector<std::string> target_modules;
  std::vector<std::string> tags;
  std::uint64_t training_steps = 0;
};

struct AdapterInfo {
  std::string path;
  std::string name;
  AdapterId id;
  common::time::UtcDateTime loaded_at;
  float scale = 1.0F;  // 0 disabled, 1 full strength
};

// SHA-256 of the file at `path`, read in 64 KiB pieces on the blocking pool,
// as 64 lowercase hex digits; Io with the system's text when it cannot be
// opened or read ("background task failed" when the worker gave no result).
// Logs DEBUG "computed file checksum" (path, sha256) on target
// quorvel_align_serving::adapter::checksum.
boost::asio::awaitable<Result<std::string, ServingError>> compute_file_checksum(std::string path);

class DefaultAdapterManager {
 public:
  using Entry = std::pair<AdapterInfo, AdapterMetadata>;

  DefaultAdapterManager() = default;
  DefaultAdapterManager(const DefaultAdapterManager&) = delete;
  DefaultAdapterManager& operator=(const DefaultAdapterManager&) = delete;

  // Stores both records under `id`, replacing any entry there. Logs INFO
  // "registering adapter" (adapter_id, name) first.
  void insert(const AdapterId& id, AdapterInfo info, AdapterMetadata metadata);
  // Mints a new id, records it with scale 1.0 and loaded_at now.
  AdapterId register_unchecked(AdapterMetadata metadata);
  // When the metadata names a checksum and a file exists at its path, the
  // file's digest must equal it byte for byte, else AdapterLoadFailed
  // "checksum mismatch for <path>: expected <e>, got <d>" (or Io); nothing
  // is stored on failure. Then as register_unchecked.
  boost::asio::awaitable<Result<AdapterId, ServingError>> register_adapter(AdapterMetadata metadata);
  // Removes and returns the entry; AdapterNotLoaded "<id>" when absent. Logs
  // INFO "removed adapter" (adapter_id) on success.
  Result<Entry, ServingError> remove(const AdapterId& id);
  bool contains(const AdapterId& id) const;
  std::optional<Entry> get(const AdapterId& id) const;
  std::size_t len() const { return map_.size(); }
  bool is_empty() const { return len() == 0; }

 private:
  common::async::ShardedMap<Entry> map_;
};

}  // namespace quorvel::tools::align_serving
