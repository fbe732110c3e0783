// SessionManagerNode: login sessions kept by the node instance, in four
// `mode`s: "create" (a version-4 UUID identifier and a 43-character
// URL-safe token for `user_id`, live for `ttl_seconds`, default 3600),
// "validate" (identifier and token), "refresh" and "revoke" (identifier
// only: whoever holds the identifier may extend or end the session).
//
// The store lives as long as the node instance and is never purged: an
// expired session stays until revoked and answers `valid` false. Expiry is
// now + ttl on the injected clock's wall time, saturating at the int64
// limits; tokens are compared in constant time.
//
// Thread safety: executions of one instance share the store behind a fair
// asynchronous reader-writer lock (validate reads, the rest write), so a
// waiting writer is never overtaken by readers that came after it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/async/clock.hpp"
#include "common/async/rw_lock.hpp"
#include "core/node/node.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::identity {

struct Session {
  std::string user_id;
  std::string token;
  core::ValueMap metadata;
  std::int64_t expires_at = 0;  // seconds since the Unix epoch; live while now < expires_at
};

struct SessionStore {
  common::async::AsyncRwLock lock;
  std::unordered_map<std::string, Session> sessions;  // guarded by `lock`
};

// `now + ttl`, clamped to the int64 range.
std::int64_t session_expiry(std::int64_t now, std::int64_t ttl) noexcept;

std::unique_ptr<core::NodeFactory> make_session_manager_node_factory();

// A node over `store` reading time from `clock`, which must outlive it.
core::NodeResult make_session_manager_node(common::async::Clock& clock, std::shared_ptr<SessionStore> store);

}  // namespace quorvel::nodes::identity
