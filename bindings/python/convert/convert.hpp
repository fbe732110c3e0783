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
#include <vector>

#include "core/value/value.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

inline constexpr int kMaxNesting = 1000;

bool py_to_value(PyObject* obj, core::Value& out);
// `dict` must be a dict (or subclass).
bool py_dict_to_value_map(PyObject* dict, core::ValueMap& out);

// The large strings of a conversion, copied into their values later: a
// run's inputs are converted with the interpreter lock held, and the copy
// of a large text is better made once the lock is let go. Each string
// (an exact str, immutable) is held until this is dropped, which may happen
// on any thread (without the lock, its release is queued).
class LateCopies {
 public:
  // Shorter strings are copied at once: holding them would cost more.
  static constexpr std::size_t kMinBytes = std::size_t{16} << 10;

  LateCopies() = default;
  LateCopies(const LateCopies&) = delete;
  LateCopies& operator=(const LateCopies&) = delete;
  LateCopies(LateCopies&&) noexcept = default;
  LateCopies& operator=(LateCopies&&) noexcept = default;
  ~LateCopies() = default;

  bool empty() const noexcept { return copies_.empty(); }
  // Writes every value's bytes. Needs no lock; once, before any of the
  // values is read or copied.
  void copy() noexcept;
  // The text of `bytes`, the UTF-8 form of the exact str `owner`, to be
  // written by copy(). Needs the lock.
  core::SharedText text(PyObject* owner, std::string_view bytes);

 private:
  struct Copy {
    char* to;
    std::string_view from;
    frame::SharedRef owner;
  };
  std::vector<Copy> copies_;
};

// The same, the large strings left to `late` (the map must not be read
// before late.copy()).
bool py_dict_to_value_map(PyObject* dict, core::ValueMap& out, LateCopies& late);
// The JSON-payload form (domain-event payloads): None, bool, int, float,
// str, list and dict as above, except that a NaN or infinite float becomes
// null; every other object (bytes, tuple, set, date, ...) becomes the string
// str(obj), whose own exception propagates. Same nesting and cycle checks.
bool py_dict_to_json_payload(PyObject* dict, core::ValueMap& out);
// The service platform's JSON form (tool schemas and results, event
// payloads, session data, request bodies), the first rule that applies
// deciding: None null; bool and NumPy's bool scalar (its truth value) a
// boolean; anything the interpreter's int64 conversion takes (int,
// __index__) an integer; anything float() takes (Decimal, ints past 64
// bits) a float, NaN and the infinities null; str a string; dict an object
// (str keys only, else TypeError "'<type>' object is not an instance of
// 'str'"; kept in key order, a repeated key its later value); list an
// array (read up to its first length); anything else the text of str().
// Exceptions of the int and float attempts are discarded; those of str()
// and of a key or item propagate. A dict that changes size while converted
// raises RuntimeError "dictionary changed size during iteration", one that
// yields more entries than it held "dictionary keys changed during
// iteration"; the 128th nested container ValueError "recursion limit
// exceeded" (the JSON reader's bound).
bool py_to_json(PyObject* obj, core::Value& out);
// The layer-3 records' form of the same rules: anything the rules do not
// take becomes the text of repr() (tuples, dates), and nesting is bounded
// at 128 levels instead, past which (a container holding itself included)
// ValueError "value nests deeper than 128 levels" is raised.
bool l3_py_to_json(PyObject* obj, core::Value& out);
// The entries of `dict`, a dict (or subclass), in that form.
bool l3_dict_to_json_map(PyObject* dict, core::ValueMap& out);
// The same for the entries of `dict`, a dict (or subclass) whatever other
// conversions its type offers.
bool py_dict_to_json_map(PyObject* dict, core::ValueMap& out);
// Python's json.dumps(obj) with its defaults (a tuple an array, a number
// key its text), read back with the JSON reader (object members in key
// order, an integer past both 64-bit ranges a float). The exceptions of
// importing json and of json.dumps pass unchanged; text the reader refuses
// (NaN, Infinity) raises RuntimeError "json parse: <reader message>".
bool json_value_via_dumps(PyObject* obj, core::Value& out);

// The dict forms of the streaming wire records. dict_to_json_object and
// py_any_to_json_value are py_dict_to_json_map and py_to_json, except that
// an object taken by the str() rule also logs the warning
// "py_any_to_json_value: unsupported Python type, falling back to string
// conversion" with its type name. A single JSON value goes back through
// value_to_py; json_object_to_dict gives an object's dict (keys in byte
// order) and an empty dict for any other value.
bool dict_to_json_object(PyObject* dict, core::ValueMap& out);
bool py_any_to_json_value(PyObject* obj, core::Value& out);
PyObject* json_object_to_dict(const core::Value& value);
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
