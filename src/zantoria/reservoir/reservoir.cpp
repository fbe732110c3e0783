/*
 * Keeps one optional identity per thread and compares it with the identity an object carries. The
 * free functions and ThreadBinding write the same thread-local slot, which the one-argument
 * check_access reads through current(). IdentitySlot holds the object's side under its own mutex
 * and uses check_access to tell a repeated identity from a different one.
 */
#include "zantoria/reservoir/reservoir.hpp"

#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <utility>

#include "common/hash.hpp"

namespace quorvel::zantoria::reservoir {

namespace {

thread_local std::optional<std::string> t_binding;

// A digest prefix for the rebind error: enough to tell two identities
// apart in a log, nothing to recover them from.
std::string fingerprint(std::string_view identity) { return common::sha256_hex(identity).substr(0, 12); }

}  // namespace

std::optional<std::string> current() { return t_binding; }
void bind_current_thread(std::string identity) { t_binding = std::move(identity); }
void unbind_current_thread() { t_binding.reset(); }

// The old binding is copied before the body overwrites it. Nested guards must end in reverse
// order, on the thread that made them, since the destructor writes the slot of the thread it runs
// on.
ThreadBinding::ThreadBinding(std::string identity) : previous_(t_binding) { t_binding = std::move(identity); }
ThreadBinding::~ThreadBinding() { t_binding = std::move(previous_); }

Result<void, ZantoriaError> check_access(const std::optional<std::string>& object_identity,
                                         const std::optional<std::string>& binding) {
  // An object without an identity admits bound and unbound threads alike.
  if (!object_identity) return {};
  const std::array<std::uint8_t, 32> expected = common::sha256(*object_identity);
  if (!binding) return Err(ZantoriaError(ZantoriaError::ReservoirDenied{}));
  const std::array<std::uint8_t, 32> got = common::sha256(*binding);
  // CRYPTO_memcmp looks at every byte whatever differs first.
  if (CRYPTO_memcmp(expected.data(), got.data(), expected.size()) != 0) {
    return Err(ZantoriaError(ZantoriaError::ReservoirDenied{}));
  }
  return {};
}

Result<void, ZantoriaError> check_access(const std::optional<std::string>& object_identity) {
  return check_access(object_identity, current());
}

Result<void, ZantoriaError> IdentitySlot::set(std::string identity) {
  std::lock_guard lock(mu_);
  if (identity_) {
    // The argument becomes a temporary optional holding a copy, so `identity` is still intact for
    // the fingerprint below.
    if (check_access(identity_, identity)) return {};
    return Err(ZantoriaError(ZantoriaError::ReservoirRebindRejected{fingerprint(*identity_), fingerprint(identity)}));
  }
  identity_ = std::move(identity);
  return {};
}

std::optional<std::string> IdentitySlot::get() const {
  std::lock_guard lock(mu_);
  return identity_;
}

}  // namespace quorvel::zantoria::reservoir
