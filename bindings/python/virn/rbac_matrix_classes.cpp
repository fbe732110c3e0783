/*
 * Lets Python build permission cells and matrices, read them back and render a matrix as CSV,
 * Markdown or JSON. Constructors parse their arguments into a local record and hand it to the
 * Python object only when every argument has passed, so a failed call leaves no half-built object.
 * Cells are copied into a matrix on construction and copied out again on reading, so the two sides
 * share no cell objects. The three renderings go through one template, which compares the row
 * count with the role count before any rendering starts.
 */
#include "virn/rbac_matrix_classes.hpp"

#include <string>
#include <vector>

#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "virn/value_args.hpp"

namespace quorvel::python::virn {
namespace {

using frame::read_shared;
using frame::str;
using Zone = gov::GradientZone;

// None, or a dict (or subclass) of str to str.
bool arg_constraints(PyObject* o, const char* param, std::map<std::string, std::string>& out) {
  // An absent argument succeeds and leaves `out` untouched; for a new cell that means the empty
  // map it started with.
  if (!frame::given(o)) return true;
  if (!frame::arg_dict(o, param)) return false;
  // PyDict_Next hands out borrowed references, so neither may be released here. The dict must not
  // change size while the loop runs.
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  // Pairs collect in a local map, so if the third of three values is not a str, `out` does not
  // receive the first two.
  std::map<std::string, std::string> map;
  while (PyDict_Next(o, &pos, &key, &value)) {
    std::string_view k, v;
    if (!frame::arg_str(key, param, k) || !frame::arg_str(value, param, v)) return false;
    // The texts are copied because the map outlives the views. A std::map sorts by key, so the
    // dict's insertion order is lost: {"b": "1", "a": "2"} is held as a, then b.
    map.insert_or_assign(std::string(k), std::string(v));
  }
  out = std::move(map);
  return true;
}

// ---------------------------------------------------------------------------
// RbacCell

constexpr frame::Param kCellParams[] = {{"allowed"}, {"zone"}, {"constraints", false}};
// The `false` on the third parameter makes `constraints` optional, which is why its reader must
// cope with a missing value.
constexpr frame::Signature kCellNewSig{"RbacCell.__new__()", kCellParams, 3};

PyObject* cell_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  gov::RbacCell cell;
  std::string_view zone;
  // Checks run from left to right and stop at the first failure. The zone's spelling is looked up
  // last, so a call with both a bad constraints dict and an unknown zone name reports the
  // constraints.
  if (!a.parse(kCellNewSig, args, nargs, kwnames) || !frame::arg_bool(a[0], a.name(0), cell.allowed) ||
      !frame::arg_str(a[1], a.name(1), zone) || !arg_constraints(a[2], a.name(2), cell.constraints) ||
      !read_gradient_zone(zone, cell.zone)) {
    return nullptr;
  }
  // Creating the object in `type`, not in a fixed class, lets a Python subclass get an instance of
  // itself.
  return PyRbacCell::create_in(type, std::move(cell));
}

PyObject* cell_allowed(PyObject* self) {
  return read_shared<PyRbacCell>(self, [](const gov::RbacCell& c) { return PyBool_FromLong(c.allowed ? 1 : 0); });
}
// The cell keeps the zone as an enum value, not the caller's text, so a name given in capitals
// reads back in the standard spelling.
PyObject* cell_zone(PyObject* self) {
  return read_shared<PyRbacCell>(self, [](const gov::RbacCell& c) { return str(gov::zone_text(c.zone)); });
}
// Python receives a dict made from the stored map; editing it does not change the cell.
PyObject* cell_constraints(PyObject* self) {
  return read_shared<PyRbacCell>(self, [](const gov::RbacCell& c) { return text_map_dict(c.constraints); });
}
// Constraints are not shown, so cells that differ only in them print alike.
PyObject* cell_repr(PyObject* self) {
  return read_shared<PyRbacCell>(self, [](const gov::RbacCell& c) {
    return str(std::string("RbacCell(allowed=") + bool_word(c.allowed) + ", zone='" +
               std::string(gov::zone_text(c.zone)) + "')");
  });
}

PyGetSetDef kCellGetsets[] = {
    frame::getter<&cell_allowed>("allowed", "Whether the action is allowed for this role."),
    frame::getter<&cell_zone>("zone", "The governance gradient zone as a string."),
    frame::getter<&cell_constraints>("constraints", "Key-value constraint details."),
    frame::end_of_getsets(),
};

// `str()` and `repr()` share one function, so the two texts cannot drift apart.
PyType_Slot kCellSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&cell_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&cell_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&cell_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// RbacMatrix

constexpr frame::Param kMatrixParams[] = {{"roles"}, {"actions"}, {"cells"}, {"org_id"}};
// None of the four parameters is marked optional, and their order gives the indexes `a[0]` to
// `a[3]` used in `matrix_new`.
constexpr frame::Signature kMatrixNewSig{"RbacMatrix.__new__()", kMatrixParams, 4};
constexpr frame::Signature kToCsvSig{"RbacMatrix.to_csv()", {}, 0};
constexpr frame::Signature kToMarkdownSig{"RbacMatrix.to_markdown()", {}, 0};
constexpr frame::Signature kToJsonSig{"RbacMatrix.to_json()", {}, 0};

// A sequence (not a str) of sequences (not str) of RbacCell, each copied.
bool arg_cell_rows(PyObject* o, const char* param, std::vector<std::vector<gov::RbacCell>>& out) {
  // Rows gather in a local vector and are moved to `out` only at the end, so one bad cell in a
  // late row discards the earlier rows too.
  std::vector<std::vector<gov::RbacCell>> rows;
  const bool ok = for_each_sequence_item(o, param, [&](PyObject* row) {
    std::vector<gov::RbacCell> cells;
    // Returning false from the lambda makes the whole walk fail, and the check after it passes
    // that on.
    if (!arg_record_list<PyRbacCell>(row, param, cells)) return false;
    rows.push_back(std::move(cells));
    return true;
  });
  if (!ok) return false;
  out = std::move(rows);
  return true;
}

PyObject* matrix_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  gov::RbacMatrix m;
  std::string_view org_id;
  // Arguments are read straight into `m`, which is local and simply dropped on failure. The number
  // of rows is not compared with the number of roles here; the renderings do that.
  if (!a.parse(kMatrixNewSig, args, nargs, kwnames) || !arg_str_list(a[0], a.name(0), m.roles) ||
      !arg_str_list(a[1], a.name(1), m.actions) || !arg_cell_rows(a[2], a.name(2), m.cells) ||
      !frame::arg_str(a[3], a.name(3), org_id)) {
    return nullptr;
  }
  m.org_id = std::string(org_id);
  // The time is taken once, after all arguments have passed, and stored, so repeated reads and
  // renderings of one matrix see the same instant.
  m.exported_at = utc_now();
  return PyRbacMatrix::create_in(type, std::move(m));
}

