// ModelDefinition: the Python class that describes one database table to
// the database framework (its name, table, ordered fields and model-level
// declarations), built in place by its builder methods.
//
// Every instance owns one model record behind the frame's borrow counter:
// getters, repr and validate() hold it shared, the builders exclusively, and
// a conflicting access fails at once ("Already mutably borrowed" /
// "Already borrowed").
//
// Everything here needs the interpreter lock.
//
// `field` converts its default_value while the model is held exclusively, so
// an isoformat() that reads the model meets "Already mutably borrowed"; a
// default that cannot be converted is dropped without an error (only a
// BaseException outside Exception ends the call). A name used twice gives
// two fields.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::python::zantoria_area {

struct ModelDefinition {
  using Value = ::quorvel::zantoria::ModelDefinition;
  static constexpr const char* kName = "ModelDefinition";
  static frame::ClassSpec spec();

  // The model of an argument named `param`, held shared until `hold` goes,
  // so nothing can change it for the rest of the call. A caller that keeps
  // the model past the call (registration) copies it. On refusal returns
  // nullptr with the error set, carrying the note "while processing
  // '<param>'": TypeError "'<type>' object is not an instance of
  // 'ModelDefinition'", or RuntimeError "Already mutably borrowed" while a
  // builder holds the model.
  static const Value* extract_ref(PyObject* arg, const char* param, frame::SharedBorrow& hold);
};
using PyModelDefinition = frame::Class<ModelDefinition>;

}  // namespace quorvel::python::zantoria_area
