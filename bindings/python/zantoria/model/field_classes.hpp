// FieldType and FieldDef: the column kind of a model field and a read-only
// copy of one field of a ModelDefinition.
//
// Neither class has a Python constructor. A FieldType comes from its static
// constructors (integer(), text(), ...) or from FieldDef.field_type; a
// FieldDef only from ModelDefinition.fields. Each instance owns its own copy
// of the record and never changes, so it never touches the model it came
// from. Both compare and hash by identity.
//
// Everything here needs the interpreter lock.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "zantoria/model/field_type.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::python::zantoria_area {

struct FieldTypeClass {
  using Value = ::quorvel::zantoria::FieldType;
  static constexpr const char* kName = "FieldType";
  static frame::ClassSpec spec();
};
using PyFieldType = frame::Class<FieldTypeClass>;

struct FieldDefClass {
  using Value = ::quorvel::zantoria::FieldDef;
  static constexpr const char* kName = "FieldDef";
  static frame::ClassSpec spec();
};
using PyFieldDef = frame::Class<FieldDefClass>;

}  // namespace quorvel::python::zantoria_area
