/*
 * Stores documents by collection and runs filters, updates and aggregation pipelines over them. A
 * filter is first compiled into a DocumentFilter, whose conditions keep the filter's key order,
 * and is then matched against each document in one merged walk. Inserts and updates pass their
 * keys through the store's KeyTexts, and compile looks its fields up there, so equal keys usually
 * share one text and match by address. Single operations compile before they take the collection's
 * lock; aggregate copies the collection and runs its stages on the copy, each stage working on
 * what the one before it left.
 */
#include "nodes/datastore/document/document_store.hpp"

#include <re2/re2.h>

#include <cmath>
#include <map>
#include <utility>

#include "common/uuid.hpp"
#include "nodes/support/sort_orders.hpp"

namespace quorvel::nodes::datastore {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;

enum class Op { Eq, Ne, Gt, Gte, Lt, Lte, In, Regex, Unknown };

Op op_of(std::string_view key) {
  if (key == "$eq") return Op::Eq;
  if (key == "$ne") return Op::Ne;
  if (key == "$gt") return Op::Gt;
  if (key == "$gte") return Op::Gte;
  if (key == "$lt") return Op::Lt;
  if (key == "$lte") return Op::Lte;
  if (key == "$in") return Op::In;
  if (key == "$regex") return Op::Regex;
  return Op::Unknown;
}

// -1, 0 or 1 for two numbers (as doubles) or two Strings (bytewise); none
// for any other pairing or a NaN.
std::optional<int> order(const Value& a, const Value& b) {
  // Integers beyond 2^53 lose precision here: 9007199254740993 and 9007199254740992 become the
  // same double and order as equal, though same_value still tells them apart.
  auto number = [](const Value& v) -> std::optional<double> {
    if (const std::int64_t* i = v.as_integer()) return static_cast<double>(*i);
    if (const double* d = v.as_float()) return *d;
    return std::nullopt;
  };
  const auto x = number(a);
  const auto y = number(b);
  if (x && y) {
    if (std::isnan(*x) || std::isnan(*y)) return std::nullopt;
    return *x < *y ? -1 : (*x > *y ? 1 : 0);
  }
  const core::SharedText* s = a.as_string();
  const core::SharedText* t = b.as_string();
  if (s != nullptr && t != nullptr) {
    const int c = s->view().compare(t->view());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return std::nullopt;
}

// Structural equality (same variant, equal contents; NaN unequal) with the
// scalar variants compared directly, as a filter compares mostly scalars.
bool same_value(const Value& a, const Value& b) {
  // Once the kinds agree, the accessor that succeeds on a also succeeds on b, so b's pointer can
  // be dereferenced unchecked below.
  if (a.kind() != b.kind()) return false;
  if (const core::SharedText* s = a.as_string()) return s->view() == b.as_string()->view();
  if (const std::int64_t* i = a.as_integer()) return *i == *b.as_integer();
  if (const double* d = a.as_float()) return *d == *b.as_float();
  return a == b;
}

// One key with a leading "$" is enough; the other keys are then read as operators too. An empty
// Object is a literal, so it matches only a field that holds an empty Object.
bool is_operator_object(const Value& condition) {
  const ValueMap* m = condition.as_object();
  if (m == nullptr || m->empty()) return false;
  for (const auto& [k, v] : *m) {
    if (!k.view().empty() && k.view().front() == '$') return true;
  }
  return false;
}

// Calls on_match(document) for each document of `docs` that `f` matches, in
// order, until on_match gives false.
template <class OnMatch>
void scan(const std::vector<ValueMap>& docs, const DocumentFilter& f, OnMatch&& on_match) {
  for (const ValueMap& d : docs) {
    if (f.matches(d) && !on_match(d)) return;
  }
}

}  // namespace

// One filter entry: either a literal to equal or a list of operators that must all hold. The flag
// decides which of the two members is in use. For example, {"$gte": 3, "$lt": 5} holds for 3 and 4
// but not for 5.
struct DocumentFilter::Condition {
  struct Operator {
    Op op;
    Value operand;
    std::shared_ptr<const re2::RE2> pattern;  // $regex with a String operand that compiled
  };
  core::SharedText field;
  bool is_operators = false;
  Value literal;
  std::vector<Operator> operators;

