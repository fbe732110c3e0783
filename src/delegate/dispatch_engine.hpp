// DispatchEngine: exactly-once dispatch by key. The first dispatch under a
// key runs its action and caches the JSON value it returns; every later
// dispatch under that key answers the cached value without running its own.
//
//   DispatchEngine engine;
//   auto first = engine.dispatch("k", [] { return Result<JsonValue, E>(value); });
//   first->disposition();     // "executed", first->value == value
//   auto again = engine.dispatch("k", never_called);
//   again->disposition();     // "replayed_cached", the same value
//
// The action is any callable taking no argument and returning
// Result<JsonValue, E>; dispatch answers Result<DispatchOutcome, E>. An
// action that fails caches nothing: its error is handed back as it is and
// the next dispatch of the key runs its action again. Keys compare byte
// for byte ("K" and "k" are two keys; "" is an ordinary key).
//
// Kept as the rules say: the lock is held for the lookup and for the store,
// never while an action runs, so an action may dispatch on the same engine
// (even the same key) without deadlock, and two racing dispatches of one
// new key both run their actions. The first value stored wins; the loser
// drops its own and reports "executed" with the first value, so every
// caller sees the one stored value. The cache is never pruned: it grows by
// one entry per distinct key for the engine's life, and callers bound the
// keys they use. Keys are hashed under a key drawn for each engine
// (common::KeyedTextHash), so keys from outside cannot be chosen to collide.
//
// The lock is taken at once when it is free. When another thread holds it,
// the dispatch hands the locked step to its `wait` argument, which runs it
// and may let go of what its caller holds for that wait: the Python binding
// releases the interpreter lock there, so the step (a lookup or a store,
// never an action) runs without it and no thread holds the cache lock while
// waiting for the interpreter. The default runs the step in place.
//
// Values that come from a caller's JSON text go through read_exact_json,
// which refuses an integer past 64 bits instead of storing a rounded
// double, so what replays is what was dispatched.
//
// Thread safety: every member may be called from any thread at once.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "common/hash.hpp"
#include "common/result.hpp"
#include "ovex/canonical.hpp"

namespace quorvel::delegate {

using ovex::canonical::JsonValue;

struct DispatchOutcome {
  JsonValue value;
  bool executed = false;  // this dispatch ran its action
  // "executed" or "replayed_cached".
  std::string_view disposition() const noexcept { return executed ? "executed" : "replayed_cached"; }
  friend bool operator==(const DispatchOutcome&, const DispatchOutcome&) = default;
};

// One JSON text as a JsonValue, an integer past 64 bits refused: Err is the
// reader's "<reason> at line L column C" ("number out of range at ...").
Result<JsonValue, std::string> read_exact_json(std::string_view text);

// Runs a locked step in place: the wait of a caller that holds nothing else.
struct WaitInPlace {
  template <class Step>
  void operator()(Step&& step) const {
    step();
  }
};

class DispatchEngine {
 public:
  template <class Action, class Wait = WaitInPlace>
  auto dispatch(std::string_view key, Action&& action, Wait&& wait = {})
      -> Result<DispatchOutcome, typename std::invoke_result_t<Action&>::error_type> {
    DispatchOutcome outcome;
    bool hit = false;
    locked(wait, [&] { hit = find_locked(key, outcome.value); });
    if (hit) return outcome;
    auto produced = action();
    if (!produced) return Err(std::move(produced).error());
    locked(wait, [&] { outcome.value = store_first_locked(std::string(key), std::move(*produced)); });
    outcome.executed = true;
    return outcome;
  }

  // The value cached under `key`, if any.
  std::optional<JsonValue> cached(std::string_view key) const;
  std::size_t size() const;

 private:
  // `step` under the lock: at once when it is free, else through `wait`.
  template <class Wait, class Step>
  void locked(Wait& wait, Step&& step) const {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) {
      step();
      return;
    }
    wait([&] {
      std::lock_guard held(mutex_);
      step();
    });
  }

  // Both need the lock held.
  // Copies the value cached under `key` into `out`; false when there is none.
  bool find_locked(std::string_view key, JsonValue& out) const;
  // Stores `value` unless the key already holds one; the value now stored.
  JsonValue store_first_locked(std::string key, JsonValue value);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, JsonValue, common::KeyedTextHash, std::equal_to<>> cache_{
      0, common::KeyedTextHash::random()};
};

}  // namespace quorvel::delegate
