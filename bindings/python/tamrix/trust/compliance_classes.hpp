// Human competencies and compliance reports from Python:
//
//   HumanCompetency        six TULM competency categories (static constructors, all())
//   CompetencyRequirement  (competency, min_level, justification), the level clamped to 1..5
//   ComplianceStatus       the four outcomes of an assessment
//   ComplianceReport       from_json(json_str) / to_json(), read-only summary attributes
//
// HumanCompetency and ComplianceStatus are enumerations: no constructor,
// equal only to their own class with the same code, unhashable. A report is
// read whole and never changes; its sections and findings show only in
// to_json. None of the classes can be subclassed. Every function needs the
// interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>

#include "frame/frame.hpp"
#include "ovex/compliance/compliance_report.hpp"
#include "tamrix/area_class.hpp"

namespace quorvel::python::tamrix_area {

struct CompetencyRequirementValue {
  ovex::records::CompetencyCategory competency = ovex::records::CompetencyCategory::EthicalJudgment;
  std::uint8_t min_level = 1;  // 1 to 5
  std::string justification;
};

QV_AREA_CLASS(HumanCompetency, ovex::records::CompetencyCategory);
QV_AREA_CLASS(CompetencyRequirement, CompetencyRequirementValue);
QV_AREA_CLASS(ComplianceStatus, ovex::records::ComplianceStatus);
QV_AREA_CLASS(ComplianceReport, ovex::compliance::ComplianceReport);

}  // namespace quorvel::python::tamrix_area
