#include "nodes/datastore/vector/vector_store.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "nodes/support/sort_orders.hpp"
#include "nodes/support/text_support.hpp"
#include "nodes/support/value_conversions.hpp"

namespace quorvel::nodes::datastore {

namespace {

using core::NodeError;
using core::Value;
using core::ValueMap;

constexpr float kLowest = std::numeric_limits<float>::lowest();

// Lists of top_k up to this size are picked by a bounded insertion instead
// of ranking every match.
constexpr std::uint64_t kSelectLimit = 64;

float fallback_score(VectorMetric metric) noexcept { return metric == VectorMetric::Euclidean ? kLowest : 0.0f; }

float sum_of_squares(std::span<const float> v) noexcept {
  float s = 0.0f;
  for (float x : v) s += x * x;
  return s;
}

float cosine_from(float d, float p, float q) noexcept {
  if (p == 0.0f || q == 0.0f) return 0.0f;
  return d / (std::sqrt(p) * std::sqrt(q));
}

struct Ranked {
  float score;
  std::uint32_t index;
};

bool ranks_before(const Ranked& a, const Ranked& b) noexcept { return a.score > b.score; }

// Scores every record of `records` (those passing `filter`) into `out`.
// Records of the query's length are scored four at a time: each record's
// sums still run in ascending index order, the four only interleave, which
// keeps the float results identical while the additions overlap.
void score_all(const std::vector<VectorRecord>& records, std::span<const float> query, VectorMetric metric,
               const std::optional<ValueMap>& filter, std::vector<Ranked>& out) {
  const std::size_t n = query.size();
  const float q = sum_of_squares(query);
  const float* b = query.data();
  std::uint32_t pending[4];
  int held = 0;
  auto flush_group = [&](int count) {
    if (count == 4 && n > 0 && metric == VectorMetric::Cosine) {
      const float* a0 = records[pending[0]].embedding.data();
      const float* a1 = records[pending[1]].embedding.data();
      const float* a2 = records[pending[2]].embedding.data();
      const float* a3 = records[pending[3]].embedding.data();
      float d0 = 0, d1 = 0, d2 = 0, d3 = 0, p0 = 0, p1 = 0, p2 = 0, p3 = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const float bi = b[i];
        d0 += a0[i] * bi;
        p0 += a0[i] * a0[i];
        d1 += a1[i] * bi;
        p1 += a1[i] * a1[i];
        d2 += a2[i] * bi;
        p2 += a2[i] * a2[i];
        d3 += a3[i] * bi;
        p3 += a3[i] * a3[i];
      }
      out.push_back({cosine_from(d0, p0, q), pending[0]});
      out.push_back({cosine_from(d1, p1, q), pending[1]});
      out.push_back({cosine_from(d2, p2, q), pending[2]});
      out.push_back({cosine_from(d3, p3, q), pending[3]});
      return;
    }
    for (int k = 0; k < count; ++k) {
      out.push_back({vector_score(records[pending[k]].embedding, query, metric), pending[k]});
    }
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    const VectorRecord& r = records[i];
    if (filter && !metadata_matches_filter(r.metadata, *filter)) continue;
    if (r.embedding.size() != n || n == 0) {
      // Keep the stored order: score the held group first.
      flush_group(held);
      held = 0;
      out.push_back({fallback_score(metric), static_cast<std::uint32_t>(i)});
      continue;
    }
    pending[held++] = static_cast<std::uint32_t>(i);
    if (held == 4) {
      flush_group(4);
      held = 0;
    }
  }
  flush_group(held);
}

// The first `k` of `ranked` in the order a stable sort by ranks_before gives,
// when no score is NaN: each item goes in after every kept item it does not
// outrank, and drops out when k items outrank or tie it.
void select_top(std::vector<Ranked>& ranked, std::size_t k) {
  std::vector<Ranked> best;
  best.reserve(k + 1);
  for (const Ranked& r : ranked) {
    if (best.size() == k && !ranks_before(r, best.back())) continue;
    std::size_t at = best.size();
    while (at > 0 && ranks_before(r, best[at - 1])) --at;
    best.insert(best.begin() + static_cast<std::ptrdiff_t>(at), r);
    if (best.size() > k) best.pop_back();
  }
  ranked = std::move(best);
}

}  // namespace

Result<VectorMetric, NodeError> parse_vector_metric(std::string_view text) {
  std::string lower = unicode_lower(text);
  if (lower == "cosine") return VectorMetric::Cosine;
  if (lower == "euclidean") return VectorMetric::Euclidean;
  if (lower == "dotproduct" || lower == "dot_product") return VectorMetric::DotProduct;
  return Err(NodeError::invalid_input("metric", "cosine, euclidean, or dot_product", std::move(lower)));
}

float vector_score(std::span<const float> a, std::span<const float> b, VectorMetric metric) noexcept {
  if (a.size() != b.size() || a.empty()) return fallback_score(metric);
  switch (metric) {
    case VectorMetric::Cosine: {
      float d = 0.0f;
      float p = 0.0f;
      float q = 0.0f;
      for (std::size_t i = 0; i < a.size(); ++i) {
        d += a[i] * b[i];
        p += a[i] * a[i];
        q += b[i] * b[i];
      }
      return cosine_from(d, p, q);
    }
    case VectorMetric::Euclidean: {
      float s = 0.0f;
      for (std::size_t i = 0; i < a.size(); ++i) {
        const float diff = a[i] - b[i];
        s += diff * diff;
      }
      return -std::sqrt(s);
    }
    case VectorMetric::DotProduct: {
      float d = 0.0f;
      for (std::size_t i = 0; i < a.size(); ++i) d += a[i] * b[i];
      return d;
    }
  }
  return 0.0f;
}

