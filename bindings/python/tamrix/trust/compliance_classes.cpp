/*
 * Describes four value types of the compliance engine to Python through static tables of
 * signatures, methods, attributes and slots, which the spec() functions at the end hand to the
 * class framework. Calls with arguments parse them against a signature, convert them to engine
 * types and wrap the outcome in a Python object; attributes and reprs read the wrapped value
 * through read_shared. The classes meet in two places: a requirement hands out its
 * HumanCompetency, and a report hands out its ComplianceStatus. The functions keep no state
 * between calls, and a failed conversion ends the call with nullptr.
 */
#include "tamrix/trust/compliance_classes.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "common/quote.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "tamrix/trust/trust_vocabulary.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using ovex::compliance::ComplianceReport;
using Competency = ovex::records::CompetencyCategory;
using Status = ovex::records::ComplianceStatus;

// ---------------------------------------------------------------------------
// HumanCompetency

constexpr frame::Signature kEthicalSig{"HumanCompetency.ethical_judgment()", {}, 0};
constexpr frame::Signature kRelationshipSig{"HumanCompetency.relationship_capital()", {}, 0};
constexpr frame::Signature kWisdomSig{"HumanCompetency.contextual_wisdom()", {}, 0};
constexpr frame::Signature kSynthesisSig{"HumanCompetency.creative_synthesis()", {}, 0};
constexpr frame::Signature kEmotionalSig{"HumanCompetency.emotional_intelligence()", {}, 0};
constexpr frame::Signature kCulturalSig{"HumanCompetency.cultural_navigation()", {}, 0};
constexpr frame::Signature kAllSig{"HumanCompetency.all()", {}, 0};

// The list is built on each call from the variants in the engine's spelling table, so its order
// and length follow that table and not the method table below. A category added to the engine
// table therefore appears here at once, but still needs its own signature and static constructor.
// The unnamed first parameter is unused because the method is static.
PyObject* competency_all(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kAllSig, args, nargs, kwnames)) return nullptr;
  return frame::list_of_new<PyHumanCompetency>(ovex::records::spelling_tables::kCompetencyCategory.variants);
}

PyObject* competency_repr(PyObject* self) {
  return frame::read_shared<PyHumanCompetency>(
      self, [](Competency c) { return frame::str("HumanCompetency." + std::string(ovex::records::word(c))); });
}

// Each static constructor names its signature twice, as a template argument of variant_constructor
// and as the table entry's own argument, and the two must stay the same when a line is copied.
// end_of_methods() has to remain last, since CPython reads a method table up to its null entry.
PyMethodDef kCompetencyMethods[] = {
    frame::static_method<&variant_constructor<PyHumanCompetency, Competency::EthicalJudgment, kEthicalSig>>(
        "ethical_judgment", kEthicalSig, ""),
    frame::static_method<&variant_constructor<PyHumanCompetency, Competency::RelationshipCapital, kRelationshipSig>>(
        "relationship_capital", kRelationshipSig, ""),
    frame::static_method<&variant_constructor<PyHumanCompetency, Competency::ContextualWisdom, kWisdomSig>>(
        "contextual_wisdom", kWisdomSig, ""),
    frame::static_method<&variant_constructor<PyHumanCompetency, Competency::CreativeSynthesis, kSynthesisSig>>(
        "creative_synthesis", kSynthesisSig, ""),
    frame::static_method<&variant_constructor<PyHumanCompetency, Competency::EmotionalIntelligence, kEmotionalSig>>(
        "emotional_intelligence", kEmotionalSig, ""),
    frame::static_method<&variant_constructor<PyHumanCompetency, Competency::CulturalNavigation, kCulturalSig>>(
        "cultural_navigation", kCulturalSig, ""),
    frame::static_method<&competency_all>("all", kAllSig, "Returns all six competency categories."),
    frame::end_of_methods(),
};

// The table has no Py_tp_new; values come from the static constructors, from all() and from a
// requirement's competency attribute. The hash slot is set openly to PyObject_HashNotImplemented,
// so hash() raises TypeError and a value cannot be a dict key or a set member, although == works.
PyType_Slot kCompetencySlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&competency_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyHumanCompetency>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// CompetencyRequirement

