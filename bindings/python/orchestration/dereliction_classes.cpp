// OrchDerelictionConfig, OrchDerelictionDetector, OrchDerelictionWarning,
// and the severity and duty vocabularies OrchDerelictionSeverity and
// OrchDutyType.
#include <array>
#include <chrono>
#include <cmath>
#include <string>

#include "common/float_text.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "orchestration/governance_classes.hpp"
#include "orchestration/orch_frame.hpp"
#include "tamrix/governance/governance_time.hpp"

namespace quorvel::python::orchestration {
namespace {

using frame::read_shared;
using frame::str;

// ---------------------------------------------------------------------------
// OrchDerelictionConfig

constexpr frame::Param kConfigParams[] = {{"heartbeat_timeout_secs", false, "60.0"},
                                          {"progress_interval_secs", false, "300.0"},
                                          {"max_idle_time_secs", false, "600.0"},
                                          {"budget_overspend_threshold", false, "1.1"}};
// The count has to equal both the length of kConfigParams and the size of the frame::Args that
// config_new parses into. The default texts in the table describe the signature; the values that
// apply when an argument is left out are the initial values of the locals in config_new, so a
// changed default has to be changed in both places, and in the class text in
// OrchDerelictionConfigClass::spec().
constexpr frame::Signature kConfigSig{"OrchDerelictionConfig.__new__()", kConfigParams, 4};

// Seconds as a duration, the fraction rounded to the nearest nanosecond.
// Limits are compared with elapsed times of at most a few centuries, so a
// limit past the nanosecond count's range (about 292 years) saturates
// without changing any finding.
bool limit_of(double secs, const char* name, std::chrono::nanoseconds& out) {
  // 2^64 is a power of two and so exact as a double. Any double below it can be cast to
  // std::uint64_t without undefined behaviour, which the conversion below depends on.
  constexpr double kTwoTo64 = 18446744073709551616.0;
  // Each comparison is negated instead of being turned round, because NaN makes both of them false
  // and so is refused here. Infinity fails the second test, a negative number the first; -0.0
  // passes and becomes a limit of zero.
  if (!(secs >= 0.0) || !(secs < kTwoTo64)) {
    frame::raise(PyExc_ValueError,
                 std::string(name) + " must be a finite, non-negative number of seconds below 2^64");
    return false;
  }
  // The whole seconds and the fraction are converted apart, so the whole part is multiplied
  // exactly in integers and only the fraction is rounded. For 1.5 this gives 1 * 1000000000 +
  // 500000000 ns. A fraction such as 0.9999999999 rounds up to 1000000000 ns, and the addition
  // carries it into the next second.
  const double whole = std::floor(secs);
  // The 128-bit type is needed because the product can reach about 1.8e28, far past 64 bits. The
  // overflow is thus settled by the comparison with kMax and not by the multiplication.
  __int128 ns = static_cast<__int128>(static_cast<std::uint64_t>(whole)) * 1'000'000'000 +
                static_cast<__int128>(std::llround((secs - whole) * 1e9));
  constexpr __int128 kMax = std::numeric_limits<std::chrono::nanoseconds::rep>::max();
  // With a 64-bit count kMax is 9223372036854775807 ns, about 9.2e9 seconds. A limit of 1e10
  // seconds comes to 1e19 ns and is stored as kMax instead of wrapping to a negative duration.
  out = std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(ns > kMax ? kMax : ns));
  return true;
}

// Converts all four arguments before it checks any range, so a value of the wrong type is reported
// ahead of a number out of range. Of the range checks, the overspend ratio comes first, then the
// three limits in parameter order; the first failure ends the call with its exception set.
PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  // The order matches the first three entries of kConfigParams, since the loop below uses one
  // index for the argument, its name and its slot here. An argument that frame::given turns down
  // leaves its slot untouched.
  double secs[3] = {60.0, 300.0, 600.0};
  double overspend = 1.1;
  if (!a.parse(kConfigSig, args, nargs, kwnames)) return nullptr;
  for (std::size_t i = 0; i < 3; ++i) {
    if (frame::given(a[i]) && !frame::arg_f64(a[i], a.name(i), secs[i])) return nullptr;
  }
  if (frame::given(a[3]) && !frame::arg_f64(a[3], a.name(3), overspend)) return nullptr;
  // NaN would make every comparison with the ratio false, so it is stopped here. Finiteness is the
  // only condition this function puts on the ratio.
  if (!std::isfinite(overspend)) {
    frame::raise(PyExc_ValueError, "budget_overspend_threshold must be finite (not NaN or Inf)");
    return nullptr;
  }
  DerelictionSettings s;
  s.config.budget_overspend_threshold = overspend;
  // The heartbeat is kept a second time as the caller's own number. The limit in s.config is
  // rounded to nanoseconds and may be saturated, so config_repr could not get the original figure
  // back from it.
  s.heartbeat_secs = secs[0];
  if (!limit_of(secs[0], a.name(0), s.config.heartbeat_timeout) ||
      !limit_of(secs[1], a.name(1), s.config.progress_interval) ||
      !limit_of(secs[2], a.name(2), s.config.max_idle_time)) {
    return nullptr;
  }
  return PyOrchDerelictionConfig::create_in(type, s);
}
PyObject* config_overspend(PyObject* self) {
  return read_shared<PyOrchDerelictionConfig>(self, [](const DerelictionSettings& s) {
    return PyFloat_FromDouble(s.config.budget_overspend_threshold);
  });
}
// Prints the heartbeat from the kept seconds and not from the nanosecond limit, so a heartbeat
// past the saturation point still shows as it was given. The progress and idle limits are left out
// of the text.
PyObject* config_repr(PyObject* self) {
  return read_shared<PyOrchDerelictionConfig>(self, [](const DerelictionSettings& s) {
    return str("OrchDerelictionConfig(heartbeat=" + common::fixed_float(s.heartbeat_secs, 0) +
               "s, overspend=" + common::fixed_float(s.config.budget_overspend_threshold, 2) + ")");
  });
}
// CPython's descriptors point into this array for as long as the type lives, so it has to have
// static storage and end with the closing entry. Only the overspend ratio can be read from Python;
// the three time limits have no getter.
PyGetSetDef kConfigGetSets[] = {
    frame::getter<&config_overspend>("budget_overspend_threshold", nullptr),
    frame::end_of_getsets(),
};
// Python calls tp_new with an argument tuple and a keyword dict, while config_new takes a flat
// array, a count and keyword names; the trampoline stands between the two forms. The zero entry
// ends the table.
PyType_Slot kConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchDerelictionDetector

