/*
 * Takes a department tree apart with a work list, so the depth of destructor calls does not grow
 * with the tree.
 */
#include "governance/model/org_definition.hpp"

#include <utility>

namespace quorvel::governance {

DepartmentConfig::~DepartmentConfig() {
  if (departments.empty()) return;
  std::vector<DepartmentConfig> pending = std::move(departments);
  departments.clear();
  while (!pending.empty()) {
    DepartmentConfig last = std::move(pending.back());
    pending.pop_back();
    // Children move to the list before `last` dies, so its destructor returns at once.
    for (DepartmentConfig& sub : last.departments) pending.push_back(std::move(sub));
    last.departments.clear();  // `last` now goes without recursing
  }
}

}  // namespace quorvel::governance
