/*
 * Joins declared index entries, raw index events, per-key agent overlap and artifact events of one
 * tenant into an annotated report. render_activation_report fetches the four inputs in turn and
 * passes them to build_activation_report, which validates and folds all rows into ordered maps
 * before it classifies, words and counts anything; activation_report_json then serialises the
 * result. Index keys are judged on two separate axes, how many agents retrieved them and whether a
 * retrieval was used, while artifacts are grouped by id and observation tier. The artifact type
 * and tier words serve both parsing and output, so changing one alters which stored rows are
 * accepted as well as what is written.
 */
#include "zantoria/provenance/activation_report.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "common/log.hpp"
#include "core/value/json_writer.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/provenance/row_readers.hpp"
#include "zantoria/provenance/store.hpp"

namespace quorvel::zantoria::provenance {

namespace {

constexpr std::string_view kIndexEntry = "IndexEntry";
constexpr std::string_view kIndexEvent = "RagIndexActivationEvent";
constexpr std::string_view kArtifactEvent = "ArtifactActivationEvent";
constexpr std::string_view kTarget = "quorvel_zantoria::rag_provenance::activation_render";

// An IndexEntry row whose columns have passed their type checks; of the three, only framework_tag
// may be null.
struct IndexEntryRow {
  std::string id;
  std::string description;
  std::optional<std::string> framework_tag;
};

// The events of one artifact id under one observation tier. The set keeps an agent with many
// events from being counted more than once, and an empty set means that no event named an agent.
struct ArtifactGroup {
  ArtifactType type;
  std::set<std::string> agents;
};

// The defaults describe a key found in neither lookup map: no agents, never activated, nothing
// retrieved.
struct KeyClass {
  std::uint64_t count = 0;
  ActivationBucket bucket = ActivationBucket::NotActivated;
  IncorporationState incorporation = IncorporationState::NotRetrieved;
};

// No input maps to NotActivated, because an overlap row exists only for a key that has events.
// That bucket is assigned in classify_index_key alone.
ActivationBucket bucket_of(OverlapBucket b) noexcept {
  switch (b) {
    case OverlapBucket::ActivatedUnattributed: return ActivationBucket::ActivatedUnattributed;
    case OverlapBucket::OneAgent: return ActivationBucket::OneAgent;
    case OverlapBucket::Some: return ActivationBucket::Some;
    case OverlapBucket::Many: return ActivationBucket::Many;
  }
  return ActivationBucket::ActivatedUnattributed;
}

// Looks the key up in both maps independently and serves declared and undeclared keys alike. A key
// with an overlap count of 2 in bucket Some and an incorporation state of RetrievedUnjudged comes
// back with exactly those three values.
KeyClass classify_index_key(const std::string& key, const std::map<std::string, ActivationOverlap>& overlap,
                            const std::map<std::string, IncorporationState>& incorporation) {
  KeyClass c;
  const auto inc = incorporation.find(key);
  if (inc != incorporation.end()) c.incorporation = inc->second;
  if (const auto o = overlap.find(key); o != overlap.end()) {
    c.count = o->second.distinct_agent_count;
    c.bucket = bucket_of(o->second.bucket);
  } else {
    // Without an overlap row, a key that has events still counts as retrieved by 0 attributed
    // agents rather than as never retrieved. Overlap and events are separate inputs, so one may
    // hold a key that the other lacks.
    c.bucket = inc != incorporation.end() ? ActivationBucket::ActivatedUnattributed : ActivationBucket::NotActivated;
  }
  return c;
}

// The number appears only for Some and Many, which overlap_bucket_for gives from 2 agents upwards,
// so the plural wording fits.
std::string declared_sentence(ActivationBucket b, std::uint64_t n) {
  switch (b) {
    case ActivationBucket::NotActivated: return "This cluster is in the index but no agent has ever retrieved it.";
    case ActivationBucket::ActivatedUnattributed:
      return "This cluster was retrieved, but no individual agent could be attributed (session-level activity only).";
    case ActivationBucket::OneAgent: return "One agent has retrieved this cluster.";
    case ActivationBucket::Some: return std::to_string(n) + " agents have retrieved this cluster — shared attention.";
    case ActivationBucket::Many: return std::to_string(n) + " agents have retrieved this cluster — dense attention.";
  }
  return {};
}

// An undeclared key is always in one of the maps, so never NotActivated.
std::string undeclared_sentence(ActivationBucket b, std::uint64_t n) {
  // NotActivated shares the unattributed text so that the switch covers the whole enum without a
  // sentence of its own for a case that does not occur.
  switch (b) {
    case ActivationBucket::NotActivated:
    case ActivationBucket::ActivatedUnattributed:
      return "This cluster is not declared in the index; it was retrieved, but no individual agent could be "
             "attributed (session-level activity only).";
    case ActivationBucket::OneAgent: return "This cluster is not declared in the index, but one agent has retrieved it.";
    case ActivationBucket::Some:
      return "This cluster is not declared in the index, but " + std::to_string(n) +
             " agents have retrieved it — shared attention.";
    case ActivationBucket::Many:
      return "This cluster is not declared in the index, but " + std::to_string(n) +
             " agents have retrieved it — dense attention.";
  }
  return {};
}

// Each text starts with a space because the callers append it directly to a finished sentence.
std::string_view incorporation_suffix(IncorporationState s) noexcept {
  switch (s) {
    case IncorporationState::Incorporated: return " At least one retrieval was judged to have actually been used.";
    case IncorporationState::RetrievedNotIncorporated: return " Every retrieval was judged, and none was actually used.";
    case IncorporationState::RetrievedUnjudged:
      // Kept apart from the judged-and-unused wording so that a missing judgement does not read as
      // a negative one.
      return " Whether it was actually used has not been judged yet — this is 'not yet known', not 'not used'.";
    case IncorporationState::NotRetrieved: return " There was nothing to judge.";
  }
  return {};
}

// The tier is chosen first because the same agent count supports a different claim in each: seen
// in use, merely available, or self-reported. The inner defaults take the unattributed bucket, and
// also NotActivated, which bucket_of never produces. For SelfReported, Many, Hook and 5, the
// sentence begins "5 agents self-reported using this hook".
std::string artifact_sentence(ObservationTier tier, ActivationBucket b, ArtifactType type, std::uint64_t n) {
  const std::string t(artifact_type_text(type));
  const std::string count = std::to_string(n);
  switch (tier) {
    case ObservationTier::Observed:
      switch (b) {
        case ActivationBucket::OneAgent: return "One agent was observed using this " + t + ".";
        case ActivationBucket::Some: return count + " agents were observed using this " + t + " — shared attention.";
        case ActivationBucket::Many: return count + " agents were observed using this " + t + " — dense attention.";
        default:
          return "This " + t +
                 " was observed in use, but no individual agent could be attributed (session-level activity only).";
      }
    case ObservationTier::Availability:
      switch (b) {
        case ActivationBucket::OneAgent: return "This " + t + " was available to one agent, but was not observed in use.";
        case ActivationBucket::Some:
        // Some and Many share one sentence here, since being available to several agents says
        // nothing about their attention.
        case ActivationBucket::Many:
          return "This " + t + " was available to " + count + " agents, but was not observed in use.";
        default:
          return "This " + t +
                 " was available, but was not observed in use and no individual agent could be attributed "
                 "(session-level activity only).";
      }
    case ObservationTier::SelfReported:
      switch (b) {
        case ActivationBucket::OneAgent:
          return "One agent self-reported using this " + t + " — self-reported, not directly observed.";
        case ActivationBucket::Some:
          return count + " agents self-reported using this " + t +
                 " — shared attention (self-reported, not directly observed).";
        case ActivationBucket::Many:
          return count + " agents self-reported using this " + t +
                 " — dense attention (self-reported, not directly observed).";
        default:
          return "Use of this " + t +
                 " was self-reported, but no individual agent could be attributed (session-level activity only).";
      }
  }
  return {};
}

ZantoriaError artifact_refusal(const std::string& artifact_id, const std::string& what) {
  return ZantoriaError::query_build(std::string(kArtifactEvent) + " `" + artifact_id + "`: " + what);
}

// Writes the comma that separates this member from the previous one, so `first` must be true for
// the opening member of each object and false for the rest. The value has to be appended right
// after the call.
void write_key(std::string& out, std::string_view key, bool first = false) {
  if (!first) out += ',';
  core::json::write_string(out, key);
  out += ':';
}

void write_text(std::string& out, std::string_view key, std::string_view value) {
  write_key(out, key);
  core::json::write_string(out, value);
}

// Writes a number without quotes: key threshold with 2 appends ,"threshold":2 to the output.
void write_count(std::string& out, std::string_view key, std::uint64_t n) {
  write_key(out, key);
  out += std::to_string(n);
}

}  // namespace

// Four of the five words repeat those of overlap_bucket_text. The two tables are separate, so an
// edit to one does not reach the other.
std::string_view activation_bucket_text(ActivationBucket b) noexcept {
  switch (b) {
    case ActivationBucket::NotActivated: return "not-activated";
    case ActivationBucket::ActivatedUnattributed: return "activated-unattributed";
    case ActivationBucket::OneAgent: return "1-agent";
    case ActivationBucket::Some: return "some";
    case ActivationBucket::Many: return "many";
  }
  return "not-activated";
}

std::string_view incorporation_state_text(IncorporationState s) noexcept {
  switch (s) {
    case IncorporationState::Incorporated: return "incorporated";
    case IncorporationState::RetrievedNotIncorporated: return "retrieved-not-incorporated";
    case IncorporationState::RetrievedUnjudged: return "retrieved-unjudged";
    case IncorporationState::NotRetrieved: return "not-retrieved";
  }
  return "not-retrieved";
}

std::string_view artifact_type_text(ArtifactType t) noexcept {
  switch (t) {
    case ArtifactType::Agent: return "agent";
    case ArtifactType::Skill: return "skill";
    case ArtifactType::Rule: return "rule";
    case ArtifactType::Hook: return "hook";
  }
  return "agent";
}

std::string_view observation_tier_text(ObservationTier t) noexcept {
  switch (t) {
    case ObservationTier::Observed: return "observed";
    case ObservationTier::Availability: return "availability";
    case ObservationTier::SelfReported: return "self-reported";
  }
  return "observed";
}

// Inverts artifact_type_text by trying each listed type, which keeps the words in one place. The
// match is exact and case-sensitive: "skill" parses, "Skill" gives nullopt. A new enumerator has
// to be added to this list as well, or rows that carry its word are refused.
std::optional<ArtifactType> parse_artifact_type(std::string_view text) noexcept {
  for (const auto t : {ArtifactType::Agent, ArtifactType::Skill, ArtifactType::Rule, ArtifactType::Hook}) {
    if (artifact_type_text(t) == text) return t;
  }
  return std::nullopt;
}

// Works like parse_artifact_type: "self-reported" is accepted, "self_reported" is not.
std::optional<ObservationTier> parse_observation_tier(std::string_view text) noexcept {
  for (const auto t : {ObservationTier::Observed, ObservationTier::Availability, ObservationTier::SelfReported}) {
    if (observation_tier_text(t) == text) return t;
  }
  return std::nullopt;
}

// Yields three states: an empty optional for an event not yet judged, otherwise the judgement.
// Missing and null must not collapse into false, because build_activation_report treats unjudged
// and unused differently.
Result<std::optional<bool>, ZantoriaError> incorporated_column(const core::ValueMap& row, std::string_view index_key) {
  const core::Value* v = row.get("incorporated");
  if (v == nullptr || v->is_null()) return std::optional<bool>();
  if (const bool* b = v->as_bool()) return std::optional<bool>(*b);
  // An integer column may stand in for a boolean, but only as 0 or 1; a 2 falls through to the
  // refusal instead of counting as true.
  if (const std::int64_t* i = v->as_integer(); i != nullptr && (*i == 0 || *i == 1)) {
    return std::optional<bool>(*i == 1);
  }
  return Err(ZantoriaError::query_build(std::string(kIndexEvent) + " `" + std::string(index_key) +
                                        "`: incorporated expected a boolean or null (null = not-yet-judged), got " +
                                        std::string(refused_value_text(*v)) +
                                        " (fail-closed: never coerced to a judgement)"));
}

Result<ActivationRenderReport, ZantoriaError> build_activation_report(std::string scope_label, std::uint64_t threshold,
                                                                      const ActivationReportInput& input) {
  std::map<std::string, ActivationOverlap> overlap;
  // emplace keeps the first row when a key repeats. Rows from group_activation_overlap have unique
  // keys, so this matters only for input put together in another way.
  for (const auto& row : input.index_overlap) overlap.emplace(row.key, row);

  std::vector<IndexEntryRow> entries;
  entries.reserve(input.index_entries.size());
  for (const auto& row : input.index_entries) {
    IndexEntryRow e;
    QV_TRY_ASSIGN(e.id, non_null_string_column(row, "id", kIndexEntry));
    QV_TRY_ASSIGN(e.description, non_null_string_column(row, "description", kIndexEntry));
    QV_TRY_ASSIGN(e.framework_tag, nullable_string_column(row, "framework_tag", kIndexEntry));
    entries.push_back(std::move(e));
  }

  // Two flags are enough to summarise a key's events. An entry exists only because a row created
  // it, so both flags being false means that every event was judged and none was used.
  struct Judged {
    bool any_used = false;
    bool any_unjudged = false;
  };
  std::map<std::string, Judged> judged;
  for (const auto& row : input.index_events) {
    QV_TRY_ASSIGN(std::string key, non_null_string_column(row, "index_key", kIndexEvent));
    QV_TRY_ASSIGN(const std::optional<bool> used, incorporated_column(row, key));
    // The key is moved here, so incorporated_column, which puts it into its error text, has to run
    // first.
    auto& flags = judged[std::move(key)];
    if (!used) {
      flags.any_unjudged = true;
    } else if (*used) {
      flags.any_used = true;
    }
  }
  std::map<std::string, IncorporationState> incorporation;
  for (const auto& [key, flags] : judged) {
    // One use outweighs everything, and one open judgement outweighs any number of negative ones.
    // Events false, null, true give Incorporated; false, null give RetrievedUnjudged; false, false
    // give RetrievedNotIncorporated.
    incorporation.emplace(key, flags.any_used       ? IncorporationState::Incorporated
                               : flags.any_unjudged ? IncorporationState::RetrievedUnjudged
                                                    : IncorporationState::RetrievedNotIncorporated);
  }

  // Holds the type per artifact id across all tiers. The groups below are split by tier and could
  // not notice an id that is a skill under observed and a rule under availability; this map makes
  // that pair an error.
  std::map<std::string, ArtifactType> type_of;
  std::map<std::pair<std::string, ObservationTier>, ArtifactGroup> groups;
  for (const auto& row : input.artifact_events) {
    QV_TRY_ASSIGN(std::string id, non_null_string_column(row, "artifact_id", kArtifactEvent));
    QV_TRY_ASSIGN(const std::string type_text, non_null_string_column(row, "artifact_type", kArtifactEvent));
    const auto type = parse_artifact_type(type_text);
    if (!type) {
      return Err(artifact_refusal(id, "unrecognized artifact_type `" + type_text +
                                          "` (fail-closed: the vocabulary is closed, unknown types are NOT coerced)"));
    }
    if (const auto seen = type_of.find(id); seen == type_of.end()) {
      type_of.emplace(id, *type);
    } else if (seen->second != *type) {
      return Err(artifact_refusal(id, "conflicting artifact_type `" + std::string(artifact_type_text(seen->second)) +
                                          "` vs `" + type_text + "` (fail-closed: the render never picks a winner)"));
    }
    QV_TRY_ASSIGN(const std::string tier_text, non_null_string_column(row, "observation_tier", kArtifactEvent));
    const auto tier = parse_observation_tier(tier_text);
    if (!tier) {
      return Err(artifact_refusal(id, "unrecognized observation_tier `" + tier_text +
                                          "` (fail-closed: the tiers are three distinct honest signals, never "
                                          "inferred and never defaulted)"));
    }
    // try_emplace creates the group on the first event of an id and tier and returns the existing
    // one afterwards with its agents intact. The type needs no comparison here because the
    // conflict check has already passed. Moving id is possible only now, after the last refusal
    // that quotes it.
    auto& group = groups.try_emplace({std::move(id), *tier}, ArtifactGroup{*type, {}}).first->second;
    // The agent is read after the group exists, so an artifact whose events name nobody is still
    // reported, with count 0 and the unattributed bucket.
    QV_TRY_ASSIGN(std::optional<std::string> agent, activation_agent_of(row, kArtifactEvent));
    if (agent) group.agents.insert(std::move(*agent));
  }

  ActivationRenderReport report;
  report.scope_label = std::move(scope_label);
  report.threshold = threshold;

  std::set<std::string> declared;
  report.indexes.reserve(entries.size());
  for (auto& e : entries) {
    const KeyClass c = classify_index_key(e.id, overlap, incorporation);
    // The id is copied into the set before push_back moves it out of the entry. The set later
    // decides which keys are undeclared, so a moved-from id here would list declared keys a second
    // time.
    declared.insert(e.id);
    std::string annotation = declared_sentence(c.bucket, c.count);
    annotation += incorporation_suffix(c.incorporation);
    report.indexes.push_back({std::move(e.id), std::move(e.description), std::move(e.framework_tag), c.count, c.bucket,
                              c.incorporation, std::move(annotation)});
  }
  // Entries keep the order of the input until this sort. Ids are not checked for duplicates, and
  // stability leaves entries with equal ids in their input order.
  std::stable_sort(report.indexes.begin(), report.indexes.end(),
                   [](const IndexActivationRow& a, const IndexActivationRow& b) { return a.index_key < b.index_key; });

  // Both maps are ordered, so their union is the sorted, duplicate-free key
  // list.
  std::set<std::string> undeclared;
  // With a and b declared, overlap keys b and c, and event keys b and d, the result is c and d.
  // Both maps are scanned because a key may be present in only one of them.
  for (const auto& [key, row] : overlap) {
    if (!declared.contains(key)) undeclared.insert(key);
  }
  for (const auto& [key, state] : incorporation) {
    if (!declared.contains(key)) undeclared.insert(key);
  }
  for (const auto& key : undeclared) {
    const KeyClass c = classify_index_key(key, overlap, incorporation);
    std::string annotation = undeclared_sentence(c.bucket, c.count);
    annotation += incorporation_suffix(c.incorporation);
    report.undeclared_index_activations.push_back({key, c.count, c.bucket, c.incorporation, std::move(annotation)});
  }

  report.artifacts.reserve(groups.size());
  // The map order sorts artifacts by id and then by tier. Counts are per tier, so an agent with
  // both observed and self-reported events for one artifact adds one to each row. Three agents
  // with threshold 2 give Many.
  for (auto& [key, group] : groups) {
    const std::uint64_t n = group.agents.size();
    const ActivationBucket bucket = bucket_of(overlap_bucket_for(n, threshold));
    report.artifacts.push_back(
        {key.first, group.type, key.second, n, bucket, artifact_sentence(key.second, bucket, group.type, n)});
  }

  // The two totals cover declared entries only; undeclared keys and artifacts are not part of
  // them.
  for (const auto& row : report.indexes) {
    if (row.bucket == ActivationBucket::NotActivated) ++report.indexes_not_activated;
    if (row.bucket == ActivationBucket::ActivatedUnattributed) ++report.indexes_activated_unattributed;
  }

  // The level test avoids building the strings when debug logging is off. The message carries the
  // scope label, the threshold and row counts, but no keys or agent ids.
  if (common::log::enabled(common::log::Level::Debug)) {
    common::log::debug(kTarget, "rendered activation report",
                       {{"scope_label", report.scope_label},
                        {"threshold", std::to_string(report.threshold)},
                        {"indexes", std::to_string(report.indexes.size())},
                        {"artifacts", std::to_string(report.artifacts.size())},
                        {"not_activated", std::to_string(report.indexes_not_activated)},
                        {"activated_unattributed", std::to_string(report.indexes_activated_unattributed)},
                        {"undeclared", std::to_string(report.undeclared_index_activations.size())}});
  }
  return report;
}

// Awaits the four reads one after another and stops at the first error, so no report is built from
// partial input. ex and tenant_id are passed on as copies because the later reads need them again.
boost::asio::awaitable<Result<ActivationRenderReport, ZantoriaError>> render_activation_report(
    std::shared_ptr<ZantoriaExpress> ex, std::optional<std::string> tenant_id, std::string scope_label,
    std::uint64_t threshold) {
  // aggregate_activation_overlap makes the same check, but doing it here first makes the error
  // name IndexEntry, the main subject of the report, rather than the event model.
  if (auto ok = require_store_tenant(kIndexEntry, tenant_id); !ok) co_return Err(std::move(ok).error());
  ActivationReportInput input;
  // Arguments as named locals: g++ 12 mishandles temporaries inside a co_await.
  std::string index_event_model(kIndexEvent);
  std::string index_key_column("index_key");
  auto overlap = co_await aggregate_activation_overlap(ex, tenant_id, std::move(index_event_model),
                                                       std::move(index_key_column), threshold);
  if (!overlap) co_return Err(std::move(overlap).error());
  input.index_overlap = std::move(*overlap);
  std::string entry_model(kIndexEntry);
  express::ListQuery entry_query;
  express::ReadOptions entry_scope{tenant_id};
  auto entries = co_await ex->list(std::move(entry_model), std::move(entry_query), std::move(entry_scope));
  if (!entries) co_return Err(std::move(entries).error());
  input.index_entries = std::move(*entries);
  // Lists the index events a second time: the overlap result holds only counts per key, while the
  // judgement needs the incorporated column of each row. Nothing here ties the two reads to one
  // moment, and classify_index_key copes with a key that only this one returned.
  std::string index_model(kIndexEvent);
  express::ListQuery index_query;
  express::ReadOptions index_scope{tenant_id};
  auto index_events = co_await ex->list(std::move(index_model), std::move(index_query), std::move(index_scope));
  if (!index_events) co_return Err(std::move(index_events).error());
  input.index_events = std::move(*index_events);
  std::string artifact_model(kArtifactEvent);
  express::ListQuery artifact_query;
  express::ReadOptions artifact_scope{tenant_id};
  auto artifact_events =
      co_await ex->list(std::move(artifact_model), std::move(artifact_query), std::move(artifact_scope));
  if (!artifact_events) co_return Err(std::move(artifact_events).error());
  input.artifact_events = std::move(*artifact_events);
  // The index buckets were already fixed with this threshold during the overlap step, and the
  // artifact buckets are computed in this call. Both must receive the same value, or the threshold
  // printed in the report would not describe all its rows.
  co_return build_activation_report(std::move(scope_label), threshold, input);
}

// Builds one compact object with a fixed member order and no whitespace between tokens. Text
// values go through the JSON string writer, and the numbers are unsigned counts appended as
// decimal digits.
std::string activation_report_json(const ActivationRenderReport& report) {
  std::string out = "{";
  write_key(out, "scope_label", true);
  core::json::write_string(out, report.scope_label);
  write_count(out, "threshold", report.threshold);
  write_key(out, "indexes");
  out += '[';
  for (std::size_t i = 0; i < report.indexes.size(); ++i) {
    const auto& r = report.indexes[i];
    // A comma goes before each element except the first, so an empty list stays [] and no trailing
    // comma appears.
    if (i > 0) out += ',';
    out += '{';
    write_key(out, "index_key", true);
    core::json::write_string(out, r.index_key);
    write_text(out, "description", r.description);
    write_key(out, "framework_tag");
    // The member is written even without a tag, as null, which keeps the row shape constant and
    // lets a reader tell a missing tag from an empty one.
    if (r.framework_tag) {
      core::json::write_string(out, *r.framework_tag);
    } else {
      out += "null";
    }
    write_count(out, "distinct_agent_count", r.distinct_agent_count);
    write_text(out, "bucket", activation_bucket_text(r.bucket));
    write_text(out, "incorporation", incorporation_state_text(r.incorporation));
    write_text(out, "annotation", r.annotation);
    out += '}';
  }
  out += ']';
  write_key(out, "artifacts");
  out += '[';
  for (std::size_t i = 0; i < report.artifacts.size(); ++i) {
    const auto& r = report.artifacts[i];
    if (i > 0) out += ',';
    out += '{';
    write_key(out, "artifact_id", true);
    core::json::write_string(out, r.artifact_id);
    // Type and tier are written with the words that the parsers accept, so the output uses the
    // vocabulary of the stored rows.
    write_text(out, "artifact_type", artifact_type_text(r.artifact_type));
    write_text(out, "observation_tier", observation_tier_text(r.observation_tier));
    write_count(out, "distinct_agent_count", r.distinct_agent_count);
    write_text(out, "bucket", activation_bucket_text(r.bucket));
    write_text(out, "annotation", r.annotation);
    out += '}';
  }
  out += ']';
  write_count(out, "indexes_not_activated", report.indexes_not_activated);
  write_count(out, "indexes_activated_unattributed", report.indexes_activated_unattributed);
  write_key(out, "undeclared_index_activations");
  out += '[';
  for (std::size_t i = 0; i < report.undeclared_index_activations.size(); ++i) {
    // These rows have no description or framework_tag, since both come from an index entry and
    // these keys have none.
    const auto& r = report.undeclared_index_activations[i];
    if (i > 0) out += ',';
    out += '{';
    write_key(out, "index_key", true);
    core::json::write_string(out, r.index_key);
    write_count(out, "distinct_agent_count", r.distinct_agent_count);
    write_text(out, "bucket", activation_bucket_text(r.bucket));
    write_text(out, "incorporation", incorporation_state_text(r.incorporation));
    write_text(out, "annotation", r.annotation);
    out += '}';
  }
  // Closes the last array and the outer object together.
  out += "]}";
  return out;
}

}  // namespace quorvel::zantoria::provenance