// The length is the number of roles, whatever the number of rows in `cells`. Python also uses it
// for truth, so a matrix without roles is false in an `if`.
Py_ssize_t matrix_len(PyObject* self) {
  frame::SharedBorrow b;
  // For a length slot -1 is CPython's error value, not null. The borrow object stays in scope
  // until the size has been read.
  if (!b.take(PyRbacMatrix::of(self)->borrow)) return -1;
  return static_cast<Py_ssize_t>(PyRbacMatrix::of(self)->value.roles.size());
}

// The renderings read row i for role i: a matrix short of rows is refused
// rather than read past its end.
template <std::string (gov::RbacMatrix::*Render)() const>
PyObject* render(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames) {
  // The rendering is a template argument, so each wrapper below fixes its member function at
  // compile time and shares this check.
  frame::MethodCall<PyRbacMatrix, 0> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  const gov::RbacMatrix& m = call.value();
  // Two rows for three roles gives 2 < 3 and raises ValueError. Three rows for two roles passes,
  // since every role has its row.
  if (m.cells.size() < m.roles.size()) {
    frame::raise(PyExc_ValueError, "RbacMatrix has " + std::to_string(m.cells.size()) + " rows of cells for " +
                                       std::to_string(m.roles.size()) + " roles");
    return nullptr;
  }
  return str((m.*Render)());
}

// The wrapper passes its own signature along, so argument parsing works with the name of the
// method actually called.
PyObject* matrix_to_csv(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return render<&gov::RbacMatrix::to_csv>(kToCsvSig, self, args, nargs, kwnames);
}
PyObject* matrix_to_markdown(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return render<&gov::RbacMatrix::to_markdown>(kToMarkdownSig, self, args, nargs, kwnames);
}
PyObject* matrix_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return render<&gov::RbacMatrix::to_json>(kToJsonSig, self, args, nargs, kwnames);
}

