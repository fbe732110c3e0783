// The reservoir gate: a database object that carries a reservoir identity
// is usable only from threads bound to the same identity.
//
// The binding is per OS thread. A coroutine may run on another thread than
// the one that called it, so operations read the binding with current() on
// the calling thread when they start and pass that copy to check_access;
// they never read it again where the statement runs.
//
// Identities are compared as SHA-256 digests in constant time, and neither
// identity ever appears in an error.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "zantoria/error/error.hpp"

namespace quorvel::zantoria::reservoir {

// The calling thread's binding (a copy), or none.
std::optional<std::string> current();
// Binds the calling thread to `identity`, replacing any earlier binding.
void bind_current_thread(std::string identity);
void unbind_current_thread();

// Binds the calling thread for the guard's life, then restores the
// binding it found.
class ThreadBinding {
 public:
  explicit ThreadBinding(std::string identity);
  ~ThreadBinding();
  ThreadBinding(const ThreadBinding&) = delete;
  ThreadBinding& operator=(const ThreadBinding&) = delete;

 private:
  std::optional<std::string> previous_;
};

// Allows when `object_identity` is none; otherwise only when `binding`
// holds an identity with the same SHA-256 digest. Fails with
// ZantoriaError::ReservoirDenied ("access denied"), for a missing binding
// and a mismatch alike.
Result<void, ZantoriaError> check_access(const std::optional<std::string>& object_identity,
                                         const std::optional<std::string>& binding);
// The same against the calling thread's binding.
Result<void, ZantoriaError> check_access(const std::optional<std::string>& object_identity);

// A database object's identity, set at most once: setting the same identity
// again is accepted; another one fails with
// ZantoriaError::ReservoirRebindRejected (carrying digest prefixes only),
// since rebinding would widen the isolation boundary. Thread-safe.
class IdentitySlot {
 public:
  Result<void, ZantoriaError> set(std::string identity);
  std::optional<std::string> get() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::string> identity_;
};

}  // namespace quorvel::zantoria::reservoir