using Detector = PyOrchDerelictionDetector;

constexpr frame::Param kDetectorParams[] = {{"config", false}};
constexpr frame::Signature kDetectorSig{"OrchDerelictionDetector.__new__()", kDetectorParams, 1};

// Builds the detector from a copy of the given settings, or from a default-constructed
// gov::DerelictionConfig when no configuration is given. In that second case the defaults are
// those of the gov type and not the ones written in config_new, so the two sets have to be kept
// equal by hand.
PyObject* detector_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kDetectorSig, args, nargs, kwnames)) return nullptr;
  gov::DerelictionConfig config;
  if (frame::given(a[0])) {
    // The borrow has to outlive the use of the pointer that extract returns. The settings are
    // copied into the local config before this block ends, so the detector does not depend on the
    // Python configuration object afterwards.
    frame::SharedBorrow borrow;
    auto* given = PyOrchDerelictionConfig::extract(a[0], a.name(0), borrow);
    if (given == nullptr) return nullptr;
    config = given->value.config;
  }
  // The ratio was checked when the configuration was made.
  auto detector = gov::DerelictionDetector::create(config);
  // The result may be read with value() only after ok() has been tested. A refusal by the engine
  // is passed on to Python as a ValueError with the engine's own text.
  if (!detector.ok()) {
    frame::raise(PyExc_ValueError, detector.error());
    return nullptr;
  }
  return Detector::create_in(type, std::move(detector.value()));
}

constexpr frame::Param kAgentParams[] = {{"agent_id"}};
// record_activity and check_agent share kAgentParams, so both take the one argument agent_id; a
// change to that table changes both methods.
constexpr frame::Signature kRecordSig{"OrchDerelictionDetector.record_activity()", kAgentParams, 1};
constexpr frame::Signature kCheckSig{"OrchDerelictionDetector.check_agent()", kAgentParams, 1};

