// The content hash that names and chains trust-directory records, and the
// digest of a delegate revocation plan.
//
//   canonical::content_hash(value)   // SHA-256 of ovex's canonical JSON, 64 lowercase hex digits
//   revocation_plan_hash({"del-b", "del-a"}) == common::sha256_hex("del-a\ndel-b")
//
// Pure functions; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "ovex/canonical.hpp"

namespace quorvel::zavov_odade {

namespace canonical {

// SHA-256 of `ovex::canonical::canonicalize(value)` (keys sorted at every
// depth, ASCII with \u escapes) as 64 lowercase hexadecimal digits.
//
// Every record this system hashes is nested at most 5 levels deep and
// holds only UTF-8 texts, so canonicalisation cannot fail; if it ever does,
// a caller broke that contract and the process stops with the message and
// the canonicaliser's error on standard error. A caller whose values could
// be deeper needs a variant that returns the error.
std::string content_hash(const ovex::canonical::JsonValue& value);

// The same digest of canonical text the caller already wrote (a record's
// fields walked straight into canonical form), stopping as above when
// `canonical_text` holds the writer's error.
std::string content_hash_of_text(const Result<std::string, ovex::OvexError>& canonical_text);

}  // namespace canonical

// SHA-256 of the identifiers sorted by their bytes and joined with "\n"
// (none after the last; the empty plan hashes the empty text), as 64
// lowercase hexadecimal digits. Order-free; duplicates count.
std::string revocation_plan_hash(std::span<const std::string> planned_revocations);

}  // namespace quorvel::zavov_odade
