// The errors of the governed distiller.
//
// DistillError is the one error every distiller operation returns (pass,
// confirm-ledger, store write, retrieval, evaluation); its display text is
// what a Python caller finally reads behind the method's context text.
// LandingError reports the preparation and the durable landing of an
// outcome, EmbedPersistError the embedding writes after a landing; both are
// turned into a DistillError before they leave the engine:
//
//   landing_to_distill_error(LandingError::ledger_gate(e))         == e
//   landing_to_distill_error(<store write: tenant required>)      -> TenantScopeRequired
//   landing_to_distill_error(LandingError::chunk_without_anchor("c7")).to_string()
//     == "distillation pass failed: chunk 'c7' has no accountability anchor (§7 1:1 invariant)"
//
// The variant number (Kind) is the declaration position; the Python layer
// picks its exception class by it. Values are plain data: copyable, any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/error_skeleton.hpp"
#include "tamrix/llm/llm_client_error.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/provenance/anchors.hpp"
#include "zantoria/provenance/vector_literal_error.hpp"

namespace quorvel::tools::distill {

struct DistillErrorKinds {
  enum class Kind : std::uint8_t {
    PassFailed,
    InvalidFallbackChunkerConfig,
    RetrievalFailed,
    TenantScopeRequired,
    ReservoirAccessDenied,
    AnchorUnresolved,
    DescriptionIllegible,
    LedgerClearanceRefused,
    LedgerUnknownIngest,
    LedgerPrincipalRefused,
    GovernanceVerificationFailed,
    EngineRetrieverMismatch,
    GroundednessJudgeFailed,
    RankingMetricsFailed,
    LlmJudgeFailed,
    ArtifactActivationCaptureFailed,
    ProbeSeedingFailed,
    ProbeExpectationScoringFailed,
  };
  // The variants with a text (owned, or one of a raiser's fixed texts).
  template <int Tag>
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  template <int Tag>
  struct Unit {
    friend bool operator==(const Unit&, const Unit&) = default;
  };
  using PassFailed = Text<0>;
  using InvalidFallbackChunkerConfig = Text<1>;
  using RetrievalFailed = Text<2>;
  using TenantScopeRequired = Unit<3>;
  using ReservoirAccessDenied = Unit<4>;
  using AnchorUnresolved = Text<5>;
  using DescriptionIllegible = Unit<6>;
  using LedgerClearanceRefused = Unit<7>;
  using LedgerUnknownIngest = Text<8>;     // the ingest identifier
  using LedgerPrincipalRefused = Text<9>;  // the principal check's reason
  using GovernanceVerificationFailed = Text<10>;
  using EngineRetrieverMismatch = Text<11>;  // "tenant" or "space"
  using GroundednessJudgeFailed = Text<12>;
  using RankingMetricsFailed = Text<13>;
  using LlmJudgeFailed = Text<14>;
  using ArtifactActivationCaptureFailed = Text<15>;
  using ProbeSeedingFailed = Text<16>;
  using ProbeExpectationScoringFailed = Text<17>;
  using Detail = std::variant<PassFailed, InvalidFallbackChunkerConfig, RetrievalFailed, TenantScopeRequired,
                              ReservoirAccessDenied, AnchorUnresolved, DescriptionIllegible, LedgerClearanceRefused,
                              LedgerUnknownIngest, LedgerPrincipalRefused, GovernanceVerificationFailed,
                              EngineRetrieverMismatch, GroundednessJudgeFailed, RankingMetricsFailed, LlmJudgeFailed,
                              ArtifactActivationCaptureFailed, ProbeSeedingFailed, ProbeExpectationScoringFailed>;
  static constexpr std::string_view kKindNames[] = {"PassFailed",
                                                    "InvalidFallbackChunkerConfig",
                                                    "RetrievalFailed",
                                                    "TenantScopeRequired",
                                                    "ReservoirAccessDenied",
                                                    "AnchorUnresolved",
                                                    "DescriptionIllegible",
                                                    "LedgerClearanceRefused",
                                                    "LedgerUnknownIngest",
                                                    "LedgerPrincipalRefused",
                                                    "GovernanceVerificationFailed",
                                                    "EngineRetrieverMismatch",
                                                    "GroundednessJudgeFailed",
                                                    "RankingMetricsFailed",
                                                    "LlmJudgeFailed",
                                                    "ArtifactActivationCaptureFailed",
                                                    "ProbeSeedingFailed",
                                                    "ProbeExpectationScoringFailed"};
};

class DistillError : public common::ErrorBase<DistillErrorKinds> {
 public:
  explicit DistillError(Detail detail) : ErrorBase(std::move(detail)) {}

  static DistillError pass_failed(std::string text) { return DistillError(PassFailed{std::move(text)}); }
  static DistillError tenant_scope_required() { return DistillError(TenantScopeRequired{}); }
  static DistillError unknown_ingest(std::string ingest_id) {
    return DistillError(LedgerUnknownIngest{std::move(ingest_id)});
  }
  static DistillError governance(std::string text) { return DistillError(GovernanceVerificationFailed{std::move(text)}); }

