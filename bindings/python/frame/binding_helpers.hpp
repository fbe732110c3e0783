// Small operations many binding classes share: the guarded state lock, the
// str -> str dict argument and the deprecation warning. All run on the calling thread with the
// interpreter lock held; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "frame/frame.hpp"

namespace quorvel::python {

class StateLock;
class StateMutex;
StateLock lock_state_or_raise(StateMutex& m);

// The mutex around an object's engine state. It is poisoned when an
// exception unwinds through a critical section; a poisoned state is never
// handed out again.
class StateMutex {
 public:
  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }

 private:
  friend class StateLock;
  friend StateLock lock_state_or_raise(StateMutex& m);
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
  // The holding thread, so that a holder asking again (a Python callback
  // reaching back into the object whose call runs it) is refused instead of
  // waiting for itself.
  std::atomic<std::thread::id> owner_{};
};

// A held StateMutex; releasing it while an exception unwinds that started
// inside the critical section poisons the mutex.
class StateLock {
 public:
  StateLock() noexcept = default;
  StateLock(StateLock&& other) noexcept
      : mu_(std::exchange(other.mu_, nullptr)), uncaught_at_entry_(other.uncaught_at_entry_) {}
  StateLock& operator=(StateLock&&) = delete;
  StateLock(const StateLock&) = delete;
  ~StateLock();
  explicit operator bool() const noexcept { return mu_ != nullptr; }

 private:
  friend StateLock lock_state_or_raise(StateMutex& m);
  StateMutex* mu_ = nullptr;
  int uncaught_at_entry_ = 0;
};

// Takes the mutex. When another thread holds it, the interpreter lock is
// released for the wait (the holder may need it to finish). Poisoned:
// RuntimeError "internal state corrupted (lock poisoned)" and an empty lock;
// held by the calling thread itself: RuntimeError "Already borrowed" and an
// empty lock, never a wait.
StateLock lock_state_or_raise(StateMutex& m);

// An optional str -> str dict argument: not passed (nullptr) gives
// `not_passed`, None gives nullopt, a dict its copy; anything else, or a
// non-str key or value, raises the conversion error with `param`'s note.
using StringMap = std::unordered_map<std::string, std::string>;
bool py_dict_to_string_map(PyObject* o, const char* param, std::optional<StringMap> not_passed,
                           std::optional<StringMap>& out);

// Issues `text` through Python's warnings.warn with category
// DeprecationWarning. False when importing warnings or the warn call raised:
// a filter that turns the warning into an error fails the caller's call.
bool warn_deprecated(std::string_view text);

// Reads a UUID in any of its standard text forms into its 36-character
// lower-case form. Refusal: ValueError "invalid UUID: <fault>".
bool parse_uuid_text(std::string_view text, std::string& out);

// A new dict filled entry by entry in the order set (the order a class's
// dicts show their keys in); `value` is a new reference or nullptr, and the
// first failure sticks: done() is then nullptr with the error set.
class DictWriter {
 public:
  DictWriter();
  DictWriter& set(const char* key, PyObject* value);
  PyObject* done() { return ok_ ? dict_.release() : nullptr; }

 private:
  frame::Ref dict_;
  bool ok_ = false;
};

}  // namespace quorvel::python
