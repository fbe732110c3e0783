// RbacCell and RbacMatrix: the role-by-action permission matrix that
// VirnGovernanceEngine.export_rbac_matrix gives and that a program may also
// build itself, with its CSV, Markdown and JSON renderings
// (governance/access/rbac_matrix.hpp).
//
//   RbacMatrix(["D1-R1"], ["read"], [[RbacCell(True, "held")]], "acme").to_csv()
//   # "Role,read\nD1-R1,allowed(held)\n"
//
// Both classes own their data: cells are copied in on construction and out
// on every read of `cells`, and neither has setters. The constructor checks
// no shape; a matrix whose `cells` has fewer rows than `roles` cannot be
// rendered and its renderings raise ValueError "RbacMatrix has <n> rows of
// cells for <m> roles" (rows past the roles, and rows of any length, are
// written as they are). Markdown escapes nothing.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include "virn/virn_classes.hpp"

namespace quorvel::python::virn {

struct RbacCellClass {
  using Value = gov::RbacCell;
  static constexpr const char* kName = "RbacCell";
  static frame::ClassSpec spec();
};
using PyRbacCell = frame::Class<RbacCellClass>;

struct RbacMatrixClass {
  using Value = gov::RbacMatrix;
  static constexpr const char* kName = "RbacMatrix";
  static frame::ClassSpec spec();
};
using PyRbacMatrix = frame::Class<RbacMatrixClass>;

}  // namespace quorvel::python::virn