constexpr frame::Param kRequirementParams[] = {{"competency"}, {"min_level"}, {"justification"}};
// The order of kRequirementParams fixes the indices in requirement_new: a[0] is the competency,
// a[1] the level and a[2] the justification. Reordering the parameters means changing those
// indices too.
constexpr frame::Signature kRequirementSig{"CompetencyRequirement.__new__()", kRequirementParams, 3};

// Arguments are converted from left to right and the first failure stops the chain, so with two
// bad arguments the caller hears about the earlier one. The values gather in a local, and no
// Python object exists until all three have converted. The level is adjusted without an error: 0
// is stored as 1, 3 stays 3 and 9 becomes 5, so the min_level attribute may differ from the number
// passed in.
PyObject* requirement_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  CompetencyRequirementValue v;
  if (!a.parse(kRequirementSig, args, nargs, kwnames) ||
      !frame::copy_instance<PyHumanCompetency>(a[0], a.name(0), v.competency) ||
      !arg_byte(a[1], a.name(1), v.min_level) || !frame::arg_text(a[2], a.name(2), v.justification)) {
    return nullptr;
  }
  // Levels run 1 to 5; anything else in a byte is brought to the nearer end.
  v.min_level = std::clamp<std::uint8_t>(v.min_level, 1, 5);
  return PyCompetencyRequirement::create_in(type, std::move(v));
}

// The requirement stores the plain enumerator and not the Python object given to the constructor,
// so the getter wraps it again. Callers should compare the result with == and not with "is".
PyObject* requirement_competency(PyObject* self) {
  return frame::read_shared<PyCompetencyRequirement>(
      self, [](const CompetencyRequirementValue& v) { return PyHumanCompetency::create(v.competency); });
}
PyObject* requirement_level(PyObject* self) {
  return frame::read_shared<PyCompetencyRequirement>(
      self, [](const CompetencyRequirementValue& v) { return PyLong_FromLong(v.min_level); });
}
PyObject* requirement_justification(PyObject* self) {
  return frame::read_shared<PyCompetencyRequirement>(
      self, [](const CompetencyRequirementValue& v) { return frame::str(v.justification); });
}
// The justification is left out, so two requirements that differ only there print alike.
// std::to_string promotes the 8-bit level to int and thus writes a digit, not a character: level 3
// ends the text with ", level=3)".
PyObject* requirement_repr(PyObject* self) {
  return frame::read_shared<PyCompetencyRequirement>(self, [](const CompetencyRequirementValue& v) {
    return frame::str("CompetencyRequirement(" + std::string(ovex::records::word(v.competency)) +
                      ", level=" + std::to_string(v.min_level) + ")");
  });
}

// The null entry from end_of_getsets() must stay last, because CPython walks an attribute table
// until it meets one.
PyGetSetDef kRequirementGetSets[] = {
    frame::getter<&requirement_competency>("competency", "The required competency."),
    frame::getter<&requirement_level>("min_level", "Minimum competency level required (1-5)."),
    frame::getter<&requirement_justification>("justification", "Why this competency is needed."),
    frame::end_of_getsets(),
};

// This class does have a Py_tp_new, as its values come from Python arguments. Unlike the two
// enumerations, it sets no comparison or hash slot here.
PyType_Slot kRequirementSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&requirement_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&requirement_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ComplianceStatus

constexpr frame::Signature kCompliantSig{"ComplianceStatus.compliant()", {}, 0};
constexpr frame::Signature kPartialSig{"ComplianceStatus.partially_compliant()", {}, 0};
constexpr frame::Signature kNonCompliantSig{"ComplianceStatus.non_compliant()", {}, 0};
constexpr frame::Signature kIndeterminateSig{"ComplianceStatus.indeterminate()", {}, 0};
constexpr frame::Signature kIsCompliantSig{"ComplianceStatus.is_compliant()", {}, 0};