bool metadata_matches_filter(const ValueMap& metadata, const ValueMap& filter) {
  for (const auto& [k, v] : filter) {
    const Value* m = metadata.get(k.view());
    if (m == nullptr || !(*m == v)) return false;
  }
  return true;
}

Result<float, NodeError> query_vector_element(std::size_t position, const Value& element) {
  if (const std::int64_t* i = element.as_integer()) return static_cast<float>(*i);
  if (const double* d = element.as_float()) return static_cast<float>(*d);
  return Err(NodeError::invalid_input("query_vector[" + std::to_string(position) + "]", "float",
                                      value_debug_text(element)));
}

Result<VectorRecord, NodeError> parse_vector_record(const Value& element, std::optional<std::int64_t> dimension) {
  const ValueMap* object = element.as_object();
  if (object == nullptr) return Err(NodeError::invalid_input("vectors[]", "object", value_debug_text(element)));
  const Value* id = object->get("id");
  if (id == nullptr || id->as_string() == nullptr) {
    return Err(NodeError::invalid_input("vectors[].id", "string", "missing or non-string"));
  }
  const Value* embedding = object->get("embedding");
  if (embedding == nullptr || embedding->as_array() == nullptr) {
    return Err(NodeError::invalid_input("vectors[].embedding", "array of floats", "missing or non-array"));
  }
  VectorRecord record;
  record.id = id->as_string()->str();
  const core::Array& elements = *embedding->as_array();
  record.embedding.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto f = embedding_element_to_f32(i, elements[i]);
    if (!f) return Err(std::move(f).error());
    record.embedding.push_back(*f);
  }
  if (dimension && static_cast<std::uint64_t>(*dimension) != record.embedding.size()) {
    return Err(NodeError::invalid_input("vectors[].embedding", "dimension " + std::to_string(*dimension),
                                        "dimension " + std::to_string(record.embedding.size())));
  }
  if (const Value* m = object->get("metadata"); m != nullptr && m->as_object() != nullptr) {
    record.metadata = *m->as_object();
  }
  return record;
}

std::vector<std::string> InMemoryVectorStore::upsert(std::string_view collection, std::vector<VectorRecord> records) {
  std::vector<std::string> ids;
  ids.reserve(records.size());
  collections_.write(collection, [&](auto& table) {
    auto it = table.find(collection);
    if (it == table.end()) it = table.emplace(std::string(collection), Collection{}).first;
    Collection& c = it->second;
    for (VectorRecord& r : records) {
      ids.push_back(r.id);
      auto [at, added] = c.positions.try_emplace(r.id, c.records.size());
      if (added) {
        c.records.push_back(std::move(r));
      } else {
        c.records[at->second] = std::move(r);
      }
    }
    return 0;
  });
  return ids;
}

std::vector<VectorMatch> InMemoryVectorStore::query(std::string_view collection, std::span<const float> query_vector,
                                                    std::uint64_t top_k, VectorMetric metric,
                                                    const std::optional<ValueMap>& filter) const {
  return collections_.read(collection, [&](const Collection* c) {
    std::vector<VectorMatch> out;
    if (c == nullptr || top_k == 0) return out;
    const std::vector<VectorRecord>* records = &c->records;
    std::vector<Ranked> ranked;
    ranked.reserve(records->size());
    score_all(*records, query_vector, metric, filter, ranked);
    bool has_nan = false;
    for (const Ranked& r : ranked) has_nan = has_nan || std::isnan(r.score);
    if (top_k <= kSelectLimit && top_k < ranked.size() && !has_nan) {
      select_top(ranked, static_cast<std::size_t>(top_k));
    } else {
      stable_sort_by(ranked, ranks_before);
      if (top_k < ranked.size()) ranked.resize(static_cast<std::size_t>(top_k));
    }
    out.reserve(ranked.size());
    for (const Ranked& r : ranked) {
      const VectorRecord& rec = (*records)[r.index];
      out.push_back(VectorMatch{rec.id, rec.metadata, r.score});
    }
    return out;
  });
}

std::uint64_t InMemoryVectorStore::remove(std::string_view collection,
                                          const std::optional<std::vector<std::string>>& ids,
                                          const std::optional<ValueMap>& filter) {
  return collections_.write(collection, [&](auto& table) {
    auto it = table.find(collection);
    if (it == table.end()) return std::uint64_t{0};
    auto& stored = it->second.records;
    const std::size_t before = stored.size();
    std::erase_if(stored, [&](const VectorRecord& r) {
      if (ids) {
        for (const std::string& id : *ids) {
          if (id == r.id) return true;
        }
      }
      return filter.has_value() && metadata_matches_filter(r.metadata, *filter);
    });
    if (stored.size() != before) {
      // Removal shifts the records that stay: their positions are renumbered.
      auto& positions = it->second.positions;
      positions.clear();
      for (std::size_t i = 0; i < stored.size(); ++i) positions.emplace(stored[i].id, i);
    }
    return static_cast<std::uint64_t>(before - stored.size());
  });
}

}  // namespace quorvel::nodes::datastore
