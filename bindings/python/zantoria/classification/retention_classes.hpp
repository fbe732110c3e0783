// The Python classes RetentionPolicy, RetentionAction, DataRetentionEnforcer
// and ModelRetentionPolicy. The first two are immutable values made by
// static constructors, equal by variant (and count) and unhashable; the
// enforcer is a growing table of (field pattern, policy) pairs; the model
// policy a plain holder of three optional settings. The last two compare and
// hash by identity.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>

#include "frame/frame.hpp"
#include "zantoria/classification/retention.hpp"

namespace quorvel::python::zantoria_area {

struct RetentionPolicyClass {
  using Value = zantoria::RetentionPolicy;
  static constexpr const char* kName = "RetentionPolicy";
  static frame::ClassSpec spec();
};
using PyRetentionPolicy = frame::Class<RetentionPolicyClass>;

struct RetentionActionClass {
  using Value = zantoria::RetentionAction;
  static constexpr const char* kName = "RetentionAction";
  static frame::ClassSpec spec();
};
using PyRetentionAction = frame::Class<RetentionActionClass>;

struct DataRetentionEnforcerClass {
  using Value = zantoria::DataRetentionEnforcer;
  static constexpr const char* kName = "DataRetentionEnforcer";
  static frame::ClassSpec spec();
};
using PyDataRetentionEnforcer = frame::Class<DataRetentionEnforcerClass>;

// A model's retention settings, each unset when absent.
struct ModelRetention {
  std::optional<std::uint32_t> max_age_days;
  std::optional<std::uint64_t> max_rows;
  std::optional<std::string> archive_to;
};

struct ModelRetentionPolicyClass {
  using Value = ModelRetention;
  static constexpr const char* kName = "ModelRetentionPolicy";
  static frame::ClassSpec spec();
};
using PyModelRetentionPolicy = frame::Class<ModelRetentionPolicyClass>;

}  // namespace quorvel::python::zantoria_area
