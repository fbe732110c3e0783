// The small enumerations without data that the trust, governance,
// delegation, orchestration, layer-3, compliance, trust-directory and
// judge records carry, and the one spelling table of each: the variants in
// declaration order, the spelling written for each, and the spellings a
// reader accepts, in the order an unknown-variant error lists them.
//
//   word(ClassificationLevel::TopSecret)              // "top_secret"
//   match_spelling<PostureLevel>("tool")              // PostureLevel::Supervised
//   match_spelling<ConfidentialityLevel>("public")    // Err: "unknown variant `public`, expected one of
//                                                     //   `Public`, `Restricted`, ..."
//
// Matching is exact: same length, same bytes, nothing trimmed or folded;
// the empty text never matches. Every accepted spelling belongs to exactly
// one variant. Most enumerations accept what they write; ClassificationLevel
// and VettingStatus also take the capitalised names, PostureLevel takes
// fourteen aliases and writes the snake-case one. PostureLevel's values are
// its numeric levels 1 to 5; the others count from 0. A table may name its
// variants for debug renderings where they differ from the written words
// (variant_name(DataClassification::TopSecret) is "TopSecret").
//
// The JSON forms (a string, or `{"<spelling>": null}`) are read by the
// record reader (record_reader.hpp) through match_spelling.
//
// Tables are constants; everything here is pure and thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/result.hpp"

namespace quorvel::ovex::records {

// One enumeration's spellings. `variants` and `written` run in declaration
// order; `accepted[i]` reads as `accepted_variant[i]`.
template <class E, std::size_t Variants, std::size_t Accepted>
struct SpellingTable {
  // The enumeration's name as text, such as "PostureLevel". Neither the lookups nor the
  // unknown-variant error use it.
  std::string_view name;
  // Index i means the same variant here, in `written` and in `shown`. Reordering one of the three
  // without the others gives variants each other's words.
  std::array<E, Variants> variants;
  std::array<std::string_view, Variants> written;
  // Holds every text a reader takes, including the written ones where those should read back. No
  // entry may be empty, or `match` would accept the empty text.
  std::array<std::string_view, Accepted> accepted;
  // The type ties its length to `accepted`, but the pairing is by position alone. In
  // kPostureLevel, accepted[5] is "tool" and accepted_variant[5] is Supervised; one entry inserted
  // in just one of the arrays would shift the meaning of those after it.
  std::array<E, Accepted> accepted_variant;
  // The variant names debug renderings show, where they differ from `written`.
  std::array<std::string_view, Variants> shown{};

