// What the enterprise classes share beyond the frame: the quoted form of
// their reprs and messages, the reading of attribute dicts and the writing
// of result dicts.
//
// Needs the interpreter lock; false means a Python exception is set.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/value.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::enterprise_bindings {

// `text` in double quotes, escaped as every repr of the area shows a text.
std::string quoted(std::string_view text);

// The entries of a dict argument as engine values: `o` must be a dict
// (TypeError naming `param` otherwise); a key that is not a str raises
// TypeError "dict keys must be strings", a value with no engine form the
// conversion's own error, both without a note.
bool arg_attribute_map(PyObject* o, const char* param, core::ValueMap& out);

// Reading the entries of a configuration or record dict. A key holding None
// counts as present unless a reader says otherwise; a value of the wrong
// type raises the frame's TypeError without a note (the entries are no
// named parameters). The entry read is held while it is converted:
// converting may run Python code that changes the dict.

// The entry `key` of `dict`, or empty when absent; false when the lookup
// itself raised.
bool find_entry(PyObject* dict, const char* key, frame::Ref& out);
// A required entry: KeyError `missing` when absent.
bool require_entry(PyObject* dict, const char* key, std::string_view missing, frame::Ref& out);
// `o` as text: TypeError naming 'str' otherwise.
bool entry_text(PyObject* o, std::string& out);
bool required_entry_text(PyObject* dict, const char* key, std::string_view missing, std::string& out);
// An optional str entry; with `none_is_absent` a None value is no entry.
bool optional_entry_text(PyObject* dict, const char* key, std::optional<std::string>& out, bool none_is_absent = false);
// An optional list entry (any sequence of str, a str itself refused);
// absent leaves `out` as it is.
bool optional_entry_texts(PyObject* dict, const char* key, std::vector<std::string>& out);
// `find_entry` for callers that test the lookup's failure afterwards: an
// empty Ref when absent, with `failed` set when the lookup raised.
frame::Ref dict_item(PyObject* dict, const char* key, bool& failed);

}  // namespace quorvel::python::enterprise_bindings
