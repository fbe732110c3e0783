// The error of the audit stores, the router and the chain walk.
//
//   AuditError::no_store(PostureTier::Zone4Delegated).message();
//   // "no store configured for tier zone4_delegated"
//
// Messages, by kind:
//   Io                  "audit I/O error: {system error}"
//   Json                "audit JSON encoding or decoding failed: {error with position}"
//   Sqlite              "audit sqlite error: {redacted driver error}"
//   NoStoreForTier      "no store configured for tier {zone1_pseudo .. zone4_delegated}"
//   RuntimeUnavailable  "no asynchronous runtime is active for the SQLite audit store"
//   Config              "audit configuration error: {text}"
//   Conformance         "audit chain conformance error: {anchor pre-image error}"
//   ChainVerification   "audit chain verification error: {text}"
// No SQLite audit store is built: Sqlite and RuntimeUnavailable are never
// produced here and exist for callers matching on every kind.
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "common/error_skeleton.hpp"
#include "ovex/ledger/anchor_input.hpp"
#include "virn/audit/tiered_audit_event.hpp"

namespace quorvel::virn {

struct AuditErrorKinds {
  enum class Kind : std::uint8_t { Io, Json, Sqlite, NoStoreForTier, RuntimeUnavailable, Config, Conformance, ChainVerification };
  template <int Tag>
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  using Io = Text<0>;
  using Json = Text<1>;
  using Sqlite = Text<2>;
  struct NoStoreForTier {
    PostureTier tier = PostureTier::Zone1Pseudo;
    friend bool operator==(const NoStoreForTier&, const NoStoreForTier&) = default;
  };
  struct RuntimeUnavailable {
    friend bool operator==(const RuntimeUnavailable&, const RuntimeUnavailable&) = default;
  };
  using Config = Text<5>;
  struct Conformance {
    ovex::ledger::AnchorInputError error;
    friend bool operator==(const Conformance&, const Conformance&) = default;
  };
  using ChainVerification = Text<7>;
  using Detail = std::variant<Io, Json, Sqlite, NoStoreForTier, RuntimeUnavailable, Config, Conformance, ChainVerification>;
  static constexpr std::string_view kKindNames[] = {"Io",     "Json",        "Sqlite",     "NoStoreForTier",
                                                    "RuntimeUnavailable", "Config", "Conformance", "ChainVerification"};
};

class AuditError : public common::ErrorBase<AuditErrorKinds> {
 public:
  AuditError(Detail detail) : ErrorBase(std::move(detail)) {}  // NOLINT
  // Io from an errno value: "<strerror> (os error N)".
  static AuditError io_errno(int err);
  static AuditError io(std::string text) { return AuditError(Io{std::move(text)}); }
  static AuditError json(std::string text) { return AuditError(Json{std::move(text)}); }
  static AuditError no_store(PostureTier tier) { return AuditError(NoStoreForTier{tier}); }
  static AuditError chain(std::string text) { return AuditError(ChainVerification{std::move(text)}); }
  std::string message() const;
  std::string to_string() const { return message(); }
};

}  // namespace quorvel::virn
