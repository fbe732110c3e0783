/*
 * Turns the pass's records into JSON text and maps enumerations to and from the words that text
 * carries. The two public writers build one string from front to back: small helpers append a
 * name, a member or a list, and lambdas give the shape of a list's items. Separators are written
 * by hand, so the order of the statements is the order of the keys.
 */
#include "tools/distill/distill_records.hpp"

#include <array>
#include <cmath>

#include "core/value/json.hpp"

namespace quorvel::tools::distill {

namespace {

// Coverage kinds first, then the five levels: the texts the rows carry.
constexpr std::array<std::string_view, 8> kWords = {
    "distilled", "fallback-chunked", "boilerplate-dropped", "public", "restricted", "confidential", "secret",
    "top_secret"};
// Slots 0 to 2 hold coverage texts and 3 to 7 hold levels. A new coverage kind must go in before
// this slot and raise this number, or the level lookups shift.
constexpr std::size_t kFirstLevel = 3;

// Writes no comma; the caller separates members, so the value that follows may be an object or a
// list as well as a scalar.
void key(std::string& out, std::string_view name) {
  core::json::write_string(out, name);
  out += ':';
}

void text_member(std::string& out, std::string_view name, std::string_view value) {
  key(out, name);
  core::json::write_string(out, value);
}

void count_member(std::string& out, std::string_view name, std::uint64_t value) {
  key(out, name);
  out += std::to_string(value);
}

void write_anchor(std::string& out, const AnchorRef& a) {
  out += '{';
  text_member(out, "anchor", a.anchor);
  out += ',';
  text_member(out, "origin", origin_text(a.origin));
  out += '}';
}

// The comma goes before an item unless it is the first, so an empty vector gives [] and two items
// give [x,y]. The callback gets just the item and appends through its own capture of the same
// string.
template <class T, class Write>
void write_list(std::string& out, const std::vector<T>& items, Write&& write) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write(items[i]);
  }
  out += ']';
}

}  // namespace

// The bound is kFirstLevel, not the table size, so a value of 3 or more gives an empty view rather
// than a level's word.
std::string_view coverage_text(CoverageStatus status) noexcept {
  const auto i = static_cast<std::size_t>(status);
  return i < kFirstLevel ? kWords[i] : std::string_view{};
}

// A level with value 3 reads slot 6, "secret"; a value of 5 or more falls past the table and gives
// an empty view.
std::string_view level_text(ClassificationLevel level) noexcept {
  const auto i = kFirstLevel + static_cast<std::size_t>(level);
  return i < kWords.size() ? kWords[i] : std::string_view{};
}

// Starting at slot 3 keeps a coverage word such as "distilled" from being read as a level.
// "top_secret" matches at slot 7 and returns value 4, the inverse of level_text.
std::optional<ClassificationLevel> parse_level(std::string_view text) noexcept {
  for (std::size_t i = kFirstLevel; i < kWords.size(); ++i) {
    if (kWords[i] == text) return static_cast<ClassificationLevel>(i - kFirstLevel);
  }
  return std::nullopt;
}

std::string_view origin_text(AnchorOrigin origin) noexcept {
  return origin == AnchorOrigin::HandAuthored ? "hand-authored" : "distilled";
}

std::string distill_outcome_json(const DistillOutcome& o) {
  std::string out;
  // An estimate that saves reallocations, not a limit: 10 chunks and 5 descriptions reserve 128 +
  // 1920 + 800 = 2848 bytes.
  out.reserve(128 + o.chunks.size() * 192 + o.descriptions.size() * 160);
  out += '{';
  key(out, "artifacts");
  write_list(out, o.artifacts, [&](const ArtifactRef& a) {
    out += '{';
    text_member(out, "path", a.path);
    out += ',';
    key(out, "anchor");
    write_anchor(out, a.anchor);
    out += '}';
  });
  out += ',';
  key(out, "specs");
  write_list(out, o.specs, [&](const SpecRef& s) {
    out += '{';
    text_member(out, "path", s.path);
    out += ',';
    text_member(out, "heading", s.heading);
    out += '}';
  });
  out += ',';
  key(out, "chunks");
  write_list(out, o.chunks, [&](const DistilledChunk& c) {
    out += '{';
    text_member(out, "chunk_id", c.chunk_id);
    out += ',';
    key(out, "source_ref");
    out += '{';
    text_member(out, "source_id", c.source_ref.source_id);
    out += ',';
    text_member(out, "locator", c.source_ref.locator);
    out += ',';
    key(out, "span");
    out += '{';
    count_member(out, "start", c.source_ref.span.start);
    out += ',';
    count_member(out, "end", c.source_ref.span.end);
    // Closes span, then source_ref, and separates the chunk's next member.
    out += "}},";
    text_member(out, "coverage_status", coverage_text(c.coverage_status));
    out += ',';
    key(out, "anchors");
    write_list(out, c.anchors, [&](const AnchorRef& a) { write_anchor(out, a); });
    out += '}';
  });
  out += ',';
  key(out, "descriptions");
  write_list(out, o.descriptions, [&](const ClusterDescription& d) {
    out += '{';
    text_member(out, "cluster_id", d.cluster_id);
    out += ',';
    text_member(out, "description", d.description);
    out += ',';
    text_member(out, "coverage_status", coverage_text(d.coverage_status));
    out += ',';
    key(out, "chunk_refs");
    write_list(out, d.chunk_refs, [&](const std::string& ref) { core::json::write_string(out, ref); });
    out += '}';
  });
  out += ',';
  key(out, "anchors");
  write_list(out, o.anchors, [&](const AnchorRef& a) { write_anchor(out, a); });
  out += ',';
  key(out, "coverage");
  out += '{';
  count_member(out, "distilled_clusters", o.coverage.distilled_clusters);
  out += ',';
  count_member(out, "fallback_chunked_clusters", o.coverage.fallback_chunked_clusters);
  out += ',';
  count_member(out, "boilerplate_dropped_spans", o.coverage.boilerplate_dropped_spans);
  out += "}}";
  return out;
}

std::string retrieve_result_json(const RetrieveResult& result) {
  std::string out = "{";
  key(out, "ranked");
  write_list(out, result.ranked, [&](const RankedChunk& r) {
    out += '{';
    text_member(out, "chunk_id", r.chunk_id);
    out += ',';
    key(out, "score");
    // JSON has no token for NaN or infinity, so such a score must bypass the float writer.
    if (std::isfinite(r.score)) {
      core::json::write_float(out, r.score);
    } else {
      out += "null";
    }
    out += ',';
    key(out, "anchor");
    write_anchor(out, r.anchor);
    out += ',';
    text_member(out, "description", r.description);
    out += ',';
    text_member(out, "coverage_status", coverage_text(r.coverage_status));
    out += '}';
  });
  out += '}';
  return out;
}

}  // namespace quorvel::tools::distill