  bool holds(const Value* value) const {
    // A null pointer means the document lacks the field. A literal never matches that, not even a
    // Null literal.
    if (!is_operators) return value != nullptr && same_value(*value, literal);
    for (const Operator& o : operators) {
      if (!operator_holds(o, value)) return false;
    }
    return true;
  }

  static bool operator_holds(const Operator& o, const Value* value) {
    // Handled before the null check because a missing field counts as not equal; every other
    // operator fails on one.
    if (o.op == Op::Ne) return value == nullptr || !same_value(*value, o.operand);
    if (value == nullptr) return false;
    switch (o.op) {
      case Op::Eq: return same_value(*value, o.operand);
      // An empty result means the two values do not order, and that fails all four comparisons, so
      // a String is neither above nor below a number.
      case Op::Gt: { auto c = order(*value, o.operand); return c && *c > 0; }
      case Op::Gte: { auto c = order(*value, o.operand); return c && *c >= 0; }
      case Op::Lt: { auto c = order(*value, o.operand); return c && *c < 0; }
      case Op::Lte: { auto c = order(*value, o.operand); return c && *c <= 0; }
      case Op::In: {
        const Array* list = o.operand.as_array();
        if (list == nullptr) return false;
        for (const Value& item : *list) {
          if (same_value(item, *value)) return true;
        }
        return false;
      }
      case Op::Regex: {
        const core::SharedText* text = value->as_string();
        if (text == nullptr) return false;
        // The match is unanchored: "bc" matches "abcd". The pattern can be dereferenced because
        // compile rejects a $regex whose operand is no String or does not compile.
        return re2::RE2::PartialMatch(re2::StringPiece(text->data(), text->size()), *o.pattern);
      }
      // An unknown operator fails its condition, and with it the whole filter, for each document;
      // it is not reported as an error.
      default: return false;
    }
  }
};

// Turns each entry into one Condition and stops at the first bad $regex. The keys argument is
// optional: without it the fields keep their own texts and matches falls back to comparing bytes.
Result<DocumentFilter, FilterError> DocumentFilter::compile(const ValueMap& filter, const KeyTexts* keys) {
  DocumentFilter f;
  f.conditions_.reserve(filter.size());
  for (const auto& [key, condition] : filter) {
    Condition c;
    c.field = keys != nullptr ? keys->find(key) : key;
    if (is_operator_object(condition)) {
      c.is_operators = true;
      for (const auto& [op_key, operand] : *condition.as_object()) {
        Condition::Operator o{op_of(op_key.view()), operand, nullptr};
        if (o.op == Op::Regex) {
          const core::SharedText* p = operand.as_string();
          if (p == nullptr) {
            return Err(FilterError{"$regex of field '" + key.str() + "' is not a String pattern"});
          }
          re2::RE2::Options options;
          // The error goes back to the caller in the FilterError, so RE2 need not log it as well.
          options.set_log_errors(false);
          auto re = std::make_shared<re2::RE2>(re2::StringPiece(p->data(), p->size()), options);
          if (!re->ok()) {
            return Err(FilterError{"$regex of field '" + key.str() + "' does not compile: " + re->error()});
          }
          o.pattern = std::move(re);
        }
        c.operators.push_back(std::move(o));
      }
    } else {
      c.literal = condition;
    }
    // Appended in the filter's ascending key order, which the merged walk in matches depends on.
    f.conditions_.push_back(std::move(c));
  }
  return f;
}

DocumentFilter::DocumentFilter() = default;
DocumentFilter::~DocumentFilter() = default;
DocumentFilter::DocumentFilter(DocumentFilter&&) noexcept = default;
DocumentFilter& DocumentFilter::operator=(DocumentFilter&&) noexcept = default;

bool DocumentFilter::matches(const ValueMap& document) const {
  // Conditions and document entries are both in ascending key order: one
  // merged walk finds every field, and a key that shares its text with the
  // condition's is equal without comparing bytes.
  const ValueMap::Entry* at = document.begin();
  const ValueMap::Entry* const end = document.end();
  for (const Condition& c : conditions_) {
    const std::string_view field = c.field.view();
    const Value* value = nullptr;
    // The position carries over from one condition to the next and is never reset. For a document
    // {a, b, d} and conditions on a and c, the first takes a; the second skips b, stops at d
    // without consuming it and sees no value, so a later condition on d still finds it.
    for (; at != end; ++at) {
      const std::string_view key = at->first.view();
      if (key.data() == field.data()) {
        value = &(at++)->second;
        break;
      }
      const int cmp = key.compare(field);
      if (cmp == 0) value = &(at++)->second;
      if (cmp >= 0) break;
    }
    if (!c.holds(value)) return false;
  }
  return true;
}

core::SharedText KeyTexts::intern(const core::SharedText& key) {
  std::lock_guard lock(mutex_);
  // Inserting a text that is already present changes nothing and gives the stored one, so the
  // first copy seen stays the shared one.
  return *texts_.insert(key).first;
}

core::SharedText KeyTexts::find(const core::SharedText& key) const {
  std::lock_guard lock(mutex_);
  auto it = texts_.find(key);
  // Never adds the key, so filters on fields that no document uses do not grow the set.
  return it != texts_.end() ? *it : key;
}

ValueMap KeyTexts::intern_keys(const ValueMap& map) {
  std::vector<ValueMap::Entry> entries;
  entries.reserve(map.size());
  {
    // One lock covers all keys of the map, and the scope ends it before the new map is built.
    std::lock_guard lock(mutex_);
    for (const auto& [k, v] : map) entries.emplace_back(*texts_.insert(k).first, v);
  }
  return ValueMap::from_entries(std::move(entries));
}

Result<bool, FilterError> matches_filter(const ValueMap& document, const ValueMap& filter) {
  auto f = DocumentFilter::compile(filter);
  if (!f) return Err(std::move(f).error());
  return f->matches(document);
}

Value InMemoryDocumentStore::insert(std::string_view collection, const ValueMap& document) {
  ValueMap copy = document;
  const std::string id = common::uuid_v4();
  // Set on the copy, so the caller's document keeps its own "_id" or lack of one.
  copy.insert("_id", Value(std::string_view(id)));
  // Done before the write below so that the shard lock is not held while keys are interned.
  copy = keys_.intern_keys(copy);
  collections_.write(collection, [&](auto& table) {
    auto it = table.find(collection);
    if (it == table.end()) it = table.emplace(std::string(collection), std::vector<ValueMap>{}).first;
    it->second.push_back(std::move(copy));
    return 0;
  });
  return Value(std::string_view(id));
}

Result<std::vector<ValueMap>, FilterError> InMemoryDocumentStore::find(std::string_view collection,
                                                                       const ValueMap& filter) const {
  // Compiled before the collection is looked up, so a bad pattern is an error even when the
  // collection does not exist.
  auto compiled = DocumentFilter::compile(filter, &keys_);
  if (!compiled) return Err(std::move(compiled).error());
  const DocumentFilter& f = *compiled;
  return collections_.read(collection, [&](const std::vector<ValueMap>* docs) {
    std::vector<ValueMap> out;
    if (docs == nullptr) return out;
    scan(*docs, f, [&](const ValueMap& d) {
      // Matches are copied while the read lock is held, so the result does not refer to stored
      // documents that a later write may change.
      out.push_back(d);
      return true;
    });
    return out;
  });
}

Result<std::optional<ValueMap>, FilterError> InMemoryDocumentStore::find_one(std::string_view collection,
                                                                             const ValueMap& filter) const {
  auto compiled = DocumentFilter::compile(filter, &keys_);
  if (!compiled) return Err(std::move(compiled).error());
  const DocumentFilter& f = *compiled;
  return collections_.read(collection, [&](const std::vector<ValueMap>* docs) -> std::optional<ValueMap> {
    if (docs == nullptr) return std::nullopt;
    for (const ValueMap& d : *docs) {
      // Returning here ends the scan at the first match in insertion order.
      if (f.matches(d)) return d;
    }
    return std::nullopt;
  });
}

Result<std::uint64_t, FilterError> InMemoryDocumentStore::count(std::string_view collection,
                                                                const ValueMap& filter) const {
  auto compiled = DocumentFilter::compile(filter, &keys_);
  if (!compiled) return Err(std::move(compiled).error());
  const DocumentFilter& f = *compiled;
  return collections_.read(collection, [&](const std::vector<ValueMap>* docs) {
    std::uint64_t n = 0;
    if (docs == nullptr) return n;
    scan(*docs, f, [&](const ValueMap&) {
      ++n;
      return true;
    });
    return n;
  });
}

Result<std::uint64_t, FilterError> InMemoryDocumentStore::update(std::string_view collection, const ValueMap& filter,
                                                                 const ValueMap& update) {
  auto compiled = DocumentFilter::compile(filter, &keys_);
  if (!compiled) return Err(std::move(compiled).error());
  const DocumentFilter& f = *compiled;
  // Interned once for all matching documents and before the write lock is taken. The texts stay in
  // the set even if nothing matches.
  const ValueMap written = keys_.intern_keys(update);
  return collections_.write(collection, [&](auto& table) {
    std::uint64_t n = 0;
    auto it = table.find(collection);
    if (it == table.end()) return n;
    for (ValueMap& d : it->second) {
      // Each document is tested before its own fields are written, and visited once, so an update
      // that changes a filtered field does not affect whether that document counts.
      if (!f.matches(d)) continue;
      // Counts matches, not changes: a document that already held the same values is included.
      ++n;
      for (const auto& [k, v] : written) d.insert(k, v);
    }
    return n;
  });
}

Result<std::uint64_t, FilterError> InMemoryDocumentStore::remove(std::string_view collection, const ValueMap& filter) {
  auto compiled = DocumentFilter::compile(filter, &keys_);
  if (!compiled) return Err(std::move(compiled).error());
  const DocumentFilter& f = *compiled;
  return collections_.write(collection, [&](auto& table) {
    auto it = table.find(collection);
    if (it == table.end()) return std::uint64_t{0};
    auto& docs = it->second;
    const std::size_t before = docs.size();
    std::erase_if(docs, [&](const ValueMap& d) { return f.matches(d); });
    return static_cast<std::uint64_t>(before - docs.size());
  });
}

namespace {

// Counts documents per String value of one field and replaces them with {"_id", "count"}
// documents. For "city" values "Rome", "Oslo", "Rome" and the Integer 5, the result is Oslo 1,
// Rome 2, null 1, in that order.
void group_stage(std::vector<ValueMap>& docs, const ValueMap& spec) {
  std::string field = "_id";
  if (const Value* id = spec.get("_id")) {
    if (const core::SharedText* s = id->as_string()) {
      std::string_view name = s->view();
      // Drops one leading "$", so "$city" and "city" name the same field. When the specification
      // has no String "_id", the documents' own "_id" is the field.
      if (!name.empty() && name.front() == '$') name.remove_prefix(1);
      field = std::string(name);
    }
  }
  std::map<std::string, std::int64_t> groups;  // ascending byte order of the key
  for (const ValueMap& d : docs) {
    const Value* v = d.get(field);
    const core::SharedText* s = v == nullptr ? nullptr : v->as_string();
    // A missing field and a value that is not a String share the group "null", together with the
    // String "null".
    ++groups[s != nullptr ? s->str() : std::string("null")];
  }
  std::vector<ValueMap> out;
  out.reserve(groups.size());
  for (const auto& [key, n] : groups) {
    ValueMap g;
    g.insert("_id", Value(std::string_view(key)));
    g.insert("count", Value(n));
    out.push_back(std::move(g));
  }
  docs = std::move(out);
}

void sort_stage(std::vector<ValueMap>& docs, const ValueMap& spec) {
  // Reads the first entry unchecked, so the specification must not be empty; aggregate checks that
  // before the call.
  const auto& [key, direction] = *spec.begin();
  const std::int64_t* d = direction.as_integer();
  // A Float -1.0 or a String direction sorts ascending, as only an Integer is looked at.
  const bool descending = d != nullptr && *d < 0;
  const std::string_view field = key.view();
  // Documents without the field or with values that do not order count as
  // equal to everything; the merge sort keeps them in place relative to each
  // other and never needs a consistent order.
  stable_sort_by(docs, [&](const ValueMap& a, const ValueMap& b) {
    const Value* x = a.get(field);
    const Value* y = b.get(field);
    if (x == nullptr || y == nullptr) return false;
    auto c = order(*x, *y);
    if (!c) return false;
    // Descending turns the comparison round instead of reversing the result, so ties keep their
    // earlier order in both directions.
    return descending ? *c > 0 : *c < 0;
  });
}

}  // namespace

Result<Value, FilterError> InMemoryDocumentStore::aggregate(std::string_view collection,
                                                            const std::vector<ValueMap>& pipeline) const {
  // A collection that does not exist gives an empty list, not an error, and the stages still run:
  // a $count then gives one document with 0.
  std::vector<ValueMap> docs = collections_.read(collection, [](const std::vector<ValueMap>* d) {
    return d == nullptr ? std::vector<ValueMap>{} : *d;
  });
  for (const ValueMap& stage : pipeline) {
    if (stage.empty()) continue;
    // Each branch needs both its key and an operand of the right kind. A stage such as {"$limit":
    // "5"} matches no branch and leaves the documents as they are.
    if (const Value* m = stage.get("$match"); m != nullptr && m->as_object() != nullptr) {
      // Compiled when the stage is reached; a bad pattern here discards the work of the earlier
      // stages and fails the whole pipeline.
      auto f = DocumentFilter::compile(*m->as_object(), &keys_);
      if (!f) return Err(std::move(f).error());
      std::erase_if(docs, [&](const ValueMap& d) { return !f->matches(d); });
    } else if (const Value* g = stage.get("$group"); g != nullptr && g->as_object() != nullptr) {
      group_stage(docs, *g->as_object());
    } else if (const Value* s = stage.get("$sort"); s != nullptr && s->as_object() != nullptr) {
      if (!s->as_object()->empty()) sort_stage(docs, *s->as_object());
    } else if (const Value* l = stage.get("$limit"); l != nullptr && l->as_integer() != nullptr) {
      const std::int64_t n = *l->as_integer();
      // Zero and negative limits give no documents. Handling them first also keeps a negative
      // number from turning into a huge unsigned one in the comparison below.
      if (n <= 0) {
        docs.clear();
      } else if (static_cast<std::uint64_t>(n) < docs.size()) {
        docs.resize(static_cast<std::size_t>(n));
      }
    } else if (const Value* c = stage.get("$count"); c != nullptr && c->as_string() != nullptr) {
      ValueMap counted;
      // The operand names the field that holds the total. Later stages see only this one document,
      // so a $count after a $count gives 1.
      counted.insert(*c->as_string(), Value(static_cast<std::int64_t>(docs.size())));
      docs.clear();
      docs.push_back(std::move(counted));
    }
  }
  std::vector<Value> out;
  out.reserve(docs.size());
  // The documents are this call's own copy, so they can be moved into the result.
  for (ValueMap& d : docs) out.emplace_back(std::move(d));
  return Value(Array(std::move(out)));
}

}  // namespace quorvel::nodes::datastore