// True is returned for Compliant alone. PartiallyCompliant, NonCompliant and Indeterminate all
// give False, so False does not by itself mean that an assessment failed; callers who need the
// difference must compare the status or read its value attribute.
PyObject* status_is_compliant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyComplianceStatus> call;
  if (!call.begin(kIsCompliantSig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(call.value() == Status::Compliant);
}
// Uses the same display_text as the two reprs below that show a status, so a change to that
// wording reaches the attribute, the status repr and the report repr together.
PyObject* status_value(PyObject* self) {
  return frame::read_shared<PyComplianceStatus>(self,
                                                [](Status s) { return frame::str(ovex::compliance::display_text(s)); });
}
PyObject* status_repr(PyObject* self) {
  return frame::read_shared<PyComplianceStatus>(
      self, [](Status s) { return frame::str("ComplianceStatus." + std::string(ovex::compliance::display_text(s))); });
}

// The first four entries are static and make a status without an instance, while is_compliant is
// an ordinary method that reads one.
PyMethodDef kStatusMethods[] = {
    frame::static_method<&variant_constructor<PyComplianceStatus, Status::Compliant, kCompliantSig>>("compliant",
                                                                                                     kCompliantSig, ""),
    frame::static_method<&variant_constructor<PyComplianceStatus, Status::PartiallyCompliant, kPartialSig>>(
        "partially_compliant", kPartialSig, ""),
    frame::static_method<&variant_constructor<PyComplianceStatus, Status::NonCompliant, kNonCompliantSig>>(
        "non_compliant", kNonCompliantSig, ""),
    frame::static_method<&variant_constructor<PyComplianceStatus, Status::Indeterminate, kIndeterminateSig>>(
        "indeterminate", kIndeterminateSig, ""),
    frame::method<&status_is_compliant>("is_compliant", kIsCompliantSig, "Whether the status is fully compliant."),
    frame::end_of_methods(),
};

PyGetSetDef kStatusGetSets[] = {
    frame::getter<&status_value>("value", "The status as a string."),
    frame::end_of_getsets(),
};

PyType_Slot kStatusSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&status_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyComplianceStatus>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ComplianceReport

constexpr frame::Param kFromJsonParams[] = {{"json_str"}};
constexpr frame::Signature kFromJsonSig{"ComplianceReport.from_json()", kFromJsonParams, 1};
constexpr frame::Signature kToJsonSig{"ComplianceReport.to_json()", {}, 0};

// The text is only a view of the argument, which the caller keeps alive for the length of the
// call. There are two ways to fail: arg_str refuses the argument and sets its own exception, or
// the engine's parser refuses the text and its message is raised as ValueError behind "invalid
// JSON: ".
PyObject* report_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(kFromJsonSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto report = ComplianceReport::from_json(text);
  if (!report) {
    frame::raise(PyExc_ValueError, "invalid JSON: " + report.error().to_string());
    return nullptr;
  }
  // The parsed report is moved into the new object, so a large set of sections is not copied; the
  // local must not be read after this.
  return PyComplianceReport::create(std::move(*report));
}

PyObject* report_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyComplianceReport> call;
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  // The writer cannot fail on these records, so there is no
  // "serialization failed: " case to report.
  return frame::str(call.value().to_json());
}