// Takes the id as text and hands the detector the string that parse_uuid_text produced, not the
// caller's text. detector_check does the same, so both methods look an agent up under the same
// form of its id. Text that does not parse ends the call before the detector is touched.
PyObject* detector_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Detector, 1> call;
  if (!call.begin(kRecordSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  std::string id;
  if (!frame::arg_str(call[0], call.name(0), text) || !parse_uuid_text(text, id)) return nullptr;
  call.value()->record_activity(id);
  return frame::none();
}

// Checks a single agent at the time read from gov::governance_now() during this call. Each finding
// becomes one OrchDerelictionWarning in the returned list. As nothing here runs on a timer, a
// dereliction shows up only when a caller asks for it.
PyObject* detector_check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Detector, 1> call;
  if (!call.begin(kCheckSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  std::string id;
  if (!frame::arg_str(call[0], call.name(0), text) || !parse_uuid_text(text, id)) return nullptr;
  return frame::list_of_new<PyOrchDerelictionWarning>(call.value()->check_agent(id, gov::governance_now()));
}

// Reads nothing from the detector, so the text is the same for all instances and tells nothing of
// the agents or limits it holds.
PyObject* detector_repr(PyObject*) { return str("OrchDerelictionDetector()"); }

PyMethodDef kDetectorMethods[] = {
    frame::method<&detector_record>("record_activity", kRecordSig, "Record activity for an agent."),
    frame::method<&detector_check>("check_agent", kCheckSig, "Check agent for derelictions, returns list of warnings."),
    frame::end_of_methods(),
};
PyType_Slot kDetectorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&detector_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&detector_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchDerelictionWarning

using gov::DerelictionWarning;

PyObject* warning_agent(PyObject* self) {
  return read_shared<PyOrchDerelictionWarning>(self, [](const DerelictionWarning& w) { return str(w.agent_id); });
}
PyObject* warning_evidence(PyObject* self) {
  return read_shared<PyOrchDerelictionWarning>(self, [](const DerelictionWarning& w) { return str(w.evidence); });
}
// The stored instant is turned into text by instant_text at each read, so Python gets a str here
// and no datetime object.
PyObject* warning_detected(PyObject* self) {
  return read_shared<PyOrchDerelictionWarning>(self,
                                               [](const DerelictionWarning& w) { return instant_text(w.detected_at); });
}
PyObject* warning_repr(PyObject* self) {
  return read_shared<PyOrchDerelictionWarning>(self, [](const DerelictionWarning& w) {
    return str("OrchDerelictionWarning(agent=" + w.agent_id + ", evidence='" + w.evidence + "')");
  });
}
PyGetSetDef kWarningGetSets[] = {
    frame::getter<&warning_agent>("agent_id", nullptr),
    frame::getter<&warning_evidence>("evidence", nullptr),
    frame::getter<&warning_detected>("detected_at", nullptr),
    frame::end_of_getsets(),
};
// There is no Py_tp_new entry here, unlike the configuration and the detector: in these bindings
// warnings come out of detector_check, and their fields can be read but not set.
PyType_Slot kWarningSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&warning_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchDerelictionSeverity and OrchDutyType

constexpr std::array<std::string_view, 3> kSeverityTexts{"warning", "serious", "critical"};
// Both arrays must follow the order of gov::DerelictionSeverity. severity_new turns a position in
// kSeverityTexts into the enum value, and severity_name_of uses the enum value as a position here.
// The text "serious" is at position 1, becomes the enum value 1 and is shown as "Serious".
constexpr std::array<std::string_view, 3> kSeverityNames{"Warning", "Serious", "Critical"};
constexpr frame::Param kVariantParams[] = {{"variant"}};
constexpr frame::Signature kSeveritySig{"OrchDerelictionSeverity.__new__()", kVariantParams, 1};

// The constructor argument is matched against the lower-case texts, while the name and the repr
// show the capitalised ones. An unknown text gives no index, and the call returns with the
// exception raised during parsing.
PyObject* severity_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view variant;
  if (!a.parse(kSeveritySig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), variant)) return nullptr;
  const auto index = parse_variant(OrchEnum::DerelictionSeverity, variant, kSeverityTexts);
  if (!index) return nullptr;
  return PyOrchDerelictionSeverity::create_in(type, static_cast<gov::DerelictionSeverity>(*index));
}
// Indexes without a range check. Values made by severity_new are positions in a three-entry array
// and so fit; a new enum value needs an entry in both arrays first.
std::string_view severity_name_of(gov::DerelictionSeverity s) { return kSeverityNames[static_cast<std::size_t>(s)]; }
PyObject* severity_name(PyObject* self) {
  return read_shared<PyOrchDerelictionSeverity>(self,
                                                [](gov::DerelictionSeverity s) { return str(severity_name_of(s)); });
}
PyObject* severity_repr(PyObject* self) {
  return read_shared<PyOrchDerelictionSeverity>(self, [](gov::DerelictionSeverity s) {
    return str("OrchDerelictionSeverity('" + std::string(severity_name_of(s)) + "')");
  });
}
PyGetSetDef kSeverityGetSets[] = {
    frame::getter<&severity_name>("name", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kSeveritySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&severity_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&severity_repr>)},
    {0, nullptr},
};

