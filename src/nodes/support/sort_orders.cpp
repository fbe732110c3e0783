/*
 * Reduces values to small sort keys and compares those, so that lists of mixed kinds have a
 * defined order. The value and field orders share key_of and ordered and differ only in which
 * value they look at. The score order stands apart: it reads a Float directly and is the one
 * stable_sort_results applies.
 */
#include "nodes/support/sort_orders.hpp"

#include <cmath>

namespace quorvel::nodes {

namespace {

using core::Value;

// The enumerators' order is the sort order between kinds, since compare_keys compares ranks with
// <.
enum class Rank { None, Boolean, Number, Text };

// The text is a view into the compared value, so a key must not outlive it.
struct SortKey {
  Rank rank = Rank::None;
  bool flag = false;
  double number = 0.0;
  std::string_view text;
};

SortKey key_of(const Value* v) noexcept {
  if (v == nullptr) return {};
  if (const bool* b = v->as_bool()) return {Rank::Boolean, *b, 0.0, {}};
  // Integers beyond 2^53 can tie after conversion: 9007199254740993 becomes 9007199254740992.
  if (const std::int64_t* i = v->as_integer()) return {Rank::Number, false, static_cast<double>(*i), {}};
  if (const double* d = v->as_float()) return {Rank::Number, false, *d, {}};
  if (const core::SharedText* s = v->as_string()) return {Rank::Text, false, 0.0, s->view()};
  return {};
}

// -1, 0 or 1, or 2 when a NaN leaves the keys without order.
int compare_keys(const SortKey& a, const SortKey& b) noexcept {
  if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
  switch (a.rank) {
    case Rank::None:
      return 0;
    case Rank::Boolean:
      return a.flag == b.flag ? 0 : (a.flag ? 1 : -1);
    case Rank::Number:
      // Reached only when both keys are numbers; a NaN against a text is still ordered by rank.
      if (std::isnan(a.number) || std::isnan(b.number)) return 2;
      return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
    case Rank::Text: {
      const int c = a.text.compare(b.text);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
  }
  return 0;
}

bool ordered(const SortKey& a, const SortKey& b, bool ascending) noexcept {
  const int c = compare_keys(a, b);
  // Without this test the 2 would pass as c > 0, and a descending sort would put NaN before every
  // number.
  if (c == 2) return false;
  return ascending ? c < 0 : c > 0;
}

const Value* field_of(const Value& item, std::string_view field) noexcept {
  const core::ValueMap* m = item.as_object();
  return m == nullptr ? nullptr : m->get(field);
}

}  // namespace

double result_score(const Value& item) noexcept {
  const core::ValueMap* m = item.as_object();
  if (m == nullptr) return 0.0;
  const Value* score = m->get("score");
  if (score == nullptr) return 0.0;
  const double* d = score->as_float();
  return d == nullptr ? 0.0 : *d;
}

bool sort_by_score(const Value& a, const Value& b) noexcept { return result_score(a) > result_score(b); }

bool value_sort_order(bool ascending, const Value& a, const Value& b) noexcept {
  return ordered(key_of(&a), key_of(&b), ascending);
}

bool field_sort_order(std::string_view field, bool ascending, const Value& a, const Value& b) noexcept {
  return ordered(key_of(field_of(a, field)), key_of(field_of(b, field)), ascending);
}

void stable_sort_results(std::vector<Value>& items, std::vector<Value>& scratch) {
  stable_sort_by(items, sort_by_score, scratch);
}

}  // namespace quorvel::nodes
