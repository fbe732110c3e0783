/*
 * Finds placeholders in configuration values, fills them from parameters, and converts templates
 * to and from JSON. One scanner decides what counts as a placeholder when names are listed and
 * when longer texts are filled, while strings that are nothing but one placeholder take a separate
 * path that keeps the parameter's type. Instantiation overlays the given parameters on the
 * defaults, then rebuilds each configuration value with an explicit stack and stops at the first
 * error.
 */
#include "core/workflow/workflow_template.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "common/white_space.hpp"
#include "core/value/json_record.hpp"

namespace quorvel::core {
namespace {

using common::trim_white_space;

// The name is a view into the scanned text, so a Placeholder must not outlive that text.
struct Placeholder {
  std::size_t begin;  // offset of "{{"
  std::size_t end;    // offset just past "}}"
  std::string_view name;
};

// Walks the placeholders of a text in order; "{{" without a later "}}" ends
// the walk, and braces around a blank name are passed over.
class PlaceholderScanner {
 public:
  explicit PlaceholderScanner(std::string_view text) : text_(text) {}

  // In "x {{ a }} y" the braces open at 2 and close at 7, giving begin 2, end 9 and the name "a".
  std::optional<Placeholder> next() {
    while (pos_ < text_.size()) {
      const std::size_t open = text_.find("{{", pos_);
      if (open == std::string_view::npos) break;
      const std::size_t close = text_.find("}}", open + 2);
      if (close == std::string_view::npos) break;
      // Moving on before the blank test lets the loop step over "{{ }}" instead of finding it
      // again forever.
      pos_ = close + 2;
      const std::string_view name = trim_white_space(text_.substr(open + 2, close - open - 2));
      if (!name.empty()) return Placeholder{open, close + 2, name};
    }
    // Parking at the end makes every later call return nullopt as well.
    pos_ = text_.size();
    return std::nullopt;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The name when `text`, trimmed, is exactly one placeholder: "{{", a name
// without "{{", and the first "}}" closing it at the very end. Requiring the
// scanner's own reading keeps instantiation in step with parameters():
// "{{a}} and }}" is a text naming "a", not a value named "a}} and".
std::optional<std::string_view> whole_value_name(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  // The shortest match is "{{x}}", five characters; the size test also keeps the subtractions
  // below from wrapping.
  if (t.size() < 5 || !t.starts_with("{{") || !t.ends_with("}}")) return std::nullopt;
  // "{{a}}{{b}}" has its first "}}" at 3 rather than 8, so it is handled as text with two
  // placeholders.
  if (t.find("}}", 2) != t.size() - 2) return std::nullopt;
  const std::string_view inner = t.substr(2, t.size() - 4);
  // "{{a{{b}}" is left to the text path, where the scanner reads the single name "a{{b" and its
  // parameter must be a string.
  if (inner.find("{{") != std::string_view::npos) return std::nullopt;
  const std::string_view name = trim_white_space(inner);
  if (name.empty()) return std::nullopt;
  return name;
}

Result<Value, TemplateError> substitute_string(const Value& original, std::string_view text,
                                               const ValueMap& params) {
  if (auto name = whole_value_name(text)) {
    if (const Value* v = params.get(*name)) return *v;
    return Err(TemplateError::missing_parameter(std::string(*name)));
  }
  if (text.find("{{") == std::string_view::npos) return original;

  // One pass over the original text: what a parameter inserts is never
  // scanned again, so a value holding "{{b}}" stays literal.
  PlaceholderScanner scanner(text);
  std::string out;
  std::size_t copied = 0;
  bool replaced = false;
  while (auto p = scanner.next()) {
    const Value* v = params.get(p->name);
    if (v == nullptr) return Err(TemplateError::missing_parameter(std::string(p->name)));
    const SharedText* s = v->as_string();
    if (s == nullptr) return Err(TemplateError::type_mismatch(std::string(p->name)));
    // For "Hi {{who}}!" with who = "Bo", this appends "Hi ", then "Bo", and sets copied to 10; the
    // append after the loop adds the remaining "!".
    out.append(text.substr(copied, p->begin - copied));
    out.append(s->view());
    copied = p->end;
    replaced = true;
  }
  if (!replaced) return original;  // only blank or unclosed braces
  out.append(text.substr(copied));
  return Value(std::string_view(out));
}

Result<Value, TemplateError> substitute_scalar(const Value& value, const ValueMap& params) {
  if (const SharedText* s = value.as_string()) return substitute_string(value, s->view(), params);
  return value;
}

bool is_container(const Value& v) { return v.as_array() != nullptr || v.as_object() != nullptr; }

// The positions are the case numbers in read_template, and position 0 is the required key, so the
// list and the switch must change together.
constexpr std::array<std::string_view, 4> kTemplateFields = {"definition", "defaults", "name", "description"};

// Object form only; every key but "definition" may be left out.
Result<void, json::Error> read_template(json::Reader& r, WorkflowTemplate& t) {
  if (r.peek() != json::Reader::Token::ObjectStart) return Err(r.invalid_type("struct WorkflowTemplate"));
  QV_TRY(r.begin_object());
  std::array<bool, kTemplateFields.size()> seen{};
  for (;;) {
    QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
    if (!key) break;
    std::size_t i = 0;
    while (i < kTemplateFields.size() && kTemplateFields[i] != *key) ++i;
    if (i == kTemplateFields.size()) {
      QV_TRY(r.skip_value());
      continue;
    }
    // The check comes before the value is read, so a repeated key cannot overwrite what the first
    // one stored.
    if (seen[i]) return Err(json::duplicate_field(r, r.offset(), kTemplateFields[i]));
    seen[i] = true;
    switch (i) {
      case 0: QV_TRY(WorkflowDefinition::read_json(r, t.definition)); break;
      case 1: {
        QV_TRY_ASSIGN(t.defaults, r.read_map());
        break;
      }
      case 2: QV_TRY(json::read_string_into(r, t.name)); break;
      default: QV_TRY(json::read_string_into(r, t.description)); break;
    }
  }
  // Only "definition" is checked; a field whose key is absent keeps the value `t` came in with.
  if (!seen[0]) return Err(r.error(json::missing_field(kTemplateFields[0])));
  return {};
}

}  // namespace

std::vector<std::string> placeholder_names(std::string_view text) {
  std::vector<std::string> names;
  PlaceholderScanner scanner(text);
  while (auto p = scanner.next()) names.emplace_back(p->name);
  return names;
}

void WorkflowTemplate::collect_parameters(const Value& value, std::set<std::string>& out) {
  // The worklist holds pointers into `value` and takes the last one first. The visiting order does
  // not matter, because the set sorts and removes repeats.
  std::vector<const Value*> work{&value};
  while (!work.empty()) {
    const Value* v = work.back();
    work.pop_back();
    if (const SharedText* s = v->as_string()) {
      PlaceholderScanner scanner(s->view());
      while (auto p = scanner.next()) out.emplace(p->name);
    } else if (const Array* a = v->as_array()) {
      for (const Value& element : *a) work.push_back(&element);
    } else if (const ValueMap* m = v->as_object()) {
      for (const auto& entry : *m) work.push_back(&entry.second);
    }
  }
}

Result<Value, TemplateError> WorkflowTemplate::substitute(const Value& value, const ValueMap& params) {
  // A scalar root returns here, so every frame below has an array or an object as its source.
  if (!is_container(value)) return substitute_scalar(value, params);

  // Containers under construction, innermost last; each collects the
  // substituted children of its source in order.
  struct Frame {
    explicit Frame(const Value* s) : source(s) {}
    const Value* source;
    std::size_t next = 0;
    Array items;                           // source is an array
    std::vector<ValueMap::Entry> entries;  // source is an object
  };
  auto add_child = [](Frame& frame, Value child) {
    if (const ValueMap* m = frame.source->as_object()) {
      // `next` was already advanced past this child, so its key is at next - 1. That also holds
      // for a finished container, whose parent advanced before the inner frame was pushed.
      frame.entries.emplace_back((m->begin() + static_cast<std::ptrdiff_t>(frame.next - 1))->first, std::move(child));
    } else {
      frame.items.push_back(std::move(child));
    }
  };

  std::vector<Frame> stack;
  stack.emplace_back(&value);
  for (;;) {
    Frame& top = stack.back();
    const Value* child = nullptr;
    if (const Array* a = top.source->as_array()) {
      if (top.next < a->size()) child = &(*a)[top.next];
    } else if (const ValueMap* m = top.source->as_object()) {
      if (top.next < m->size()) child = &(m->begin() + static_cast<std::ptrdiff_t>(top.next))->second;
    }
    if (child != nullptr) {
      ++top.next;
      if (is_container(*child)) {
        stack.emplace_back(child);  // invalidates `top`
        continue;
      }
      auto leaf = substitute_scalar(*child, params);
      if (!leaf) return Err(std::move(leaf).error());
      add_child(top, std::move(leaf).value());
      continue;
    }
    // No child is left, so the container is complete. With x = 5, {"a":["{{x}}"]} pushes an object
    // frame and an array frame; [5] is finished first and added under "a", then the object is
    // finished and returned. The result is built before pop_back, which destroys the frame `top`
    // refers to.
    Value done = top.source->as_array() != nullptr ? Value(std::move(top.items))
                                                   : Value(ValueMap::from_entries(std::move(top.entries)));
    stack.pop_back();
    if (stack.empty()) return done;
    add_child(stack.back(), std::move(done));
  }
}

std::vector<std::string> WorkflowTemplate::parameters() const {
  std::set<std::string> names;
  for (const NodeDefinition& node : definition.nodes)
    for (const auto& entry : node.config) collect_parameters(entry.second, names);
  return {names.begin(), names.end()};
}

Result<WorkflowDefinition, TemplateError> WorkflowTemplate::instantiate(const ValueMap& params) const {
  // Defaults go in first so that given values win: defaults {a:1, b:2} with params {b:3} give
  // {a:1, b:3}.
  ValueMap effective = defaults;
  for (const auto& [key, value] : params) effective.insert(key, value);

  WorkflowDefinition out;
  out.version = definition.version;
  out.nodes.reserve(definition.nodes.size());
  for (const NodeDefinition& node : definition.nodes) {
    NodeDefinition copy{node.type_name, node.node_id, ValueMap{}};
    for (const auto& [key, value] : node.config) {
      auto substituted = substitute(value, effective);
      // Leaving here drops the partly filled `out`, so the caller gets either a whole definition
      // or an error.
      if (!substituted) return Err(std::move(substituted).error());
      copy.config.insert(key, std::move(substituted).value());
    }
    out.nodes.push_back(std::move(copy));
  }
  out.connections = definition.connections;
  out.enable_cycles = definition.enable_cycles;
  return out;
}

std::string WorkflowTemplate::to_json() const {
  std::string out = "{\"definition\":";
  definition.write_json(out);
  out += ",\"defaults\":";
  json::write(out, defaults);
  out += ",\"name\":";
  json::write_string(out, name);
  out += ",\"description\":";
  json::write_string(out, description);
  out += '}';
  return out;
}

Result<WorkflowTemplate, json::Error> WorkflowTemplate::from_json(std::string_view text) {
  return json::read_document<WorkflowTemplate>(text, read_template);
}

}  // namespace quorvel::core