// The order must follow gov::DutyType, because duty_new casts the position to the enum:
// "respect_budget" is at position 2 and becomes the value 2. This array serves parsing alone;
// duty_name and duty_repr take their text from gov::duty_name, so both spellings have to agree for
// a name to read back as it was written.
constexpr std::array<std::string_view, 4> kDutyNames{"respond_to_messages", "report_progress", "respect_budget",
                                                     "complete_assigned_tasks"};
constexpr frame::Signature kDutySig{"OrchDutyType.__new__()", kVariantParams, 1};

PyObject* duty_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view variant;
  if (!a.parse(kDutySig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), variant)) return nullptr;
  const auto index = parse_variant(OrchEnum::DutyType, variant, kDutyNames);
  if (!index) return nullptr;
  return PyOrchDutyType::create_in(type, static_cast<gov::DutyType>(*index));
}
PyObject* duty_name(PyObject* self) {
  return read_shared<PyOrchDutyType>(self, [](gov::DutyType d) { return str(gov::duty_name(d)); });
}
PyObject* duty_repr(PyObject* self) {
  return read_shared<PyOrchDutyType>(
      self, [](gov::DutyType d) { return str("OrchDutyType('" + std::string(gov::duty_name(d)) + "')"); });
}
PyGetSetDef kDutyGetSets[] = {
    frame::getter<&duty_name>("name", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kDutySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&duty_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&duty_repr>)},
    {0, nullptr},
};

}  // namespace

// The same kConfigSig that config_new parses with also goes into the class text, so the documented
// parameters cannot drift from the accepted ones. The defaults named in the prose are written by
// hand.
frame::ClassSpec OrchDerelictionConfigClass::spec() {
  return {"builtins.OrchDerelictionConfig",
          frame::class_doc("OrchDerelictionConfig", kConfigSig,
                           "Configuration for dereliction detection thresholds.\n\nArgs:\n    heartbeat_timeout_secs: "
                           "Max time without heartbeat (default 60).\n    progress_interval_secs: Max time between "
                           "progress reports (default 300).\n    max_idle_time_secs: Max idle time (default 600).\n"
                           "    budget_overspend_threshold: Overspend ratio (default 1.1)."),
          nullptr, kConfigGetSets, kConfigSlots};
}
frame::ClassSpec OrchDerelictionDetectorClass::spec() {
  return {"builtins.OrchDerelictionDetector",
          frame::class_doc("OrchDerelictionDetector", kDetectorSig, "Monitors agent behavior and detects duty derelictions."),
          kDetectorMethods, nullptr, kDetectorSlots};
}
// Takes a plain text instead of frame::class_doc, since this class has no constructor signature to
// show.
frame::ClassSpec OrchDerelictionWarningClass::spec() {
  return {"builtins.OrchDerelictionWarning", "A structured warning for a detected duty dereliction.", nullptr,
          kWarningGetSets, kWarningSlots};
}
frame::ClassSpec OrchDerelictionSeverityClass::spec() {
  return {"builtins.OrchDerelictionSeverity",
          frame::class_doc("OrchDerelictionSeverity", kSeveritySig,
                           "Severity of a dereliction warning: Warning, Serious, Critical."),
          nullptr, kSeverityGetSets, kSeveritySlots};
}
frame::ClassSpec OrchDutyTypeClass::spec() {
  return {"builtins.OrchDutyType",
          frame::class_doc("OrchDutyType", kDutySig,
                           "Types of duties agents are expected to fulfill.\n\nVariants: \"respond_to_messages\", "
                           "\"report_progress\", \"respect_budget\", \"complete_assigned_tasks\"."),
          nullptr, kDutyGetSets, kDutySlots};
}

}  // namespace quorvel::python::orchestration