// Builds a list for this read; appending to it in Python does not add a role to the matrix.
PyObject* matrix_roles(PyObject* self) {
  return read_shared<PyRbacMatrix>(self, [](const gov::RbacMatrix& m) {
    return frame::list_of(m.roles, [](const std::string& s) { return str(s); });
  });
}
PyObject* matrix_actions(PyObject* self) {
  return read_shared<PyRbacMatrix>(self, [](const gov::RbacMatrix& m) {
    return frame::list_of(m.actions, [](const std::string& s) { return str(s); });
  });
}
// Copied under the borrow, then built: new objects on every read.
PyObject* matrix_cells(PyObject* self) {
  return read_shared<PyRbacMatrix>(self, [](const gov::RbacMatrix& m) {
    std::vector<std::vector<gov::RbacCell>> rows = m.cells;
    // The row is taken by non-const reference so that its cells can be moved into the Python
    // objects. Only the local copy is emptied; the matrix keeps its own cells.
    return frame::list_of(rows, [](std::vector<gov::RbacCell>& row) {
      return frame::list_of_new<PyRbacCell>(std::move(row));
    });
  });
}
PyObject* matrix_org_id(PyObject* self) {
  return read_shared<PyRbacMatrix>(self, [](const gov::RbacMatrix& m) { return str(m.org_id); });
}
PyObject* matrix_exported_at(PyObject* self) {
  return read_shared<PyRbacMatrix>(self, [](const gov::RbacMatrix& m) { return instant(m.exported_at); });
}
// The repr gives sizes, not contents. No quotes are written around the organisation ID here,
// because `append_debug_quoted` supplies them.
PyObject* matrix_repr(PyObject* self) {
  return read_shared<PyRbacMatrix>(self, [](const gov::RbacMatrix& m) {
    std::string text = "RbacMatrix(roles=" + std::to_string(m.roles.size()) +
                       ", actions=" + std::to_string(m.actions.size()) + ", org_id=";
    frame::append_debug_quoted(text, m.org_id);
    text += ')';
    return str(text);
  });
}

// This table is const, unlike the getter tables, which is why `spec()` has to cast it.
const PyMethodDef kMatrixMethods[] = {
    frame::method<&matrix_to_csv>(
        "to_csv", kToCsvSig,
        "The matrix as CSV: a header line \"Role,<actions>\", then one line per role with \"allowed(<zone>)\" "
        "or \"denied\" per cell. A role or action holding a comma, a double quote or a line feed is quoted, its "
        "quotes doubled.\n\nRaises:\n    ValueError: cells has fewer rows than roles."),
    frame::method<&matrix_to_markdown>(
        "to_markdown", kToMarkdownSig,
        "The matrix as a GitHub-flavoured Markdown table, cells \"allowed (<zone>)\" or \"denied\". Nothing is "
        "escaped.\n\nRaises:\n    ValueError: cells has fewer rows than roles."),
    frame::method<&matrix_to_json>(
        "to_json", kToJsonSig,
        "The matrix as indented JSON: roles, actions, cells (allowed, zone, constraints), org_id and "
        "exported_at.\n\nRaises:\n    ValueError: cells has fewer rows than roles."),
    frame::end_of_methods(),
};

PyGetSetDef kMatrixGetsets[] = {
    frame::getter<&matrix_roles>("roles", "D/T/R address strings for each role (row labels)."),
    frame::getter<&matrix_actions>("actions", "Action names (column labels)."),
    frame::getter<&matrix_cells>("cells", "2D list of RbacCell objects."),
    frame::getter<&matrix_org_id>("org_id", "Organization identifier."),
    frame::getter<&matrix_exported_at>("exported_at", "ISO 8601 timestamp of when the matrix was exported."),
    frame::end_of_getsets(),
};

// The length slot is what makes `len()` work; without it the matrix would also always be true in a
// condition.
PyType_Slot kMatrixSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&matrix_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&matrix_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&matrix_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&matrix_len>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec RbacCellClass::spec() {
  // A static local is built on the first call only, and its initialisation is thread-safe in C++;
  // later calls reuse the same pointer.
  static const char* const doc = frame::class_doc(
      "RbacCell", kCellNewSig,
      "One cell of an RBAC matrix: whether a role may perform an action, and in which governance gradient "
      "zone.\n\nzone is auto_approved, flagged, held or blocked (any case); constraints a dict of str to str.");
  return {"builtins.RbacCell", doc, nullptr, kCellGetsets, kCellSlots};
}

frame::ClassSpec RbacMatrixClass::spec() {
  static const char* const doc = frame::class_doc(
      "RbacMatrix", kMatrixNewSig,
      "The organisation's role-by-action permission matrix: row i of cells belongs to roles[i], cell j of a "
      "row to actions[j].\n\nRendered with to_csv, to_markdown and to_json. exported_at is the time of "
      "construction.");
  // The cast only satisfies a non-const pointer type. The table itself is const, so writing
  // through the pointer would be undefined behaviour.
  return {"builtins.RbacMatrix", doc, const_cast<PyMethodDef*>(kMatrixMethods), kMatrixGetsets, kMatrixSlots};
}

}  // namespace quorvel::python::virn
