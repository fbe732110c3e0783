/*
 * Turns a filter expression given as a Value tree into a flat FilterExpr and tests items against
 * it, both with explicit stacks. parse_expression() gives each node an index and links parents to
 * children through slots in expr.children, which evaluate() follows from node 0. evaluate()
 * settles the and, or and not nodes itself and leaves field tests to condition(). The expression
 * is only read while evaluating; what changes sits in the caller's EvalScratch, so threads that
 * evaluate at the same time each need their own.
 */
#include "nodes/filter/filter_expression.hpp"

#include <variant>

#include <re2/re2.h>

#include "common/regex/pattern_cache.hpp"

namespace quorvel::nodes::filter {

using core::NodeError;
using core::Value;
using core::ValueMap;

namespace {

NodeError too_deep() {
  return NodeError::invalid_input("expression",
                                  "filter expression nested at most " + std::to_string(kMaxFilterDepth) + " levels",
                                  "deeper nesting");
}

// Gives at least one segment, and empty ones are kept: "a..b" gives "a", "" and "b". A key that
// itself contains a dot cannot be reached.
std::vector<std::string> split_path(std::string_view field) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = field.find('.', start);
    out.emplace_back(field.substr(start, dot == std::string_view::npos ? field.npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// One pending parse: the value, where its node index goes, and its depth.
struct Pending {
  const Value* value;
  std::uint32_t slot;  // index into children, or UINT32_MAX for the root
  std::size_t depth;
};

}  // namespace

Result<FilterExpr, NodeError> parse_expression(const Value& root) {
  FilterExpr expr;
  std::vector<Pending> stack{{&root, UINT32_MAX, 1}};
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    // The root counts as depth 1, so 128 levels pass and the 129th is refused before its value is
    // looked at.
    if (p.depth > kMaxFilterDepth) return Err(too_deep());
    const ValueMap* obj = p.value->as_object();
    if (obj == nullptr) {
      return Err(NodeError::invalid_input("expression", "object with filter expression",
                                          std::string(p.value->type_word())));
    }
    const auto index = static_cast<std::uint32_t>(expr.nodes.size());
    // A child's index is known only now, when it comes off the stack, so its parent left a slot
    // for it. For an "and" of A and B, the root is node 0 with slots 0 and 1, A becomes node 1 and
    // B node 2, and children ends as 1, 2.
    if (p.slot != UINT32_MAX) expr.children[p.slot] = index;
    FilterExpr::Node node;
    const Value* list = nullptr;
    // The first of "and", "or" and "not" that is present decides the kind, and other keys beside
    // it are ignored. A key that holds Null is still present and leads to an error, not to the
    // next key.
    if (const Value* v = obj->get("and")) {
      if (v->as_array() == nullptr) {
        return Err(NodeError::invalid_input("expression.and", "array of filter expressions",
                                            std::string(v->type_word())));
      }
      node.kind = FilterExpr::Kind::And;
      list = v;
    } else if (const Value* v = obj->get("or")) {
      if (v->as_array() == nullptr) {
        return Err(NodeError::invalid_input("expression.or", "array of filter expressions",
                                            std::string(v->type_word())));
      }
      node.kind = FilterExpr::Kind::Or;
      list = v;
    } else if (const Value* v = obj->get("not")) {
      node.kind = FilterExpr::Kind::Not;
      node.first = static_cast<std::uint32_t>(expr.children.size());
      node.count = 1;
      expr.children.push_back(0);
      stack.push_back({v, node.first, p.depth + 1});
    } else {
      const Value* field = obj->get("field");
      if (field == nullptr || field->as_string() == nullptr) {
        return Err(NodeError::invalid_input("expression.field", "string field name",
                                            field == nullptr ? std::string("missing")
                                                             : std::string(field->type_word())));
      }
      const Value* op = obj->get("op");
      if (op == nullptr || op->as_string() == nullptr) return Err(filter_op_type_error(*obj));
      auto parsed_op = parse_filter_op(op->as_string()->view());
      if (!parsed_op) return Err(std::move(parsed_op).error());
      const Value* value = obj->get("value");
      // Only a missing key fails: a value of Null is kept as something to compare with.
      if (value == nullptr) return Err(filter_value_missing_error());
      node.kind = FilterExpr::Kind::Condition;
      node.op = *parsed_op;
      node.field = field->as_string()->str();
      node.path = split_path(node.field);
      node.value = *value;
    }
    if (list != nullptr) {
      const core::Array& items = *list->as_array();
      node.first = static_cast<std::uint32_t>(expr.children.size());
      node.count = static_cast<std::uint32_t>(items.size());
      expr.children.resize(expr.children.size() + items.size());
      // Reversed onto the stack, so elements are read in order.
      for (std::size_t i = items.size(); i-- > 0;) {
        stack.push_back({&items[i], node.first + static_cast<std::uint32_t>(i), p.depth + 1});
      }
    }
    expr.nodes.push_back(std::move(node));
  }
  return expr;
}

// Only the outer pair is matched across Integer and Float: 2 equals 2.0, while items inside Arrays
// or Objects are left to Value's own ==.
bool numeric_equal(const Value& a, const Value& b) noexcept {
  if (const auto* i = a.as_integer()) {
    if (const auto* f = b.as_float()) return static_cast<double>(*i) == *f;
  } else if (const auto* f = a.as_float()) {
    if (const auto* j = b.as_integer()) return *f == static_cast<double>(*j);
  }
  return a == b;
}

namespace {

// The process-wide pattern cache; never destroyed: used until exit.
common::regex::PatternCache& regex_cache() {
  static auto* cache = new common::regex::PatternCache({.capacity = kRegexCacheSize});
  return *cache;
}

bool as_number(const Value& v, double& out) noexcept {
  if (const auto* i = v.as_integer()) {
    out = static_cast<double>(*i);
    return true;
  }
  if (const auto* f = v.as_float()) {
    out = *f;
    return true;
  }
  return false;
}

Result<bool, NodeError> condition(const FilterExpr::Node& n, std::uint32_t index, const Value& item,
                                  EvalScratch& scratch) {
  const Value* current = &item;
  for (const auto& segment : n.path) {
    const ValueMap* obj = current->as_object();
    if (obj == nullptr) return false;
    current = obj->get(segment);
    // A missing field fails every operator, NotEquals included, and a regex condition then reports
    // no pattern error.
    if (current == nullptr) return false;
  }
  const Value& actual = *current;
  const Value& expected = n.value;
  switch (n.op) {
    case FilterOp::Equals: return numeric_equal(actual, expected);
    case FilterOp::NotEquals: return !numeric_equal(actual, expected);
    case FilterOp::Contains: {
      if (const auto* arr = actual.as_array()) {
        for (const Value& e : *arr) {
          if (numeric_equal(e, expected)) return true;
        }
        return false;
      }
      const auto* s = actual.as_string();
      const auto* t = expected.as_string();
      return s != nullptr && t != nullptr && s->view().find(t->view()) != std::string_view::npos;
    }
    case FilterOp::Gt:
    case FilterOp::Gte:
    case FilterOp::Lt:
    case FilterOp::Lte: {
      double a = 0;
      double b = 0;
      if (!as_number(actual, a) || !as_number(expected, b)) return false;
      switch (n.op) {
        case FilterOp::Gt: return a > b;
        case FilterOp::Gte: return a >= b;
        case FilterOp::Lt: return a < b;
        default: return a <= b;
      }
    }
    case FilterOp::Regex: {
      const auto* text = actual.as_string();
      if (text == nullptr) return false;
      const auto* pattern = expected.as_string();
      if (pattern == nullptr) {
        return Err(NodeError::invalid_input("expression.value", "string regex pattern",
                                            std::string(expected.type_word())));
      }
      // The memo is keyed by node index alone, so a scratch belongs to one expression: with
      // another, a node could be matched against the earlier expression's pattern.
      if (scratch.patterns.size() <= index) scratch.patterns.resize(index + 1);
      auto& compiled = scratch.patterns[index];
      if (!compiled) {
        auto entry = regex_cache().get(pattern->str());
        if (auto* error = std::get_if<std::string>(&entry)) {
          return Err(NodeError::invalid_input("expression.value", "valid regex pattern", "invalid regex: " + *error));
        }
        // The shared handle keeps the pattern alive for this scratch even if the cache drops its
        // entry.
        compiled = std::get<0>(std::move(entry));
      }
      // Searches anywhere in the text; a pattern that has to cover all of it needs its own
      // anchors.
      return re2::RE2::PartialMatch(re2::StringPiece(text->data(), text->size()), *compiled);
    }
    case FilterOp::InList: {
      const auto* list = expected.as_array();
      if (list == nullptr) return false;
      for (const Value& e : *list) {
        if (numeric_equal(e, actual)) return true;
      }
      return false;
    }
  }
  return false;
}

}  // namespace

Result<bool, NodeError> evaluate(const FilterExpr& expr, const Value& item, EvalScratch& scratch) {
  // A default-built FilterExpr has no nodes and lets every item through; a successful parse gives
  // at least one.
  if (expr.nodes.empty()) return true;
  // Frames are node index and next child, packed two words a frame.
  auto& stack = scratch.stack;
  // An evaluation that failed leaves its frames behind, so the stack is emptied before the root's
  // frame goes on.
  stack.clear();
  stack.push_back(0);
  stack.push_back(0);
  bool result = false;
  bool have_child = false;
  for (;;) {
    const std::uint32_t index = stack[stack.size() - 2];
    std::uint32_t& next = stack.back();
    const FilterExpr::Node& n = expr.nodes[index];
    bool done = false;
    bool value = false;
    switch (n.kind) {
      case FilterExpr::Kind::Condition: {
        auto r = condition(n, index, item, scratch);
        if (!r) return Err(std::move(r).error());
        value = *r;
        done = true;
        break;
      }
      case FilterExpr::Kind::Not:
        if (have_child) {
          value = !result;
          done = true;
        }
        break;
      case FilterExpr::Kind::And:
      case FilterExpr::Kind::Or: {
        const bool is_and = n.kind == FilterExpr::Kind::And;
        // A false child settles an And and a true one an Or. Later children are then not
        // evaluated, so a bad regex among them raises no error.
        if (have_child && result != is_and) {
          value = result;
          done = true;
        } else if (next == n.count) {
          // No child settled it, or there are none: an empty And is true and an empty Or is false.
          value = is_and;
          done = true;
        }
        break;
      }
    }
    if (done) {
      stack.resize(stack.size() - 2);
      result = value;
      have_child = true;
      if (stack.empty()) return result;
      continue;
    }
    const std::uint32_t child = expr.children[n.first + next];
    // next refers into the stack, and push_back may move the stack's memory, so it has to be read
    // and raised before the pushes.
    ++next;
    stack.push_back(child);
    stack.push_back(0);
    // Cleared on the way down, so that a nested group does not take an earlier sibling's result
    // for that of its own child.
    have_child = false;
  }
}

std::size_t regex_cache_size() { return regex_cache().size(); }

}  // namespace quorvel::nodes::filter
