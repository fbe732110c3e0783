/*
 * Gives the three kinds of mirror record their ids and condenses lists of them into a competency
 * map with a Markdown form. Each create function passes a record with an empty id through one
 * shared helper, which hashes it and adds the prefix. The map is computed in one go from the
 * loaded lists, and rendering reads only the map, so its counts, total and rate must come from the
 * same records.
 */
#include "zavov_odade/mirror.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "zavov_odade/canonical.hpp"

namespace quorvel::zavov_odade {
namespace {

template <class R>
std::string hash_of(const R& record) {
  return canonical::content_hash_of_text(ovex::records::to_canonical_text(record));
}

template <class R>
R with_id(R record, std::string_view prefix) {
  // The right side is evaluated first, so the hash sees the id as passed in; callers must leave it
  // empty.
  record.id = std::string(prefix) + hash_of(record).substr(0, 12);
  return record;
}

// part / whole as a percentage with one decimal, from the exact quotient:
// the nearest tenth, an exact tie to the even digit.
std::string percent_text(std::uint64_t part, std::uint64_t whole) {
  // Works in tenths of a percent. 1 of 3 gives 1000 / 3 = 333 rest 1, so "33.3%"; 1 of 16 gives 62
  // rest 8, a tie that stays at the even 62, "6.2%"; 3 of 16 gives 187 rest 8, a tie that goes up
  // to 188, "18.8%". A whole of 0 gives "0.0%".
  std::uint64_t tenths = 0;
  if (whole != 0) {
    // The product is widened because part * 1000 can exceed 64 bits.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(part) * 1000;
    auto q = static_cast<std::uint64_t>(scaled / whole);
    const unsigned __int128 twice_rest = (scaled % whole) * 2;
    if (twice_rest > whole || (twice_rest == whole && q % 2 == 1)) ++q;
    tenths = q;
  }
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

}  // namespace

std::string_view display_name(CompetencyCategory category) noexcept {
  // Indexed by the enumerator's value, so the order here must match the enum's.
  static constexpr std::array<std::string_view, 6> kNames = {"EthicalJudgment",   "RelationshipCapital",
                                                             "ContextualWisdom",  "CreativeSynthesis",
                                                             "EmotionalIntelligence", "CulturalNavigation"};
  return kNames[static_cast<std::size_t>(category)];
}

ExecutionRecord ExecutionRecord::create(std::string action, std::string outcome, CompetencyCategory category,
                                        std::optional<std::string> notes, UtcDateTime created_at) {
  // The leading {} is the empty id that with_id needs; the other values go by position, in the
  // struct's member order.
  return with_id(ExecutionRecord{{}, std::move(action), std::move(outcome), category, std::move(notes), created_at},
                 "exec-");
}
std::string ExecutionRecord::content_hash() const { return hash_of(*this); }

EscalationRecord EscalationRecord::create(std::string reason, std::optional<std::string> resolution,
                                          std::string escalated_to, UtcDateTime created_at) {
  return with_id(EscalationRecord{{}, std::move(reason), std::move(resolution), std::move(escalated_to), created_at},
                 "esc-");
}
std::string EscalationRecord::content_hash() const { return hash_of(*this); }

InterventionRecord InterventionRecord::create(std::string action_taken, std::string context,
                                              std::optional<std::string> outcome, CompetencyCategory category,
                                              UtcDateTime created_at) {
  return with_id(InterventionRecord{{}, std::move(action_taken), std::move(context), std::move(outcome), category,
                                    created_at},
                 "int-");
}
std::string InterventionRecord::content_hash() const { return hash_of(*this); }

CompetencyMap CompetencyMap::from_records(const MirrorRecords& records) {
  CompetencyMap map;
  for (const auto& e : records.executions) ++map.counts[e.competency_category];
  for (const auto& i : records.interventions) ++map.counts[i.competency_category];
  map.total = records.executions.size() + records.escalations.size() + records.interventions.size();
  map.autonomy_rate = map.total == 0 ? 0.0 : static_cast<double>(records.executions.size()) / static_cast<double>(map.total);
  std::uint64_t best = 0;
  std::size_t at_best = 0;
  // One pass finds the highest count and how many categories share it: counts 2, 3, 3 end with
  // best 3 and at_best 2. A new maximum starts at_best again at 1.
  for (const auto& [category, count] : map.counts) {
    if (count > best) {
      best = count;
      at_best = 1;
      map.dominant = category;
    } else if (count == best) {
      ++at_best;
    }
  }
  // An empty map leaves at_best at 0, so it ends without a dominant category just as a tie does.
  if (at_best != 1) map.dominant.reset();
  return map;
}

std::string CompetencyMap::to_markdown() const {
  std::string out = "### Competency Distribution\n\n";
  if (total == 0) return out + "No records to analyze.\n";
  out += "| Category | Count | Percentage |\n|----------|------:|----------:|\n";
  std::vector<std::pair<std::string_view, std::uint64_t>> rows;
  for (const auto& [category, count] : counts) rows.emplace_back(display_name(category), count);
  // The map runs in enum order; sorting the pairs puts the rows in byte order of the display
  // names.
  std::sort(rows.begin(), rows.end());
  for (const auto& [name, count] : rows) {
    out += "| ";
    out += name;
    // The total includes escalations, which have no row, so the column can add up to less than
    // 100%: one execution and one escalation show a single row of 50.0%.
    out += " | " + std::to_string(count) + " | " + percent_text(count, total) + " |\n";
  }
  out += "\n**Dominant category**: ";
  out += dominant ? std::string(display_name(*dominant)) : std::string("none (tied or empty)");
  char rate[64];
  std::snprintf(rate, sizeof rate, "%.1f", autonomy_rate * 100.0);
  out += "\n\n**AI autonomy rate**: ";
  out += rate;
  out += "%\n";
  return out;
}

}  // namespace quorvel::zavov_odade
