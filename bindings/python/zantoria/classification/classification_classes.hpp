// The Python classes DataClassification, MaskingStrategy, ComplianceTag and
// DataClassificationPolicy: immutable values over the framework's
// classification vocabulary. The first three are made only by their static
// constructors, compare by variant and hash by variant index alike in every
// process; the policy compares and hashes by identity.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "zantoria/classification/compliance.hpp"
#include "zantoria/classification/masking_strategy.hpp"

namespace quorvel::python::zantoria_area {

struct DataClassificationClass {
  using Value = zantoria::DataClassification;
  static constexpr const char* kName = "DataClassification";
  static frame::ClassSpec spec();
};
using PyDataClassification = frame::Class<DataClassificationClass>;

struct MaskingStrategyClass {
  using Value = zantoria::MaskingStrategy;
  static constexpr const char* kName = "MaskingStrategy";
  static frame::ClassSpec spec();
};
using PyMaskingStrategy = frame::Class<MaskingStrategyClass>;

struct ComplianceTagClass {
  using Value = zantoria::ComplianceTag;
  static constexpr const char* kName = "ComplianceTag";
  static frame::ClassSpec spec();
};
using PyComplianceTag = frame::Class<ComplianceTagClass>;

struct DataClassificationPolicyClass {
  using Value = zantoria::ClassificationPolicy;
  static constexpr const char* kName = "DataClassificationPolicy";
  static frame::ClassSpec spec();
};
using PyDataClassificationPolicy = frame::Class<DataClassificationPolicyClass>;

// The hash of a variant by its index alone: SipHash-1-3 under the all-zero
// key over the index as 8 little-endian bytes, read as signed, -1 taken as
// -2 (Python's error value). The same in every process and on every run.
Py_hash_t variant_hash(std::uint8_t index) noexcept;

}  // namespace quorvel::python::zantoria_area