  // Searches `variants` by value instead of indexing with the enumerator, so an enumeration need
  // not count from 0. PostureLevel::Supervised has value 2 but is found at i = 1, which gives
  // "supervised".
  constexpr std::string_view spelling(E e) const noexcept {
    for (std::size_t i = 0; i < Variants; ++i) {
      if (variants[i] == e) return written[i];
    }
    // A number cast to E that is not listed ends here and yields an empty view, not an error. A
    // caller that writes the result would then write an empty word.
    return {};
  }
  // Same search as `spelling`, but prefers the entry in `shown`.
  constexpr std::string_view variant_name(E e) const noexcept {
    for (std::size_t i = 0; i < Variants; ++i) {
      // The fallback works entry by entry: a table that never set `shown` holds empty views there,
      // so the written spelling comes out. That makes
      // variant_name(EnforcementVerdict::AutoApproved) "auto_approved", not "AutoApproved".
      if (variants[i] == e) return shown[i].empty() ? written[i] : shown[i];
    }
    return {};
  }
  // Returns a changed copy and leaves the original alone, which lets it be chained onto
  // `spelled_as_written` inside a constexpr initializer. A list with fewer names than variants
  // still compiles; the variants left over fall back to their written words.
  constexpr SpellingTable shown_as(const std::array<std::string_view, Variants>& names) const {
    SpellingTable t = *this;
    t.shown = names;
    return t;
  }
  // Goes through `accepted` in table order and returns the variant at the same index. The first
  // hit wins, so a spelling entered twice would always read as its first pairing.
  constexpr std::optional<E> match(std::string_view text) const noexcept {
    for (std::size_t i = 0; i < Accepted; ++i) {
      // Bytes are compared as they stand, with no case folding: for PostureLevel "tool" matches,
      // while "Tool" runs through all fourteen entries and gives nullopt.
      if (accepted[i].size() == text.size() && accepted[i] == text) return accepted_variant[i];
    }
    return std::nullopt;
  }
};

// A table whose readers accept exactly what its writer writes.
template <class E, std::size_t N>
constexpr SpellingTable<E, N, N> spelled_as_written(std::string_view name, const std::array<E, N>& variants,
                                                    const std::array<std::string_view, N>& words) {
  // `words` serves as both `written` and `accepted`, and `variants` as both `variants` and
  // `accepted_variant`, so what is written always reads back to the same variant. `shown` is left
  // out and stays empty. Both arguments share N, so a variant added without its word fails to
  // compile.
  return {name, variants, words, words, variants};
}

// An enumeration with a table: `spellings(std::type_identity<E>)` found by
// argument-dependent lookup.
template <class E>
concept Spelled = std::is_enum_v<E> && requires { spellings(std::type_identity<E>{}); };

// The written spelling.
template <Spelled E>
constexpr std::string_view word(E e) noexcept {
  // The argument only carries the type, which selects the table at compile time; the value `e` is
  // then looked up in it. The returned view points at string literals and stays valid for the
  // whole program.
  return spellings(std::type_identity<E>{}).spelling(e);
}

// The variant name debug renderings show ("TopSecret", "FullAccess",
// "SharedPlanning"); the written spelling unless the table says otherwise.
template <Spelled E>
constexpr std::string_view variant_name(E e) noexcept {
  // Meant for display: the result need not be a spelling that `match_spelling` accepts.
  // DataClassification shows "TopSecret" but reads only "top_secret".
  return spellings(std::type_identity<E>{}).variant_name(e);
}

// "unknown variant `<text>`, expected <accepted spellings in table order>".
std::string unknown_variant_text(std::string_view text, std::span<const std::string_view> accepted);

// Looks the text up in E's table and returns either the variant or an owned error message, so the
// result does not depend on `text` staying alive.
template <Spelled E>
Result<E, std::string> match_spelling(std::string_view text) {
  // A constexpr reference must bind to an object with static storage. The tables are
  // namespace-scope constants, so this holds; a `spellings` overload that returned a table by
  // value would not compile here.
  constexpr auto& table = spellings(std::type_identity<E>{});
  if (auto e = table.match(text)) return *e;
  // The message is built only on a miss, from the complete `accepted` list, so the aliases appear
  // in the error as well.
  return Err(unknown_variant_text(text, table.accepted));
}

// --- the enumerations ----------------------------------------------------------

enum class SubjectType : std::uint8_t { Agent, Delegation, Operation, Workflow };

// Stored as the numeric level; the governance model's TrustPostureLevel.
enum class PostureLevel : std::uint8_t {
  // The numbers matter beyond storage: `text_form` subtracts 1 to index its array, so the levels
  // must stay contiguous from 1. A value-initialized PostureLevel is 0, which is none of the
  // variants and spells as empty text.
  PseudoAgent = 1,
  Supervised = 2,
  SharedPlanning = 3,
  ContinuousInsight = 4,
  Delegated = 5,
};
using TrustPostureLevel = PostureLevel;

// Lowest first.
enum class TrustLevel : std::uint8_t { Untrusted, Restricted, Supervised, Autonomous, Full };

// Declaration order is shared with kCapability and with the array in `display_text`
// (trust_records.cpp), which is indexed by the enumerator's value. A new capability needs an entry
// in both, at the same position.
enum class Capability : std::uint8_t {
  LlmCall,
  ToolCall,
  ExternalApiCall,
  FileRead,
  FileWrite,
  DatabaseRead,
  DatabaseWrite,
  Delegation,
  CodeExecution,
  TrustManagement,
};

// These five variants recur in DataClassification and ClassificationLevel, but the accepted texts
// differ. For the top level, this one reads only "TopSecret", DataClassification only
// "top_secret", and ClassificationLevel both. The `text_form` array is indexed by these values, so
// the order has to match it.
enum class ConfidentialityLevel : std::uint8_t { Public, Restricted, Confidential, Secret, TopSecret };
enum class DataClassification : std::uint8_t { Public, Restricted, Confidential, Secret, TopSecret };
// Later = more access. Forbidden and Allowed are the constraint envelope's
// names for the two ends.
enum class PiiHandling : std::uint8_t {
  None,
  Anonymized,
  Pseudonymized,
  Encrypted,
  FullAccess,
  // Aliases share the value of their target: Forbidden is 0 like None, Allowed is 4 like
  // FullAccess. They write as "none" and "full_access" and cannot be told apart afterwards, and a
  // switch that has cases for both Forbidden and None does not compile. "forbidden" and "allowed"
  // are not accepted spellings.
  Forbidden = None,
  Allowed = FullAccess,
};
enum class ClassificationLevel : std::uint8_t { Public, Restricted, Confidential, Secret, TopSecret };
enum class VettingStatus : std::uint8_t { Pending, Active, Suspended, Expired, Revoked };
enum class KnowledgeLifecycle : std::uint8_t { Draft, Review, Published, Archived, Retracted };
enum class GradientZone : std::uint8_t { AutoApproved, Flagged, Held, Blocked };
// Has the same variants as GradientZone but another written form: "auto_approved" here,
// "AutoApproved" there. Text written for one is rejected when read as the other.
enum class EnforcementVerdict : std::uint8_t { AutoApproved, Flagged, Held, Blocked };
enum class CompetencyCategory : std::uint8_t {
  EthicalJudgment,
  RelationshipCapital,
  ContextualWisdom,
  CreativeSynthesis,
  EmotionalIntelligence,
  CulturalNavigation,
};
enum class RoleLifecycleState : std::uint8_t { Draft, Active, Suspended, Retired };
// Shares some names with RoleLifecycleState but not their numbers: Active is 3 here and 1 there,
// so a numeric cast between the two changes the state.
enum class LifecycleState : std::uint8_t { Proposed, Instantiated, PostureGraded, Active, Retired, Archived };
enum class IntentSource : std::uint8_t { Human, Agent, System };
// Has the variants of Priority, but in lower case: "low" reads here and "Low" reads there, and
// neither takes the other's form.
enum class OrchDelegationPriority : std::uint8_t { Low, Normal, High, Critical };
enum class OrchRecompositionAction : std::uint8_t { Retry, Replace, Skip, Restructure, Abort };
enum class OrchEscalationAction : std::uint8_t { Retry, Recompose, EscalateFurther, Abandon };
enum class OrchEscalationSeverity : std::uint8_t { Low, Medium, High, Critical };
enum class Priority : std::uint8_t { Low, Normal, High, Critical };
// Blocked is 0 and Critical is 3, so comparing by numeric value places Blocked below Warning.
enum class EscalationSeverity : std::uint8_t { Blocked, Warning, BudgetAlert, Critical };
enum class FindingSeverity : std::uint8_t { Info, Low, Medium, High, Critical };
enum class ComplianceStatus : std::uint8_t { Compliant, PartiallyCompliant, NonCompliant, Indeterminate };
// Read from an LLM judge's answer, never written by this system.
enum class JudgeVerdict : std::uint8_t { Pass, Fail, Pending };

// The lower-case text forms the Python reprs show: "public" ... "top_secret",
// and "pseudo", "supervised", "shared_planning", "continuous_insight",
// "delegated".
std::string_view text_form(ConfidentialityLevel level) noexcept;
// PseudoAgent gives "pseudo" here, while `word` gives "pseudo_agent"; PostureLevel's table accepts
// both. The ConfidentialityLevel overload is different: its lower-case texts do not read back
// through `match_spelling`, which wants "Public" and the like.
std::string_view text_form(PostureLevel level) noexcept;

// --- the tables -----------------------------------------------------------------

namespace spelling_tables {
using std::string_view_literals::operator""sv;

// The words pair with the variants by position. The compiler checks that the counts agree, not
// that each word stands opposite its own variant.
inline constexpr auto kSubjectType = spelled_as_written(
    "SubjectType", std::array{SubjectType::Agent, SubjectType::Delegation, SubjectType::Operation, SubjectType::Workflow},
    std::array{"Agent"sv, "Delegation"sv, "Operation"sv, "Workflow"sv});

// Built directly because it accepts more than it writes: 3 + 3 + 2 + 3 + 3 spellings make the 14.
// A new alias needs that number raised and an entry at the same index in both the fourth and the
// fifth list. Too many entries fail to compile, but too few leave empty texts or level 0 at the
// end.
inline constexpr SpellingTable<PostureLevel, 5, 14> kPostureLevel{
    "PostureLevel",
    {PostureLevel::PseudoAgent, PostureLevel::Supervised, PostureLevel::SharedPlanning, PostureLevel::ContinuousInsight,
     PostureLevel::Delegated},
    {"pseudo_agent", "supervised", "shared_planning", "continuous_insight", "delegated"},
    {"PseudoAgent", "pseudo", "pseudo_agent", "Supervised", "supervised", "tool", "SharedPlanning", "shared_planning",
     "ContinuousInsight", "autonomous", "continuous_insight", "Delegated", "delegated", "delegating"},
    {PostureLevel::PseudoAgent, PostureLevel::PseudoAgent, PostureLevel::PseudoAgent, PostureLevel::Supervised,
     PostureLevel::Supervised, PostureLevel::Supervised, PostureLevel::SharedPlanning, PostureLevel::SharedPlanning,
     PostureLevel::ContinuousInsight, PostureLevel::ContinuousInsight, PostureLevel::ContinuousInsight,
     PostureLevel::Delegated, PostureLevel::Delegated, PostureLevel::Delegated},
    {"PseudoAgent", "Supervised", "SharedPlanning", "ContinuousInsight", "Delegated"}};

// "Autonomous" is a trust level of its own here, whereas PostureLevel reads the lower-case
// "autonomous" as ContinuousInsight. Which table is asked decides what such a word means.
inline constexpr auto kTrustLevel = spelled_as_written(
    "TrustLevel",
    std::array{TrustLevel::Untrusted, TrustLevel::Restricted, TrustLevel::Supervised, TrustLevel::Autonomous,
               TrustLevel::Full},
    std::array{"Untrusted"sv, "Restricted"sv, "Supervised"sv, "Autonomous"sv, "Full"sv});

// These capitalised words are the ones that read back. The snake-case texts from `display_text`,
// such as "llm_call", are not accepted here.
inline constexpr auto kCapability = spelled_as_written(
    "Capability",
    std::array{Capability::LlmCall, Capability::ToolCall, Capability::ExternalApiCall, Capability::FileRead,
               Capability::FileWrite, Capability::DatabaseRead, Capability::DatabaseWrite, Capability::Delegation,
               Capability::CodeExecution, Capability::TrustManagement},
    std::array{"LlmCall"sv, "ToolCall"sv, "ExternalApiCall"sv, "FileRead"sv, "FileWrite"sv, "DatabaseRead"sv,
               "DatabaseWrite"sv, "Delegation"sv, "CodeExecution"sv, "TrustManagement"sv});

inline constexpr auto kConfidentialityLevel = spelled_as_written(
    "ConfidentialityLevel",
    std::array{ConfidentialityLevel::Public, ConfidentialityLevel::Restricted, ConfidentialityLevel::Confidential,
               ConfidentialityLevel::Secret, ConfidentialityLevel::TopSecret},
    std::array{"Public"sv, "Restricted"sv, "Confidential"sv, "Secret"sv, "TopSecret"sv});

// The capitalised names are for display only; a reader given "Public" gets the unknown-variant
// error.
inline constexpr auto kDataClassification = spelled_as_written(
    "DataClassification",
    std::array{DataClassification::Public, DataClassification::Restricted, DataClassification::Confidential,
               DataClassification::Secret, DataClassification::TopSecret},
    std::array{"public"sv, "restricted"sv, "confidential"sv, "secret"sv, "top_secret"sv})
    .shown_as({"Public", "Restricted", "Confidential", "Secret", "TopSecret"});

// Lists the five distinct values only. Forbidden and Allowed need no rows, since the search
// compares values and finds them under None and FullAccess.
inline constexpr auto kPiiHandling = spelled_as_written(
    "PiiHandling",
    std::array{PiiHandling::None, PiiHandling::Anonymized, PiiHandling::Pseudonymized, PiiHandling::Encrypted,
               PiiHandling::FullAccess},
    std::array{"none"sv, "anonymized"sv, "pseudonymized"sv, "encrypted"sv, "full_access"sv})
    .shown_as({"None", "Anonymized", "Pseudonymized", "Encrypted", "FullAccess"});

// Two spellings per variant make the 10, capitalised first. The writer uses the snake-case one, so
// "TopSecret" is read as TopSecret and written back as "top_secret".
inline constexpr SpellingTable<ClassificationLevel, 5, 10> kClassificationLevel{
    "ClassificationLevel",
    {ClassificationLevel::Public, ClassificationLevel::Restricted, ClassificationLevel::Confidential,
     ClassificationLevel::Secret, ClassificationLevel::TopSecret},
    {"public", "restricted", "confidential", "secret", "top_secret"},
    {"Public", "public", "Restricted", "restricted", "Confidential", "confidential", "Secret", "secret", "TopSecret",
     "top_secret"},
    {ClassificationLevel::Public, ClassificationLevel::Public, ClassificationLevel::Restricted,
     ClassificationLevel::Restricted, ClassificationLevel::Confidential, ClassificationLevel::Confidential,
     ClassificationLevel::Secret, ClassificationLevel::Secret, ClassificationLevel::TopSecret,
     ClassificationLevel::TopSecret},
    {"Public", "Restricted", "Confidential", "Secret", "TopSecret"}};

// Same layout as kClassificationLevel: entries 2i and 2i + 1 of the accepted list both belong to
// variant i, so "suspended" at index 5 reads as Suspended, variant 2.
inline constexpr SpellingTable<VettingStatus, 5, 10> kVettingStatus{
    "VettingStatus",
    {VettingStatus::Pending, VettingStatus::Active, VettingStatus::Suspended, VettingStatus::Expired,
     VettingStatus::Revoked},
    {"pending", "active", "suspended", "expired", "revoked"},
    {"Pending", "pending", "Active", "active", "Suspended", "suspended", "Expired", "expired", "Revoked", "revoked"},
    {VettingStatus::Pending, VettingStatus::Pending, VettingStatus::Active, VettingStatus::Active,
     VettingStatus::Suspended, VettingStatus::Suspended, VettingStatus::Expired, VettingStatus::Expired,
     VettingStatus::Revoked, VettingStatus::Revoked},
    {"Pending", "Active", "Suspended", "Expired", "Revoked"}};

// Reads "draft" only, while kRoleLifecycleState reads "Draft" only.
inline constexpr auto kKnowledgeLifecycle = spelled_as_written(
    "KnowledgeLifecycle",
    std::array{KnowledgeLifecycle::Draft, KnowledgeLifecycle::Review, KnowledgeLifecycle::Published,
               KnowledgeLifecycle::Archived, KnowledgeLifecycle::Retracted},
    std::array{"draft"sv, "review"sv, "published"sv, "archived"sv, "retracted"sv})
    .shown_as({"Draft", "Review", "Published", "Archived", "Retracted"});

inline constexpr auto kGradientZone = spelled_as_written(
    "GradientZone",
    std::array{GradientZone::AutoApproved, GradientZone::Flagged, GradientZone::Held, GradientZone::Blocked},
    std::array{"AutoApproved"sv, "Flagged"sv, "Held"sv, "Blocked"sv});

// Sets no display names, so debug renderings show the snake-case words too.
inline constexpr auto kEnforcementVerdict = spelled_as_written(
    "EnforcementVerdict",
    std::array{EnforcementVerdict::AutoApproved, EnforcementVerdict::Flagged, EnforcementVerdict::Held,
               EnforcementVerdict::Blocked},
    std::array{"auto_approved"sv, "flagged"sv, "held"sv, "blocked"sv});

inline constexpr auto kCompetencyCategory = spelled_as_written(
    "CompetencyCategory",
    std::array{CompetencyCategory::EthicalJudgment, CompetencyCategory::RelationshipCapital,
               CompetencyCategory::ContextualWisdom, CompetencyCategory::CreativeSynthesis,
               CompetencyCategory::EmotionalIntelligence, CompetencyCategory::CulturalNavigation},
    std::array{"ethical_judgment"sv, "relationship_capital"sv, "contextual_wisdom"sv, "creative_synthesis"sv,
               "emotional_intelligence"sv, "cultural_navigation"sv});

inline constexpr auto kRoleLifecycleState = spelled_as_written(
    "RoleLifecycleState",
    std::array{RoleLifecycleState::Draft, RoleLifecycleState::Active, RoleLifecycleState::Suspended,
               RoleLifecycleState::Retired},
    std::array{"Draft"sv, "Active"sv, "Suspended"sv, "Retired"sv});

inline constexpr auto kLifecycleState = spelled_as_written(
    "LifecycleState",
    std::array{LifecycleState::Proposed, LifecycleState::Instantiated, LifecycleState::PostureGraded,
               LifecycleState::Active, LifecycleState::Retired, LifecycleState::Archived},
    std::array{"Proposed"sv, "Instantiated"sv, "PostureGraded"sv, "Active"sv, "Retired"sv, "Archived"sv});

inline constexpr auto kIntentSource =
    spelled_as_written("IntentSource", std::array{IntentSource::Human, IntentSource::Agent, IntentSource::System},
                       std::array{"Human"sv, "Agent"sv, "System"sv});

inline constexpr auto kOrchDelegationPriority = spelled_as_written(
    "OrchDelegationPriority",
    std::array{OrchDelegationPriority::Low, OrchDelegationPriority::Normal, OrchDelegationPriority::High,
               OrchDelegationPriority::Critical},
    std::array{"low"sv, "normal"sv, "high"sv, "critical"sv});

// Upper case is the only form accepted: "retry" fails. The text "RETRY" also stands in
// kOrchEscalationAction, where it yields that enumeration's own Retry.
inline constexpr auto kOrchRecompositionAction = spelled_as_written(
    "OrchRecompositionAction",
    std::array{OrchRecompositionAction::Retry, OrchRecompositionAction::Replace, OrchRecompositionAction::Skip,
               OrchRecompositionAction::Restructure, OrchRecompositionAction::Abort},
    std::array{"RETRY"sv, "REPLACE"sv, "SKIP"sv, "RESTRUCTURE"sv, "ABORT"sv});

inline constexpr auto kOrchEscalationAction = spelled_as_written(
    "OrchEscalationAction",
    std::array{OrchEscalationAction::Retry, OrchEscalationAction::Recompose, OrchEscalationAction::EscalateFurther,
               OrchEscalationAction::Abandon},
    std::array{"RETRY"sv, "RECOMPOSE"sv, "ESCALATE_FURTHER"sv, "ABANDON"sv});

// Lower case, unlike kFindingSeverity, which has the same four words capitalised plus "Info".
inline constexpr auto kOrchEscalationSeverity = spelled_as_written(
    "OrchEscalationSeverity",
    std::array{OrchEscalationSeverity::Low, OrchEscalationSeverity::Medium, OrchEscalationSeverity::High,
               OrchEscalationSeverity::Critical},
    std::array{"low"sv, "medium"sv, "high"sv, "critical"sv});

inline constexpr auto kPriority =
    spelled_as_written("Priority", std::array{Priority::Low, Priority::Normal, Priority::High, Priority::Critical},
                       std::array{"Low"sv, "Normal"sv, "High"sv, "Critical"sv});

// The words equal the variant names here, so no display names are needed.
inline constexpr auto kEscalationSeverity = spelled_as_written(
    "EscalationSeverity",
    std::array{EscalationSeverity::Blocked, EscalationSeverity::Warning, EscalationSeverity::BudgetAlert,
               EscalationSeverity::Critical},
    std::array{"Blocked"sv, "Warning"sv, "BudgetAlert"sv, "Critical"sv});

inline constexpr auto kFindingSeverity = spelled_as_written(
    "FindingSeverity",
    std::array{FindingSeverity::Info, FindingSeverity::Low, FindingSeverity::Medium, FindingSeverity::High,
               FindingSeverity::Critical},
    std::array{"Info"sv, "Low"sv, "Medium"sv, "High"sv, "Critical"sv});

inline constexpr auto kComplianceStatus = spelled_as_written(
    "ComplianceStatus",
    std::array{ComplianceStatus::Compliant, ComplianceStatus::PartiallyCompliant, ComplianceStatus::NonCompliant,
               ComplianceStatus::Indeterminate},
    std::array{"Compliant"sv, "PartiallyCompliant"sv, "NonCompliant"sv, "Indeterminate"sv});

// The match is exact for a judge's answer as well: "Pass" or "pass" followed by a space gives the
// unknown-variant error, not a verdict.
inline constexpr auto kJudgeVerdict =
    spelled_as_written("JudgeVerdict", std::array{JudgeVerdict::Pass, JudgeVerdict::Fail, JudgeVerdict::Pending},
                       std::array{"pass"sv, "fail"sv, "pending"sv});
}  // namespace spelling_tables

// Pastes the enumeration's name after `k`, so each table must be named exactly k plus the type
// name. The functions have to live in the enumerations' own namespace, because argument-dependent
// lookup reaches them through the E inside std::type_identity<E>. Being constexpr they are
// implicitly inline, so several source files may include the header.
#define QUORVEL_OVEX_SPELLINGS(E)                                                    \
  constexpr const auto& spellings(std::type_identity<E>) { return spelling_tables::k##E; }
// An enumeration with a table but no line here does not satisfy `Spelled`, and `word`,
// `variant_name` and `match_spelling` then refuse it at compile time.
QUORVEL_OVEX_SPELLINGS(SubjectType)
QUORVEL_OVEX_SPELLINGS(PostureLevel)
QUORVEL_OVEX_SPELLINGS(TrustLevel)
QUORVEL_OVEX_SPELLINGS(Capability)
QUORVEL_OVEX_SPELLINGS(ConfidentialityLevel)
QUORVEL_OVEX_SPELLINGS(DataClassification)
QUORVEL_OVEX_SPELLINGS(PiiHandling)
QUORVEL_OVEX_SPELLINGS(ClassificationLevel)
QUORVEL_OVEX_SPELLINGS(VettingStatus)
QUORVEL_OVEX_SPELLINGS(KnowledgeLifecycle)
QUORVEL_OVEX_SPELLINGS(GradientZone)
QUORVEL_OVEX_SPELLINGS(EnforcementVerdict)
QUORVEL_OVEX_SPELLINGS(CompetencyCategory)
QUORVEL_OVEX_SPELLINGS(RoleLifecycleState)
QUORVEL_OVEX_SPELLINGS(LifecycleState)
QUORVEL_OVEX_SPELLINGS(IntentSource)
QUORVEL_OVEX_SPELLINGS(OrchDelegationPriority)
QUORVEL_OVEX_SPELLINGS(OrchRecompositionAction)
QUORVEL_OVEX_SPELLINGS(OrchEscalationAction)
QUORVEL_OVEX_SPELLINGS(OrchEscalationSeverity)
QUORVEL_OVEX_SPELLINGS(Priority)
QUORVEL_OVEX_SPELLINGS(EscalationSeverity)
QUORVEL_OVEX_SPELLINGS(FindingSeverity)
QUORVEL_OVEX_SPELLINGS(ComplianceStatus)
QUORVEL_OVEX_SPELLINGS(JudgeVerdict)
#undef QUORVEL_OVEX_SPELLINGS

}  // namespace quorvel::ovex::records
