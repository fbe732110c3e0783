// TokenGenerationNode: a fresh random token, `prefix` followed by a body of
// `length` (1..1024, default 32) random bytes in the `format` "hex"
// (default), "base64", "base64url" (unpadded) or "alphanumeric" (`length`
// characters), or a version-4 UUID ("uuid"); with `hash`, the BLAKE3 digest
// of the whole token in lower-case hex, the form APIKeyAuthNode accepts as
// `expected_hash`. Inputs of another kind take the default.
//
// Random bytes come from OpenSSL's CSPRNG, which keeps a generator per
// thread. Thread safety: the node holds only its parameter lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/node/node.hpp"

namespace quorvel::nodes::identity {

// The alphanumeric alphabet: A-Z, a-z, 0-9.
inline constexpr std::string_view kAlphanumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The alphabet index one 64-bit draw gives: the high word of r x 62, or
// nullopt (draw again) when the low word falls in the top 2^59 values,
// which keeps every index equally likely.
std::optional<std::size_t> alphanumeric_index(std::uint64_t r) noexcept;

std::unique_ptr<core::NodeFactory> make_token_generation_node_factory();

}  // namespace quorvel::nodes::identity
