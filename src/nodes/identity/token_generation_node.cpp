/*
 * Makes a random token in a chosen text form and hashes the finished text. The execution reads its
 * inputs with defaults, checks the length, appends the random body to the prefix and returns the
 * token with its hash. Raw bytes pass through a self-wiping buffer; the alphanumeric form instead
 * draws 64-bit numbers and maps them to letters, redrawing where the mapping would be uneven.
 */
#include "nodes/identity/token_generation_node.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <string>
#include <utility>

#include "common/blake3.hpp"
#include "common/hash.hpp"
#include "common/uuid.hpp"
#include "core/nodes/node_support.hpp"
#include "nodes/identity/identity_nodes.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::identity {

namespace token_generation_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "TokenGenerationNode";

std::vector<ParamRow> input_rows() {
  return {
      {"format", ParamType::Kind::String, "Token format: 'hex', 'base64', 'base64url', 'alphanumeric', 'uuid'"},
      {"length", ParamType::Kind::Integer, "Token byte length (default 32)"},
      {"prefix", ParamType::Kind::String, "Optional token prefix (e.g., 'sk_')"},
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"token", ParamType::Kind::String, "Generated token"},
      {"hash", ParamType::Kind::String, "Blake3 hash of the generated token"},
  };
}

// `n` bytes from the CSPRNG; the buffer is wiped when the caller is done.
class RandomBytes {
 public:
  // The cast to int is lossless for the sizes used here: 8, or a length already checked to be at
  // most 1024.
  explicit RandomBytes(std::size_t n) : bytes_(n, '\0') {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes_.data()), static_cast<int>(n)) != 1) {
      // Without entropy no token may be made; this cannot be answered.
      std::abort();
    }
  }
  // OPENSSL_cleanse is used because an ordinary memset on memory about to be freed may be
  // optimised away.
  ~RandomBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  // A copy would be a second buffer holding the same secret bytes; deleting the copy operations
  // also leaves the class without a move.
  RandomBytes(const RandomBytes&) = delete;
  RandomBytes& operator=(const RandomBytes&) = delete;
  std::string_view view() const noexcept { return bytes_; }

 private:
  std::string bytes_;
};

// The first byte ends up highest: bytes 01 02 followed by six zeros give 0x0102000000000000.
std::uint64_t random_u64() {
  RandomBytes b(8);
  std::uint64_t r = 0;
  for (const char c : b.view()) r = (r << 8) | static_cast<unsigned char>(c);
  return r;
}

// One draw in 32 is refused on average, so the loop needs slightly more than `n` draws and has no
// fixed upper bound.
std::string random_alphanumeric(std::size_t n) {
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    if (const auto i = alphanumeric_index(random_u64())) out.push_back(kAlphanumeric[*i]);
  }
  return out;
}

class TokenGenerationNode final : public core::nodes::SyncParamListNode {
 public:
  TokenGenerationNode()
      : core::nodes::SyncParamListNode(instance_params(input_rows()), instance_params(output_rows())) {}

  std::string_view type_name() const override { return kType; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    std::string_view format = "hex";
    if (const Value* v = inputs.get("format"); v != nullptr && v->as_string() != nullptr) format = v->as_string()->view();
    std::int64_t length_in = 32;
    if (const Value* v = inputs.get("length"); v != nullptr && v->as_integer() != nullptr) length_in = *v->as_integer();
    std::string token;
    // The body is appended to the prefix, so the prefix does not count towards `length` but is
    // covered by the hash.
    if (const Value* v = inputs.get("prefix"); v != nullptr && v->as_string() != nullptr) token = v->as_string()->str();

    // Read as unsigned, so a negative length shows as 2^64 plus its value.
    const auto length = static_cast<std::uint64_t>(length_in);
    // This runs before the format is looked at, so an out-of-range length also fails a "uuid"
    // request, whose body does not depend on it.
    if (length < 1 || length > 1024) {
      return Err(NodeError::invalid_input("length", "between 1 and 1024", std::to_string(length)));
    }
    const auto n = static_cast<std::size_t>(length);
    if (format == "hex") {
      // The temporary buffer lives until the end of the full expression, so its view is valid
      // during encoding and the bytes are wiped right after. The default 32 bytes become 64 hex
      // characters.
      token += common::hex_encode(RandomBytes(n).view());
    } else if (format == "base64") {
      common::base64_encode_to(token, RandomBytes(n).view());
    } else if (format == "base64url") {
      token += common::base64url_encode(RandomBytes(n).view());
    } else if (format == "alphanumeric") {
      token += random_alphanumeric(n);
    } else if (format == "uuid") {
      token += common::uuid_v4();
    } else {
      return Err(NodeError::invalid_input("format", "'hex', 'base64', 'base64url', 'alphanumeric', or 'uuid'",
                                          std::string(format)));
    }
    ValueMap out;
    // The hash has to be taken before the next line moves `token` away.
    out.insert("hash", Value(common::blake3_hex(token)));
    out.insert("token", Value(std::move(token)));
    return out;
  }
};

}  // namespace token_generation_detail

using namespace token_generation_detail;

// Scales `r` to the range 0..61 without division. For r = 2^63 the product is 31 x 2^64, so the
// low word is 0 and the index 31, the letter 'f'. For r = 2^64 - 1 the low word is 2^64 - 62,
// which is refused.
std::optional<std::size_t> alphanumeric_index(std::uint64_t r) noexcept {
  const unsigned __int128 product = static_cast<unsigned __int128>(r) * kAlphanumeric.size();
  const auto low = static_cast<std::uint64_t>(product);
  // The accepted low words number 31 x 2^59, which is 62 x 2^58, so exactly 2^58 values of `r`
  // lead to each index. The limit depends on the alphabet having 62 characters and must be worked
  // out again if that changes.
  if (low >= (~std::uint64_t{0} << 59)) return std::nullopt;  // the top 2^59 low words
  return static_cast<std::size_t>(product >> 64);
}

std::unique_ptr<core::NodeFactory> make_token_generation_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Secure random token generation with multiple formats",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"auth", "token", "security", "random"}),
      [](ValueMap) -> core::NodeResult {
        return std::shared_ptr<const core::Node>(std::make_shared<TokenGenerationNode>());
      });
}

}  // namespace quorvel::nodes::identity
