// The only conversions between Python objects and engine values.
//
// Python -> Value accepts None, bool, int (int64), float, str, bytes, list,
// dict (str keys), datetime/date/time (their isoformat()) and uuid.UUID (its
// str()); anything else is a TypeError "cannot convert Python type '<name>'
// to Quorvel Value". Value -> Python gives None, bool, int, float, str,
// bytes, list and dict (keys in the map's byte order).
//
// Nesting is bounded (RecursionError past kMaxNesting levels), a container
// that contains itself is refused (ValueError), and a dict changed by code
// that the conversion runs (an isoformat() method) raises RuntimeError.
//
// All need the interpreter lock and never release it. `false`/nullptr means
// a Python exception is set and no partial result is kept.
#pragma once

#include <Python.h>

#include <memory>
#include <string_view>

#include "core/value/value.hpp"

namespace quorvel::python {

inline constexpr int kMaxNesting = 1000;

bool py_to_value(PyObject* obj, core::Value& out);
// `dict` must be a dict (or subclass).
bool py_dict_to_value_map(PyObject* dict, core::ValueMap& out);
// The JSON-payload form (domain-event payloads): None, bool, int, float,
// str, list and dict as above, except that a NaN or infinite float becomes
// null; every other object (bytes, tuple, set, date, ...) becomes the string
// str(obj), whose own exception propagates. Same nesting and cycle checks.
bool py_dict_to_json_payload(PyObject* dict, core::ValueMap& out);
// The JSON form (what an MCP tool answers): None, bool, int, float, str,
// list and dict (str keys) as above; any other object (bytes, tuple, set,
// date, ...) raises TypeError "cannot convert Python type '<name>' to
// JSON". Same nesting and cycle checks.
bool py_to_json(PyObject* obj, core::Value& out);
// New references.
PyObject* value_to_py(const core::Value& value);
PyObject* value_map_to_py_dict(const core::ValueMap& map);

class KeyStrings;
// Converts many maps in one pass with one key cache: keys repeated across
// them (the output names of a run's nodes) become one shared string each,
// and the cache is set up once instead of per map. Every map and key given
// must outlive the converter (the cache knows texts by address). Needs the
// interpreter lock.
class MapConverter {
 public:
  MapConverter();
  ~MapConverter();
  MapConverter(const MapConverter&) = delete;
  MapConverter& operator=(const MapConverter&) = delete;
  // New references, or nullptr with an error set.
  PyObject* dict(const core::ValueMap& map);
  PyObject* key(std::string_view text);

 private:
  std::unique_ptr<KeyStrings> keys_;
};

}  // namespace quorvel::python