// Shared path for the report's attributes and repr. The callable gets the report by const
// reference and returns the finished PyObject*, which becomes the getter's own result, so it must
// build its Python value before it returns and not keep the reference.
template <class F>
PyObject* report_field(PyObject* self, F f) {
  return frame::read_shared<PyComplianceReport>(self, f);
}
PyObject* report_title(PyObject* self) {
  return report_field(self, [](const ComplianceReport& r) { return frame::str(r.title); });
}
PyObject* report_framework(PyObject* self) {
  return report_field(self, [](const ComplianceReport& r) { return frame::str(r.framework); });
}
// Hands out the status stored in the report. It is not worked out again from the sections or the
// finding counts.
PyObject* report_status(PyObject* self) {
  return report_field(self, [](const ComplianceReport& r) { return PyComplianceStatus::create(r.overall_status); });
}
// The total is the number the report carries as a field, as is the critical count below; neither
// getter adds up the sections.
PyObject* report_total(PyObject* self) {
  return report_field(self, [](const ComplianceReport& r) { return PyLong_FromUnsignedLongLong(r.total_findings); });
}
PyObject* report_critical(PyObject* self) {
  return report_field(self, [](const ComplianceReport& r) { return PyLong_FromUnsignedLongLong(r.critical_findings); });
}
// Unlike the two finding counts, this number is taken from the section list itself, so it matches
// what the report holds.
PyObject* report_sections(PyObject* self) {
  return report_field(self, [](const ComplianceReport& r) { return PyLong_FromSize_t(r.sections.size()); });
}
// The framework name is free text and goes through append_quoted, which marks where it ends among
// the other parts; the status is a fixed word and stays bare. The title is not shown. With 4
// findings the text ends in ", findings=4)".
PyObject* report_repr(PyObject* self) {
  return report_field(self, [](const ComplianceReport& r) {
    std::string out = "ComplianceReport(framework=";
    common::append_quoted(out, r.framework);
    out += ", status=";
    out += ovex::compliance::display_text(r.overall_status);
    out += ", findings=";
    out += std::to_string(r.total_findings);
    out += ')';
    return frame::str(out);
  });
}

PyMethodDef kReportMethods[] = {
    frame::static_method<&report_from_json>("from_json", kFromJsonSig, "Deserializes a compliance report from JSON."),
    frame::method<&report_to_json>("to_json", kToJsonSig, "Serializes the report to JSON."),
    frame::end_of_methods(),
};

PyGetSetDef kReportGetSets[] = {
    frame::getter<&report_title>("title", "The report title."),
    frame::getter<&report_framework>("framework", "The framework assessed (e.g. \"OVEX v0.8.0\", \"TULM Framework\")."),
    frame::getter<&report_status>("overall_status", "The overall compliance status."),
    frame::getter<&report_total>("total_findings", "Total number of findings across all sections."),
    frame::getter<&report_critical>("critical_findings", "Number of critical findings."),
    frame::getter<&report_sections>("section_count", "Number of sections in the report."),
    frame::end_of_getsets(),
};

// There is no Py_tp_new here: in this binding from_json is what turns outside data into a report.
PyType_Slot kReportSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&report_repr>)},
    {0, nullptr},
};

}  // namespace

// The fields are, in order, the type name, doc text, methods, attributes and slots; nullptr marks
// a table the class does not have. CPython takes the part of a type name before the last dot as
// the module, hence the "builtins." prefix.
frame::ClassSpec HumanCompetencyClass::spec() {
  return {"builtins.HumanCompetency",
          "Six human competency categories from the TULM framework.\n\n"
          "These represent capabilities that AI cannot fully replicate and that require\n"
          "human involvement.",
          kCompetencyMethods, nullptr, kCompetencySlots};
}

// This is the one class here with a constructor, so its doc text is put together by class_doc from
// the same signature that requirement_new parses with. Renaming a parameter there needs a matching
// change in the Args text.
frame::ClassSpec CompetencyRequirementClass::spec() {
  return {"builtins.CompetencyRequirement",
          frame::class_doc("CompetencyRequirement", kRequirementSig,
                           "A requirement for a specific human competency at a given level.\n\n"
                           "Args:\n"
                           "    competency: A HumanCompetency instance.\n"
                           "    min_level: Minimum competency level required (1-5).\n"
                           "    justification: Why this competency is needed."),
          nullptr, kRequirementGetSets, kRequirementSlots};
}

frame::ClassSpec ComplianceStatusClass::spec() {
  return {"builtins.ComplianceStatus",
          "Status of a compliance assessment.\n\n"
          "Variants: compliant, partially_compliant, non_compliant, indeterminate.",
          kStatusMethods, kStatusGetSets, kStatusSlots};
}

frame::ClassSpec ComplianceReportClass::spec() {
  return {"builtins.ComplianceReport",
          "A compliance assessment report.\n\n"
          "Contains sections with findings, an overall status, and summary counts.\n"
          "Reports are generated by the OVEX and TULM framework report generators.",
          kReportMethods, kReportGetSets, kReportSlots};
}

}  // namespace quorvel::python::tamrix_area
