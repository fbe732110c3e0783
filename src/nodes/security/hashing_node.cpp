// HashingNode: SHA-256, SHA-512 (OpenSSL, through common/hash.hpp, which
// fetches each digest once a process) and BLAKE3 (ours) digests of
// `data` followed by `salt`, in lower-case hex, and Argon2id password hashes
// in the PHC string format (argon2_phc.hpp). A non-Argon2 check compares
// equal-length digests without an early exit; an Argon2 check uses the
// stored string's own settings, within bounds. A node configured with a
// digest never waits: its runs are plain calls on the level's own thread
// (spread over the runtime's workers when they prove slow). Otherwise
// Argon2 work runs on the family's blocking pool, so an event-loop thread
// never spends its memory and time on it.
#include <openssl/crypto.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <string>
#include <thread>

#include "common/blake3.hpp"
#include "common/hash.hpp"
#include "core/nodes/node_support.hpp"
#include "nodes/security/argon2_phc.hpp"
#include "nodes/security/security_frame.hpp"
#include "nodes/security/security_nodes.hpp"
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::security {

namespace hashing_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

boost::asio::thread_pool& blocking_pool() {
  // Never destroyed: a task still queued at exit must not be joined from a
  // static destructor.
  static auto* pool = new boost::asio::thread_pool(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8));
  return *pool;
}

Result<std::string, NodeError> compute_hash(std::string_view data, std::string_view algorithm,
                                            const std::optional<std::string_view>& salt) {
  // Data and salt are hashed as one text; without a salt that is the data
  // itself, hashed where it lies rather than copied first.
  std::string salted;
  if (salt) {
    salted.reserve(data.size() + salt->size());
    salted.append(data).append(*salt);
  }
  const std::string_view input = salt ? std::string_view(salted) : data;
  if (algorithm == "blake3") return common::blake3_hex(input);
  if (algorithm == "sha256") return common::sha256_hex(input);
  if (algorithm == "sha512") return common::sha512_hex(input);
  if (algorithm == "argon2id") {
    std::string salt_field;
    if (salt) {
      auto ok = argon2_phc::check_salt_field(*salt);
      if (!ok) return Err(NodeError::execution_failed("invalid salt for argon2id: " + ok.error()));
      salt_field = std::string(*salt);
    } else {
      salt_field = argon2_phc::b64_encode(random_bytes(16));
    }
    auto phc = argon2_phc::hash(data, salt_field);
    if (!phc) return Err(NodeError::execution_failed("argon2id hashing failed: " + phc.error()));
    return std::move(*phc);
  }
  return Err(NodeError::invalid_input("algorithm", "argon2id, blake3, sha256, or sha512", std::string(algorithm)));
}

Result<ValueMap, NodeError> compute(const ValueMap& inputs) {
  auto data = required_string(inputs, "data");
  if (!data) return Err(std::move(data).error());
  auto algorithm = required_string(inputs, "algorithm");
  if (!algorithm) return Err(std::move(algorithm).error());
  std::optional<std::string_view> salt;
  if (const auto* s = string_input(inputs, "salt")) salt = s->view();
  const core::SharedText* to_verify = string_input(inputs, "hash_to_verify");

  ValueMap out;
  out.insert("algorithm_used", Value(*algorithm));
  if (to_verify == nullptr) {
    auto h = compute_hash(*data, *algorithm, salt);
    if (!h) return Err(std::move(h).error());
    out.insert("hash", Value(std::move(*h)));
    out.insert("matches", Value());
    return out;
  }
  bool matches = false;
  if (*algorithm == "argon2id") {
    auto phc = argon2_phc::parse(to_verify->view());
    if (!phc) return Err(NodeError::execution_failed("invalid argon2id hash format: " + phc.error()));
    auto ok = argon2_phc::verify(*data, *phc);
    if (!ok) return Err(NodeError::execution_failed("argon2id verification error: " + ok.error()));
    matches = *ok;
  } else {
    auto computed = compute_hash(*data, *algorithm, salt);
    if (!computed) return Err(std::move(computed).error());
    matches = computed->size() == to_verify->size() &&
              CRYPTO_memcmp(computed->data(), to_verify->data(), computed->size()) == 0;
  }
  out.insert("hash", Value(*to_verify));
  out.insert("matches", Value(matches));
  return out;
}

SecTypeSpec spec() {
  return {"HashingNode",
          "Password and data hashing with Argon2id, Blake3, SHA-256/512",
          {"security", "hashing", "argon2", "blake3", "sha256"},
          {
              {"data", K::String, "Data to hash", true},
              {"algorithm", K::String, "Hash algorithm: argon2id, blake3, sha256, sha512", true},
              {"salt", K::String, "Salt for password hashing (auto-generated for argon2id)"},
              {"hash_to_verify", K::String, "Existing hash to verify against"},
          },
          {
              {"hash", K::String, "The computed hash"},
              {"algorithm_used", K::String, "Algorithm that was used"},
              {"matches", K::Boolean, "Whether verification passed (only if hash_to_verify provided)"},
          }};
}

class HashingNode final : public core::nodes::ParamListNode {
 public:
  HashingNode(std::vector<core::ParamDef> inputs, std::vector<core::ParamDef> outputs)
      : core::nodes::ParamListNode(std::move(inputs), std::move(outputs)) {}

  std::string_view type_name() const override { return "HashingNode"; }

  boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                             const core::ExecutionContext&) const override {
    namespace asio = boost::asio;
    const core::SharedText* algorithm = string_input(inputs, "algorithm");
    if (algorithm == nullptr || algorithm->view() != "argon2id") co_return compute(inputs);
    // Hop to the pool and back, with no coroutine lambda.
    const asio::any_io_executor home = co_await asio::this_coro::executor;
    co_await asio::post(asio::bind_executor(blocking_pool().get_executor(), asio::use_awaitable));
    auto result = compute(inputs);
    co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
    co_return result;
  }
};

// A node configured with a digest (not Argon2id) never waits: a plain call
// the level executor makes on its own thread, spread over the runtime's
// workers when the digests prove slow, instead of a coroutine per step. An
// input that asks for Argon2id after all is hashed here too, in place.
class DigestNode final : public core::nodes::SyncParamListNode {
 public:
  DigestNode(std::vector<core::ParamDef> inputs, std::vector<core::ParamDef> outputs)
      : core::nodes::SyncParamListNode(std::move(inputs), std::move(outputs)) {}

  std::string_view type_name() const override { return "HashingNode"; }
  bool cpu_heavy() const noexcept override { return true; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    return compute(inputs);
  }
};

bool configured_digest(const ValueMap& config) {
  const core::SharedText* algorithm = string_input(config, "algorithm");
  return algorithm != nullptr && algorithm->view() != "argon2id";
}

}  // namespace hashing_detail

std::unique_ptr<core::NodeFactory> make_hashing_node_factory() {
  using namespace hashing_detail;
  auto s = std::make_shared<const SecTypeSpec>(spec());
  return make_library_factory(sec_metadata(*s), [s](ValueMap config) -> core::NodeResult {
    if (configured_digest(config)) {
      return std::shared_ptr<const core::Node>(
          std::make_shared<DigestNode>(sec_instance_params(s->inputs), sec_instance_params(s->outputs)));
    }
    return std::shared_ptr<const core::Node>(
        std::make_shared<HashingNode>(sec_instance_params(s->inputs), sec_instance_params(s->outputs)));
  });
}

}  // namespace quorvel::nodes::security
