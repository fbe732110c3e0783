// The in-process Redis-style store behind the three Redis node types: a
// fixed set of seventeen commands (strings, key listing, a mailbox-style
// publish/subscribe, streams with consumer groups) answered in Redis's reply
// shapes as engine values. Nothing leaves the process and nothing expires.
//
// Thread safety: `execute` may be called from any number of threads at once.
// The store has five parts, each behind its own mutex; a command runs to
// completion inside the call, holding a part's lock only while it works on
// that part. Lock order: sequence, then streams, then groups (XADD holds the
// first two together, XREADGROUP the last two); keys and channels are only
// ever locked alone.
//
// A part whose holder failed abnormally (an exception escaped while the lock
// was held) stays marked: every later command needing it fails with
// ExecutionFailed "lock poisoned: poisoned lock: another task failed inside"
// and changes nothing; the other parts keep working.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::redis {

// A command argument as text: a String unchanged, an Integer in decimal, a
// Float in its shortest round-trip decimal form without exponent ("2", "0.5",
// "NaN", "inf", "-inf"), a Bool as "true"/"false". Null, Bytes, Array and
// Object fail with InvalidInput {label, "string or scalar", debug rendering}.
Result<std::string, core::NodeError> arg_to_text(const core::Value& value, std::string_view label);

// The number of a stream entry id: the text before the first "-" (all of it
// when there is none), one leading "+" allowed, read as an unsigned 64-bit
// decimal; anything else (empty, a lone sign, another character, overflow)
// gives 0. "7-0" -> 7, "+12" -> 12, "-5" -> 0, "abc" -> 0.
std::uint64_t stream_id_number(std::string_view id) noexcept;

class InMemoryRedisStore {
 public:
  // The five parts, in lock order where two are held together.
  enum class Part : std::uint8_t { sequence, keys, channels, streams, groups };

  InMemoryRedisStore() = default;
  InMemoryRedisStore(const InMemoryRedisStore&) = delete;
  InMemoryRedisStore& operator=(const InMemoryRedisStore&) = delete;

  // Runs one command; the name is matched after Unicode upper-casing. The
  // reply, or ExecutionFailed "unsupported Redis command: <NAME>", the
  // command's own errors, or arg_to_text's InvalidInput.
  Result<core::Value, core::NodeError> execute(std::string_view command, const std::vector<core::Value>& args);

  // Runs `body` holding `part`'s lock. An exception escaping `body` marks the
  // part poisoned and propagates. For maintenance tools and tests that need
  // a command's view of one part.
  void run_under_lock(Part part, const std::function<void()>& body);

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  template <class V>
  using TextMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

 public:
  struct StreamEntry {
    std::uint64_t number;  // stream_id_number(id), kept to compare without parsing
    core::SharedText id;
    core::ValueMap fields;
  };

  // A mutex that remembers whether a holder failed while holding it.
  struct Guarded {
    std::mutex mutex;
    bool poisoned = false;
  };

 private:
  friend class Commands;

  Guarded sequence_lock_;
  std::uint64_t sequence_ = 0;
  Guarded keys_lock_;
  TextMap<core::Value> keys_;
  Guarded channels_lock_;
  TextMap<std::deque<core::Value>> channels_;
  Guarded streams_lock_;
  TextMap<std::vector<StreamEntry>> streams_;
  Guarded groups_lock_;
  TextMap<TextMap<std::uint64_t>> groups_;
};

// The name the store's callers know it by.
using InMemoryRedisBackend = InMemoryRedisStore;

}  // namespace quorvel::nodes::redis