  // The variant's message, e.g. "distillation pass failed: <text>".
  std::string to_string() const;
};

struct EmbedPersistErrorKinds {
  enum class Kind : std::uint8_t { EmbeddingCallFailed, VectorCountMismatch, TargetFailed, EmbedStoreWriteFailed };
  struct EmbeddingCallFailed {
    tamrix::llm::LlmClientError error;
  };
  struct VectorCountMismatch {
    std::uint64_t returned = 0;
    std::uint64_t texts = 0;
  };
  struct TargetFailed {
    std::string target_id;
    zantoria::VectorLiteralError error;
  };
  struct EmbedStoreWriteFailed {
    zantoria::ZantoriaError error;
  };
  using Detail = std::variant<EmbeddingCallFailed, VectorCountMismatch, TargetFailed, EmbedStoreWriteFailed>;
  static constexpr std::string_view kKindNames[] = {"EmbeddingCallFailed", "VectorCountMismatch", "TargetFailed",
                                                    "EmbedStoreWriteFailed"};
};

class EmbedPersistError : public common::ErrorBase<EmbedPersistErrorKinds> {
 public:
  explicit EmbedPersistError(Detail detail) : ErrorBase(std::move(detail)) {}
  // "embedding call failed: ...", "embedding provider returned 1 vectors for
  // 2 texts; ...", "embedding for target 'c1': ...", "embedding store write
  // error: ...". Never the vector text.
  std::string to_string() const;
};

// Disposition of a ledger entry (confirm-ledger), here because a landing
// refusal names it: "confirmed", "held", "refused".
enum class LedgerDisposition : std::uint8_t { Confirmed, Held, Refused };
std::string_view disposition_text(LedgerDisposition disposition) noexcept;

struct LandingErrorKinds {
  enum class Kind : std::uint8_t {
    ChunkContentUnavailable,
    ChunkWithoutAnchor,
    ChunkWithoutCluster,
    DanglingChunkRef,
    ClusterWithoutAnchor,
    AnchorInvalid,
    LedgerGate,
    IngestNotConfirmed,
    RowConflict,
    JsonColumn,
    StoreWrite,
  };
  struct ChunkContentUnavailable {
    std::string chunk_id;
    std::string reason;
  };
  struct ChunkWithoutAnchor {
    std::string chunk_id;
  };
  struct ChunkWithoutCluster {
    std::string chunk_id;
  };
  struct DanglingChunkRef {
    std::string cluster_id;
    std::string chunk_ref;
  };
  struct ClusterWithoutAnchor {
    std::string cluster_id;
  };
  struct AnchorInvalid {
    std::string anchor;
    zantoria::provenance::AnchorError error;
  };
  struct LedgerGate {
    DistillError error;
  };
  struct IngestNotConfirmed {
    std::string ingest_id;
    LedgerDisposition disposition;
  };
  struct RowConflict {
    std::string_view model;  // one of the provenance model names
    std::string id;
  };
  struct JsonColumn {
    std::string message;  // the JSON reader's or writer's text
  };
  struct StoreWrite {
    zantoria::ZantoriaError error;
  };
  using Detail = std::variant<ChunkContentUnavailable, ChunkWithoutAnchor, ChunkWithoutCluster, DanglingChunkRef,
                              ClusterWithoutAnchor, AnchorInvalid, LedgerGate, IngestNotConfirmed, RowConflict,
                              JsonColumn, StoreWrite>;
  static constexpr std::string_view kKindNames[] = {
      "ChunkContentUnavailable", "ChunkWithoutAnchor", "ChunkWithoutCluster", "DanglingChunkRef",
      "ClusterWithoutAnchor",    "AnchorInvalid",      "LedgerGate",          "IngestNotConfirmed",
      "RowConflict",             "JsonColumn",         "StoreWrite"};
};

class LandingError : public common::ErrorBase<LandingErrorKinds> {
 public:
  explicit LandingError(Detail detail) : ErrorBase(std::move(detail)) {}
  static LandingError store_write(zantoria::ZantoriaError error) { return LandingError(StoreWrite{std::move(error)}); }

  // The variant's message, e.g. "cluster 'k1' references chunk 'c9' which
  // resolves to no chunk (dangling ref, §5.1/§7)".
  std::string to_string() const;
};

// True for the database framework's "tenant required" error.
bool is_tenant_required(const zantoria::ZantoriaError& error) noexcept;

// LedgerGate gives its DistillError back; StoreWrite of a tenant-required
// error is TenantScopeRequired; anything else PassFailed with the display.
DistillError landing_to_distill_error(const LandingError& error);
// A store write of a tenant-required error is TenantScopeRequired; anything
// else PassFailed with the display.
DistillError embed_persist_to_distill_error(const EmbedPersistError& error);

}  // namespace quorvel::tools::distill
