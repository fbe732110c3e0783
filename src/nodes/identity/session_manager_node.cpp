#include "nodes/identity/session_manager_node.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "auth/api_key.hpp"
#include "common/hash.hpp"
#include "common/uuid.hpp"
#include "core/nodes/node_support.hpp"
#include "nodes/identity/identity_nodes.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::identity {

namespace session_manager_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "SessionManagerNode";
constexpr std::int64_t kDefaultTtl = 3600;

std::vector<ParamRow> input_rows() {
  return {
      {"mode", ParamType::Kind::String, "Operation: 'create', 'validate', 'refresh', 'revoke'", true},
      {"user_id", ParamType::Kind::String, "User ID for session creation"},
      {"metadata", ParamType::Kind::Object, "Session metadata"},
      {"ttl_seconds", ParamType::Kind::Integer, "Session TTL in seconds (default 3600)"},
      {"session_id", ParamType::Kind::String, "Session ID for validate/refresh/revoke"},
      {"token", ParamType::Kind::String, "Session token for validation"},
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"session_id", ParamType::Kind::String, "Session identifier"},
      {"token", ParamType::Kind::String, "Session token"},
      {"expires_at", ParamType::Kind::Integer, "Session expiration timestamp"},
      {"valid", ParamType::Kind::Boolean, "Whether the session is valid"},
      {"user_id", ParamType::Kind::String, "User ID from the session"},
      {"metadata", ParamType::Kind::Object, "Session metadata"},
      {"revoked", ParamType::Kind::Boolean, "Whether the session was successfully revoked"},
  };
}

// The registration record lists fewer parameters than the node.
std::vector<ParamRow> metadata_input_rows() {
  return {
      {"mode", ParamType::Kind::String, "", true},
      {"session_id", ParamType::Kind::String, ""},
      {"user_id", ParamType::Kind::String, ""},
  };
}

std::vector<ParamRow> metadata_output_rows() {
  return {
      {"session_id", ParamType::Kind::String, ""},
      {"valid", ParamType::Kind::Boolean, ""},
  };
}

std::optional<std::string_view> string_input(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.get(name);
  if (v == nullptr || v->as_string() == nullptr) return std::nullopt;
  return v->as_string()->view();
}

std::int64_t ttl_input(const ValueMap& inputs) {
  const Value* v = inputs.get("ttl_seconds");
  if (v == nullptr || v->as_integer() == nullptr) return kDefaultTtl;
  return *v->as_integer();
}

// 32 bytes of the per-thread CSPRNG as unpadded URL-safe base64.
std::string new_token() {
  std::array<unsigned char, 32> bytes{};
  // Without entropy no session may be issued; this cannot be answered.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();
  std::string token =
      common::base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return token;
}

ValueMap single(std::string_view key, Value value) {
  ValueMap out;
  out.insert(key, std::move(value));
  return out;
}

class SessionManagerNode final : public core::nodes::ParamListNode {
 public:
  SessionManagerNode(common::async::Clock& clock, std::shared_ptr<SessionStore> store)
      : core::nodes::ParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        clock_(clock),
        store_(std::move(store)) {}

  std::string_view type_name() const override { return kType; }

  boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                             const core::ExecutionContext&) const override {
    // The store handle is held for the whole run, whatever happens to the node.
    const std::shared_ptr<SessionStore> store = store_;
    const auto mode = string_input(inputs, "mode");
    if (!mode) co_return Err(NodeError::missing_input("mode"));
    if (*mode == "create") co_return co_await create(*store, inputs);
    if (*mode == "validate") co_return co_await validate(*store, inputs);
    if (*mode == "refresh") co_return co_await refresh(*store, inputs);
    if (*mode == "revoke") co_return co_await revoke(*store, inputs);
    co_return Err(NodeError::invalid_input("mode", "'create', 'validate', 'refresh', or 'revoke'", std::string(*mode)));
  }

 private:
  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.system_now().time_since_epoch()).count();
  }

  boost::asio::awaitable<Result<ValueMap, NodeError>> create(SessionStore& store, const ValueMap& inputs) const {
    const auto user_id = string_input(inputs, "user_id");
    if (!user_id) co_return Err(NodeError::missing_input("user_id"));
    const std::int64_t ttl = ttl_input(inputs);
    Session session;
    session.user_id = std::string(*user_id);
    if (const Value* m = inputs.get("metadata"); m != nullptr && m->as_object() != nullptr) {
      session.metadata = *m->as_object();
    }
    // Made before the lock is taken, so writers hold it only for the insert.
    std::string id = common::uuid_v4();
    session.token = new_token();
    session.expires_at = session_expiry(now(), ttl);

    ValueMap out;
    out.insert("session_id", Value(id));
    out.insert("token", Value(session.token));
    out.insert("expires_at", Value(session.expires_at));
    out.insert("user_id", Value(session.user_id));
    {
      auto guard = co_await store.lock.write();
      if (!guard) co_return Err(NodeError::cancelled());
      store.sessions.insert_or_assign(std::move(id), std::move(session));
    }
    co_return out;
  }

  boost::asio::awaitable<Result<ValueMap, NodeError>> validate(SessionStore& store, const ValueMap& inputs) const {
    const auto session_id = string_input(inputs, "session_id");
    if (!session_id) co_return Err(NodeError::missing_input("session_id"));
    const auto token = string_input(inputs, "token");
    if (!token) co_return Err(NodeError::missing_input("token"));
    const std::int64_t at = now();

    auto guard = co_await store.lock.read();
    if (!guard) co_return Err(NodeError::cancelled());
    const auto it = store.sessions.find(std::string(*session_id));
    if (it == store.sessions.end() || !auth::constant_time_equal(it->second.token, *token) ||
        at >= it->second.expires_at) {
      co_return single("valid", Value(false));
    }
    ValueMap out;
    out.insert("valid", Value(true));
    out.insert("user_id", Value(it->second.user_id));
    out.insert("metadata", Value(it->second.metadata));
    out.insert("expires_at", Value(it->second.expires_at));
    co_return out;
  }

  boost::asio::awaitable<Result<ValueMap, NodeError>> refresh(SessionStore& store, const ValueMap& inputs) const {
    const auto session_id = string_input(inputs, "session_id");
    if (!session_id) co_return Err(NodeError::missing_input("session_id"));
    const std::int64_t ttl = ttl_input(inputs);
    const std::int64_t at = now();
    const std::int64_t expiry = session_expiry(at, ttl);

    {
      auto guard = co_await store.lock.write();
      if (!guard) co_return Err(NodeError::cancelled());
      const auto it = store.sessions.find(std::string(*session_id));
      if (it == store.sessions.end() || at >= it->second.expires_at) co_return single("valid", Value(false));
      it->second.expires_at = expiry;
    }
    ValueMap out;
    out.insert("valid", Value(true));
    out.insert("expires_at", Value(expiry));
    out.insert("session_id", Value(std::string(*session_id)));
    co_return out;
  }

  boost::asio::awaitable<Result<ValueMap, NodeError>> revoke(SessionStore& store, const ValueMap& inputs) const {
    const auto session_id = string_input(inputs, "session_id");
    if (!session_id) co_return Err(NodeError::missing_input("session_id"));
    bool removed = false;
    {
      auto guard = co_await store.lock.write();
      if (!guard) co_return Err(NodeError::cancelled());
      removed = store.sessions.erase(std::string(*session_id)) > 0;
    }
    co_return single("revoked", Value(removed));
  }

  common::async::Clock& clock_;
  std::shared_ptr<SessionStore> store_;
};

}  // namespace session_manager_detail

using namespace session_manager_detail;

std::int64_t session_expiry(std::int64_t now, std::int64_t ttl) noexcept {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(now, ttl, &out)) return out;
  return ttl > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

core::NodeResult make_session_manager_node(common::async::Clock& clock, std::shared_ptr<SessionStore> store) {
  return std::shared_ptr<const core::Node>(std::make_shared<SessionManagerNode>(clock, std::move(store)));
}

std::unique_ptr<core::NodeFactory> make_session_manager_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Session lifecycle management (create/validate/refresh/revoke)",
                       metadata_params(metadata_input_rows()), metadata_params(metadata_output_rows()),
                       {"auth", "session", "security"}),
      [](ValueMap) {
        return make_session_manager_node(common::async::system_clock(), std::make_shared<SessionStore>());
      });
}

}  // namespace quorvel::nodes::identity
