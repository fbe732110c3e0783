// WorkflowTemplate: a workflow definition whose node configurations hold
// {{name}} placeholders, instantiated into a plain definition by substituting
// parameter values.
//
// A placeholder is "{{", a name, "}}"; the name is the text between the
// braces with leading and trailing Unicode white space removed, and an empty
// name is no placeholder. The scan takes, for each "{{", the text up to the
// next "}}" (so {{a{{b}} names "a{{b"); an unclosed "{{" ends the scan.
//
// Substitution rewrites only configuration values (never keys, node ids,
// types, connections, version or the cycle flag):
// - a string that, once trimmed, is exactly one placeholder becomes a copy of
//   that parameter's value, of whatever type ("{{count}}" -> Integer 5);
// - any other string has each placeholder replaced by its parameter's text,
//   which must be a String. The text is scanned once: an inserted value is
//   never scanned again, and "{{ who }}" is replaced like "{{who}}".
//
// The JSON form is one object without white space, keys in the order
// "definition", "defaults", "name", "description". Reading needs
// "definition"; the other keys may be absent (their defaults are empty),
// unknown keys are skipped and a repeated key is refused.
//
// Plain value type; every operation only reads it and is safe from any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/json.hpp"
#include "core/value/value.hpp"
#include "core/workflow/template_error.hpp"
#include "core/workflow/workflow_definition.hpp"

namespace quorvel::core {

// The placeholder names of `text` in order of appearance, repeats included.
std::vector<std::string> placeholder_names(std::string_view text);

struct WorkflowTemplate {
  WorkflowDefinition definition;  // configurations may hold placeholders
  ValueMap defaults;              // parameter values used when not given
  std::string name;               // shown by callers; not read here
  std::string description;

  // The distinct placeholder names of every node configuration, sorted
  // byte-wise.
  std::vector<std::string> parameters() const;

  // A copy of the definition with every configuration value substituted.
  // Parameters are `defaults` overlaid with `params`; a parameter nobody names
  // is ignored. The first error in node order, configuration key order and
  // placeholder order is returned (MissingParameter, or TypeMismatch for a
  // non-string value inside a longer text); no partial definition is given.
  Result<WorkflowDefinition, TemplateError> instantiate(const ValueMap& params) const;

  // {"definition":{...},"defaults":{...},"name":"...","description":"..."}
  std::string to_json() const;
  // Reads the JSON form; only white space may follow the object. Errors are
  // the JSON reader's, e.g. "missing field `definition` at line 1 column 2".
  static Result<WorkflowTemplate, json::Error> from_json(std::string_view text);

  // Adds every placeholder name found in `value` to `out`: texts are scanned,
  // arrays and object values walked at any depth, object keys never scanned,
  // other values contribute nothing. Never fails.
  static void collect_parameters(const Value& value, std::set<std::string>& out);

  // `value` with its placeholders substituted from `params` (the effective
  // parameters, used as given). Deep values are walked without recursion.
  static Result<Value, TemplateError> substitute(const Value& value, const ValueMap& params);
};

}  // namespace quorvel::core
