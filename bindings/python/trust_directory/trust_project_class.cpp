// TrustProject: the two factories, the key hand-backs, recording, checks,
// repair, posture, shadow mode and the inspection methods, in the order of
// the class's method table.
#include "trust_directory/trust_project_class.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "common/case_mapping.hpp"
#include "common/secret_text.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ovex/records/spellings.hpp"
#include "trust_directory/constraint_envelope_class.hpp"
#include "trust_directory/envelope_values.hpp"
#include "trust_directory/report_classes.hpp"
#include "trust_directory/shadow_classes.hpp"
#include "trust_directory/trust_directory_frame.hpp"
#include "core/value/json_record.hpp"
#include "ovex/records/record_reader.hpp"

namespace quorvel::python {
namespace {

namespace zo = zavov_odade;
using zo::TrustDirectoryError;
using zo::TrustProject;
// The outcome of a trust directory operation. Helpers below often wrap it in std::optional: the
// optional says whether the work ran at all, the result inside says whether the project accepted
// it.
template <class T>
using TrustResult = Result<T, TrustDirectoryError>;
using Cell = TrustProjectCell;
using ovex::records::TrustLevel;

// Runs `work(project)` with the cell held and the interpreter lock
// released; false (with the Python error set) only when the cell cannot be
// taken. Whatever `work` needs of Python must be converted before.
template <class F>
bool run_on_project(const std::shared_ptr<Cell>& cell, F&& work) {
  // The cell is taken before the interpreter lock is given up, because a failure here has to set a
  // Python error.
  StateLock held = lock_state_or_raise(cell->mutex);
  if (!held) return false;
  // Declared after `held`, so it is destroyed first: the interpreter lock comes back while the
  // cell is still held. A thread that blocked on the mutex while keeping the interpreter lock
  // would therefore deadlock with this one.
  frame::GilRelease nogil;
  // Runs exactly once, so a callback may move its captures into the project. It must not raise
  // Python errors; callers store a result in a local and turn it into an exception after this
  // returns.
  work(cell->project);
  return true;
}

// A path as text: bytes that are not UTF-8 become U+FFFD.
PyObject* path_text(const std::filesystem::path& path) {
  // native() is a narrow string on POSIX, where file names are plain bytes with no promised
  // encoding.
  const std::string& s = path.native();
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

// Takes the spelling from the enumeration's own word table, so check() and shadow_check() return
// the same names for the same verdict.
PyObject* verdict_name(zo::EnforcementVerdict verdict) { return frame::str(ovex::records::word(verdict)); }

// An optional list of texts: omitted or None is empty.
bool arg_text_list_or_empty(PyObject* o, const char* param, std::vector<std::string>& out) {
  // When nothing was given, `out` is left untouched and the call succeeds, so the caller must pass
  // in an empty vector.
  return !frame::given(o) || arg_str_list(o, param, out);
}

// The one JSON value of `text` read as T (a string, an enumeration), with
// the reader's message and position on failure.
template <class T>
Result<T, core::json::Error> read_json_value(std::string_view text) {
  // read_document drives the reader over the text, and the lambda reads the single value with the
  // same read_member that record fields use, so an enumeration is accepted here by the rules that
  // apply in a file.
  return core::json::read_document<T>(text, [](core::json::Reader& r, T& out) {
    return ovex::records::read_member(r, out);
  });
}

// `literal` must already carry its double quotes, as quoted() makes them. On failure `out` keeps
// its old value and ValueError is set with the reader's text.
template <class T>
bool read_enum_or_raise(std::string_view literal, T& out) {
  auto read = read_json_value<T>(literal);
  if (!read) {
    frame::raise(PyExc_ValueError, read.error().to_string());
    return false;
  }
  out = *read;
  return true;
}

// `text` as the JSON string literal it makes between double quotes.
std::string quoted(std::string_view text) {
  // The text is not escaped on purpose of decoding: a backslash sequence in it acts as a JSON
  // escape, and a double quote in it ends the literal early, which the reader then judges. The
  // reserve covers the two added quotes, so "public" with 6 characters becomes a literal of 8.
  std::string q;
  q.reserve(text.size() + 2);
  q += '"';
  q += text;
  q += '"';
  return q;
}

// ---------------------------------------------------------------------------
// create and load

constexpr frame::Param kCreateParams[] = {{"trust_dir"}, {"name"}, {"author"}, {"envelope", false, nullptr}};
// The count has to agree with the parameter table and with the frame::Args<4> that create() parses
// into; the indices a[0] to a[3] follow the table's order.
constexpr frame::Signature kCreateSig{"TrustProject.create()", kCreateParams, 4};
constexpr frame::Param kLoadParams[] = {{"trust_dir"}};
constexpr frame::Signature kLoadSig{"TrustProject.load()", kLoadParams, 1};

// Shared last step of create() and load(). It makes Python objects or sets a Python error, so it
// must run with the interpreter lock held. On success the project moves into a shared cell, which
// pairs it with the mutex that later method calls take.
PyObject* wrap_project(TrustResult<TrustProject> opened) {
  if (!opened) return trust_error_to_pyerr(opened.error());
  return wrap_value<TrustProjectClass>(std::make_shared<Cell>(std::move(opened).value()));
}

// Works in three phases: convert the arguments with the interpreter lock, create the directory
// without it, then wrap the result with it again. No cell is needed yet, since no other thread can
// see the project before it is wrapped.
PyObject* create(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kCreateSig, args, nargs, kwnames)) return nullptr;
  std::string_view dir, name, author;
  // Conversion stops at the first argument that fails, so the Python error that is set names that
  // one.
  if (!frame::arg_str(a[0], a.name(0), dir) || !frame::arg_str(a[1], a.name(1), name) ||
      !frame::arg_str(a[2], a.name(2), author)) {
    return nullptr;
  }
  // Stays empty when the argument is omitted or None, and the project is then created without an
  // envelope.
  std::optional<tamrix::ConstraintEnvelope> envelope;
  if (frame::given(a[3])) {
    // The envelope is copied out of its Python object now, because creation runs without the
    // interpreter lock and must not read an object that Python code can reach.
    if (!copy_constraint_envelope(a[3], a.name(3), envelope.emplace())) return nullptr;
  }
  std::filesystem::path path{std::string(dir)};
  std::string project_name(name), project_author(author);
  // Declared outside the block so that the result can be built while the interpreter lock is
  // released and read once it is held again.
  std::optional<TrustResult<TrustProject>> made;
  {
    frame::GilRelease nogil;
    made.emplace(TrustProject::create(path, std::move(project_name), std::move(project_author), std::move(envelope)));
  }
  return wrap_project(std::move(*made));
}

// Opens a project in the same three phases as create(), but first settles which directory may be
// opened. All file access, the trust root's path check included, happens with the interpreter lock
// released.
PyObject* load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kLoadSig, args, nargs, kwnames)) return nullptr;
  std::string_view dir;
  if (!frame::arg_str(a[0], a.name(0), dir)) return nullptr;
  std::filesystem::path path{std::string(dir)};
  std::optional<TrustResult<TrustProject>> opened;
  {
    frame::GilRelease nogil;
    // The authority's public key is to come from a named variable; both branches below hand the
    // same source to TrustProject::load.
    const auto authority = zo::AuthorityKeySource::variable(zo::kAuthorityPubkeyVariable);
    // With a trust root configured, the caller's path must resolve under the containment check,
    // and the resolved path is what gets opened. Without a root the path is used as given.
    if (const auto& root = zo::configured_trust_root()) {
      auto resolved = zo::resolve_trust_dir(path, *root, /*containment=*/true);
      if (resolved) {
        opened.emplace(TrustProject::load(*resolved, authority));
      } else {
        // A refusal is carried out as a value and the load is not attempted. Raising here would be
        // wrong, since the interpreter lock is not held in this block.
        opened.emplace(Err(std::move(resolved).error()));
      }
    } else {
      opened.emplace(TrustProject::load(path, authority));
    }
  }
  return wrap_project(std::move(*opened));
}

// ---------------------------------------------------------------------------
// Keys

constexpr frame::Signature kExportSig{"TrustProject.export_operational_key_hex()", {}, 0};
constexpr frame::Param kHexParams[] = {{"hex_key"}};
// The single parameter matches the size 1 given to MethodCall in set_key().
constexpr frame::Signature kSetKeySig{"TrustProject.set_operational_key_hex()", kHexParams, 1};
constexpr frame::Signature kResolveSig{"TrustProject.resolve_operational_key_from_env()", {}, 0};

// Does not go through run_on_project: the Python str has to be made while the cell is held, which
// needs the interpreter lock too. Both are held until return, so the work between them must stay
// short.
PyObject* export_key(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustProject> call;
  if (!call.begin(kExportSig, self, args, nargs, kwnames)) return nullptr;
  // The local shared pointer is declared before the lock, so it is destroyed after it and the
  // mutex outlives the lock taken on it.
  std::shared_ptr<Cell> cell = call.value();
  StateLock held = lock_state_or_raise(cell->mutex);
  if (!held) return nullptr;
  std::optional<std::string> key = cell->project.export_operational_key_hex();
  // No key is an ordinary answer and gives None rather than an exception.
  if (!key) return frame::none();
  // The str is made while the cell is held, so no second copy of the text
  // outlives the call here.
  PyObject* text = frame::str(*key);
  // Runs whether or not the str could be made; there is no early return between reading the key
  // and wiping it. If frame::str failed, `text` is null and the error it set is passed on.
  common::wipe_string(*key);
  return text;
}

// The key is read straight from the argument's UTF-8 buffer even while the interpreter lock is
// released. That holds because a str is immutable and the caller keeps its arguments alive for the
// whole call.
PyObject* set_key(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustProject, 1> call;
  if (!call.begin(kSetKeySig, self, args, nargs, kwnames)) return nullptr;
  std::string_view hex;  // the str's own UTF-8 text: no copy of the key here
  if (!frame::arg_str(call[0], call.name(0), hex)) return nullptr;
  std::optional<TrustResult<void>> bound;
  // Two failures are kept apart here: false means the cell could not be taken and the error is
  // already set, while an error inside `bound` is the project refusing the key and still has to be
  // raised.
  if (!run_on_project(call.value(), [&](TrustProject& p) { bound.emplace(p.set_operational_key_hex(hex)); })) {
    return nullptr;
  }
  if (!*bound) return trust_error_to_pyerr(bound->error());
  return frame::none();
}

// Passes the configured trust root and the environment key source to the project, which does the
// checking and binding. It takes no arguments, so the outcome depends on the process's
// configuration and on the project alone.
PyObject* resolve_key(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustProject> call;
  if (!call.begin(kResolveSig, self, args, nargs, kwnames)) return nullptr;
  std::optional<TrustResult<bool>> bound;
  if (!run_on_project(call.value(), [&](TrustProject& p) {
        bound.emplace(p.bind_operational_signer(zo::configured_trust_root(), zo::KeySource::environment()));
      })) {
    return nullptr;
  }
  if (!*bound) return trust_error_to_pyerr(bound->error());
  // The first star opens the optional, the second the result. False is handed back as a normal
  // value, so a caller that ignores it can go on with a project that is not able to sign.
  return frame::boolean(**bound);
}

// ---------------------------------------------------------------------------
// Recording

constexpr frame::Param kDecisionParams[] = {{"decision"},
                                            {"rationale"},
                                            {"decision_type"},
                                            {"confidence", false, nullptr},
                                            {"alternatives", false, nullptr},
                                            {"risks", false, nullptr},
                                            {"related_decisions", false, nullptr},
                                            {"evidence", false, nullptr},
                                            {"review_requirement", false, "\"standard\""},
                                            {"confidentiality", false, "\"public\""}};
// Ten parameters, matching the MethodCall size in record_decision(), which reads them by position;
// inserting one in the table shifts the indices used there.
constexpr frame::Signature kDecisionSig{"TrustProject.record_decision()", kDecisionParams, 10};
constexpr frame::Param kMilestoneParams[] = {{"version"}, {"description"}, {"file_path", false, nullptr}};
constexpr frame::Signature kMilestoneSig{"TrustProject.record_milestone()", kMilestoneParams, 3};

// The decision type's text decoded as a JSON string literal (so "\t"
// becomes a tab); a text that is not one stays as it is.
zo::DecisionType decision_type_of(std::string_view text) {
  // Given a backslash followed by t, the literal decodes to one tab. A text holding a bare double
  // quote does not form one whole literal, so the undecoded text is used. This never fails: any
  // text reaches from_str one way or the other. `decoded` must stay in scope until from_str
  // returns, as the view points into it.
  auto decoded = read_json_value<std::string>(quoted(text));
  return zo::DecisionType::from_str(decoded ? std::string_view(*decoded) : text);
}

// Unlike confidentiality_of below, there is no case-folding step of its own here; which spellings
// pass is up to the enumeration's reader.
bool review_requirement_of(std::string_view text, zo::ReviewRequirement& out) {
  return read_enum_or_raise(quoted(text), out);
}

// Compares without regard to case for the letters A to Z alone; other bytes, those of multi-byte
// UTF-8 characters included, must match exactly. Because the folding never changes a length, texts
// of different sizes can be rejected at once.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Shifts an upper-case letter by the distance between the alphabets: 'S' is 83, and 83 - 65 +
    // 97 gives 115, which is 's'.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// One of the five level names in any letter case; any other text is the
// reader's unknown-variant ValueError, never a silent Public.
bool confidentiality_of(std::string_view text, zo::ConfidentialityLevel& out) {
  using L = zo::ConfidentialityLevel;
  // Built once and used twice, first for decoding and then, if no level matched, for the error.
  const std::string literal = quoted(text);
  // The comparison uses the decoded text, so JSON escapes in the argument count as the characters
  // they stand for. "PUBLIC" decodes to itself and matches the Public level through ascii_iequal.
  if (auto decoded = read_json_value<std::string>(literal)) {
    for (L level : {L::Public, L::Restricted, L::Confidential, L::Secret, L::TopSecret}) {
      if (ascii_iequal(*decoded, ovex::records::word(level))) {
        out = level;
        return true;
      }
    }
  }
  // Reached when the literal does not decode or names none of the five levels. Reading it as the
  // enumeration yields the error text, with `out` left unset.
  return read_enum_or_raise(literal, out);
}

// The optional must hold a result. Both callers return early when run_on_project gives false, so
// the anchor has been filled by the time they get here.
PyObject* anchor_id_or_raise(const std::optional<TrustResult<std::string>>& anchor) {
  if (!*anchor) return trust_error_to_pyerr(anchor->error());
  return frame::str(**anchor);
}

// Converts and checks all ten arguments, builds the complete record, and only then takes the cell.
// A bad argument therefore leaves the project untouched and never waits for another thread's work.
PyObject* record_decision(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustProject, 10> call;
  if (!call.begin(kDecisionSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view decision, rationale, type_text;
  if (!frame::arg_str(call[0], call.name(0), decision) || !frame::arg_str(call[1], call.name(1), rationale) ||
      !frame::arg_str(call[2], call.name(2), type_text)) {
    return nullptr;
  }
  std::optional<double> confidence;
  // An omitted or None confidence leaves the optional empty, so the record can tell "not stated"
  // from a confidence of 0.
  if (frame::given(call[3]) && !arg_optional_float(call[3], call.name(3), confidence)) return nullptr;
  std::vector<std::string> alternatives, risks, related, evidence;
  // The four lists are converted in parameter order, and the first bad one ends the call with its
  // own name in the error.
  if (!arg_text_list_or_empty(call[4], call.name(4), alternatives) ||
      !arg_text_list_or_empty(call[5], call.name(5), risks) ||
      !arg_text_list_or_empty(call[6], call.name(6), related) ||
      !arg_text_list_or_empty(call[7], call.name(7), evidence)) {
    return nullptr;
  }
  // These defaults must stay equal to the default texts in kDecisionParams, which do not set the
  // values themselves. They pass through the same parsing as texts from the caller.
  std::string_view review_text = "standard", confidentiality_text = "public";
  if (call[8] != nullptr && !frame::arg_str(call[8], call.name(8), review_text)) return nullptr;
  if (call[9] != nullptr && !frame::arg_str(call[9], call.name(9), confidentiality_text)) return nullptr;
  zo::ReviewRequirement review{};
  zo::ConfidentialityLevel confidentiality{};
  // The review requirement is read first, so when both texts are bad the error is about that one.
  if (!review_requirement_of(review_text, review) || !confidentiality_of(confidentiality_text, confidentiality)) {
    return nullptr;
  }
  // The time is taken before the wait for the cell. It marks when the call was made, not when the
  // record was written, so two threads may write their records in another order than their
  // timestamps suggest.
  zo::DecisionRecord record = zo::DecisionRecord::create(
      std::string(decision), std::string(rationale), decision_type_of(type_text), confidence,
      std::move(alternatives), std::move(risks), std::move(related), std::move(evidence),
      zo::UtcDateTime::from_system(std::chrono::system_clock::now()), review, confidentiality);
  std::optional<TrustResult<std::string>> anchor;
  if (!run_on_project(call.value(), [&](TrustProject& p) { anchor.emplace(p.record_decision(record)); })) {
    return nullptr;
  }
  return anchor_id_or_raise(anchor);
}

// The two texts are copied into strings inside the callback, with the interpreter lock released;
// the views stay valid there because the caller keeps the argument objects alive.
PyObject* record_milestone(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustProject, 3> call;
  if (!call.begin(kMilestoneSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view version, description;
  if (!frame::arg_str(call[0], call.name(0), version) || !frame::arg_str(call[1], call.name(1), description)) {
    return nullptr;
  }
  std::optional<std::string> file_text;
  if (!frame::arg_optional_str(call[2], call.name(2), file_text)) return nullptr;
  // Stays empty when file_path is omitted or None, so the project is told that there is no file
  // instead of being given an empty path.
  std::optional<std::filesystem::path> file;
  if (file_text) file.emplace(std::move(*file_text));
  std::optional<TrustResult<std::string>> anchor;
  if (!run_on_project(call.value(), [&](TrustProject& p) {
        anchor.emplace(p.record_milestone(std::string(version), std::string(description), file));
      })) {
    return nullptr;
  }
  return anchor_id_or_raise(anchor);
}

// ---------------------------------------------------------------------------
// Checks

constexpr frame::Param kCheckParams[] = {
    {"action"}, {"resource_path", false, nullptr}, {"channel", false, nullptr}, {"estimated_cost", false, nullptr}};
// check() and shadow_check() share one parameter table, which is what lets check_args serve both;
// a change to the table changes both methods.
constexpr frame::Signature kCheckSig{"TrustProject.check()", kCheckParams, 4};
constexpr frame::Signature kShadowCheckSig{"TrustProject.shadow_check()", kCheckParams, 4};

// Fills the action and the context in parameter order and stops at the first failure. The context
// may then be partly filled, and the callers drop it. Fields for omitted arguments keep the values
// of a fresh context. `action` is a view into the caller's str and lives as long as the call.
bool check_args(const frame::MethodCall<PyTrustProject, 4>& call, std::string_view& action,
                zo::EnforcementContext& context) {
  return frame::arg_str(call[0], call.name(0), action) &&
         frame::arg_optional_str(call[1], call.name(1), context.resource_path) &&
         frame::arg_optional_str(call[2], call.name(2), context.channel) &&
         (!frame::given(call[3]) || arg_optional_float(call[3], call.name(3), context.estimated_cost));
}

// A fresh enforcer per call: no session state carries from one check to
// the next, and the project's own enforcer is left alone.
PyObject* check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Outcomes are gathered in `verdict` without touching Python: a verdict, or the error from
  // building the enforcer. They become a name or an exception after the interpreter lock is back.
  frame::MethodCall<PyTrustProject, 4> call;
  if (!call.begin(kCheckSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view action;
  zo::EnforcementContext context;
  if (!check_args(call, action, context)) return nullptr;
  std::optional<TrustResult<zo::EnforcementVerdict>> verdict;
  if (!run_on_project(call.value(), [&](TrustProject& p) {
        // A project without an envelope has no limits to test, so each action is approved.
        if (!p.envelope) {
          verdict.emplace(zo::EnforcementVerdict::AutoApproved);
          return;
        }
        // Built from the envelope as it stands at this moment, with the cell held, so no other
        // method call can replace the envelope halfway through. The enforcer is gone when the
        // callback ends.
        auto enforcer = zo::StrictEnforcer::create(*p.envelope);
        if (!enforcer) {
          // An envelope from which no enforcer can be made ends in an exception, not in an
          // approval.
          verdict.emplace(Err(std::move(enforcer).error()));
          return;
        }
        verdict.emplace((*enforcer)->check_detailed(action, context).verdict);
      })) {
    return nullptr;
  }
  if (!*verdict) return trust_error_to_pyerr(verdict->error());
  return verdict_name(**verdict);
}

// In contrast to check(), this asks the enforcers the project already holds. Neither call reports
// a failure through a result here, so a plain verdict is enough.
PyObject* shadow_check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustProject, 4> call;
  if (!call.begin(kShadowCheckSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view action;
  zo::EnforcementContext context;
  if (!check_args(call, action, context)) return nullptr;
  // This starting value is also the answer when the project has neither shadow mode nor an
  // enforcer of its own.
  zo::EnforcementVerdict verdict = zo::EnforcementVerdict::AutoApproved;
  if (!run_on_project(call.value(), [&](TrustProject& p) {
        // Shadow mode comes first: its enforcer evaluates the action and supplies the verdict, and
        // the project's own enforcer is not asked a second time. Calls made this way feed the data
        // behind shadow_report() and shadow_records().
        if (p.shadow) {
          verdict = p.shadow->enforcer->evaluate(action, context);
        } else if (p.enforcer) {
          verdict = p.enforcer->check_detailed(action, context).verdict;
        }
      })) {
    return nullptr;
  }
  return verdict_name(verdict);
}

// ---------------------------------------------------------------------------
// Verification, repair and posture

constexpr frame::Signature kVerifySig{"TrustProject.verify()", {}, 0};
constexpr frame::Param kRepairParams[] = {{"dry_run", false, "False"}};
constexpr frame::Signature kRepairSig{"TrustProject.repair()", kRepairParams, 1};
constexpr frame::Signature kPostureSig{"TrustProject.posture()", {}, 0};
constexpr frame::Param kTransitionParams[] = {{"target"}, {"reason"}};
constexpr frame::Signature kTransitionSig{"TrustProject.transition_posture()", kTransitionParams, 2};

// An exception means the verification could not be carried out. Problems found in the project are
// part of the returned report, so a caller has to look at the report and not just at whether the
// call raised.
PyObject* verify(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustProject> call;
  if (!call.begin(kVerifySig, self, args, nargs, kwnames)) return nullptr;
  std::optional<TrustResult<zo::VerificationReport>> report;
  if (!run_on_project(call.value(), [&](TrustProject& p) { report.emplace(p.verify()); })) return nullptr;
  if (!*report) return trust_error_to_pyerr(report->error());
  return wrap_value<VerificationReportClass>(std::move(*report).value());
}

PyObject* repair(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustProject, 1> call;
  if (!call.begin(kRepairSig, self, args, nargs, kwnames)) return nullptr;
  // Must agree with the default text "False" in kRepairParams.
  bool dry_run = false;
  // Only an omitted argument keeps the default; an explicit None is passed to arg_bool.
  if (call[0] != nullptr && !frame::arg_bool(call[0], call.name(0), dry_run)) return nullptr;
  std::optional<TrustResult<zo::RepairReport>> report;
  if (!run_on_project(call.value(), [&](TrustProject& p) { report.emplace(p.repair(dry_run)); })) return nullptr;
  if (!*report) return trust_error_to_pyerr(report->error());
  return wrap_value<RepairReportClass>(std::move(*report).value());
}

// A project with no posture set gives an empty optional, which becomes None; there is no error
// result to raise here.
PyObject* posture(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustProject> call;
  if (!call.begin(kPostureSig, self, args, nargs, kwnames)) return nullptr;
  std::optional<TrustLevel> level;
  if (!run_on_project(call.value(), [&](TrustProject& p) { level = p.posture(); })) return nullptr;
  if (!level) return frame::none();
  return frame::str(ovex::records::word(*level));
}

// Settles the target level before taking the cell, so an unknown name raises ValueError without
// waiting for or touching the project.
PyObject* transition_posture(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustProject, 2> call;
  if (!call.begin(kTransitionSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view target, reason;
  if (!frame::arg_str(call[0], call.name(0), target) || !frame::arg_str(call[1], call.name(1), reason)) {
    return nullptr;
  }
  // The names are lower case because they are compared with the folded target. The error message
  // below lists the same five by hand and must follow any change here.
  static constexpr std::array<std::pair<std::string_view, TrustLevel>, 5> kTargets = {{
      {"untrusted", TrustLevel::Untrusted},
      {"restricted", TrustLevel::Restricted},
      {"supervised", TrustLevel::Supervised},
      {"autonomous", TrustLevel::Autonomous},
      {"full", TrustLevel::Full},
  }};
  // "Supervised" and "SUPERVISED" both fold to "supervised" and select the same level. Spaces are
  // not trimmed, so a padded name is refused.
  const std::string folded = common::unicode_lower(target);
  std::optional<TrustLevel> level;
  // No early exit is needed: the five names differ, so at most one of them can match.
  for (const auto& [name, value] : kTargets) {
    if (folded == name) level = value;
  }
  if (!level) {
    // Quotes the caller's text as it was given, not the folded form.
    frame::raise(PyExc_ValueError, "invalid trust level: '" + std::string(target) +
                                       "'; expected one of: untrusted, restricted, supervised, autonomous, full");
    return nullptr;
  }
  std::optional<TrustResult<void>> moved;
  // Whether the move is allowed is decided by the project; a refusal comes back in `moved`.
  if (!run_on_project(call.value(), [&](TrustProject& p) { moved.emplace(p.transition_posture(*level, reason)); })) {
    return nullptr;
  }
  if (!*moved) return trust_error_to_pyerr(moved->error());
  return frame::none();
}

// ---------------------------------------------------------------------------
// Inspection

constexpr frame::Signature kTrustDirSig{"TrustProject.trust_dir()", {}, 0};
constexpr frame::Signature kLegacySig{"TrustProject.legacy_operational_key_path()", {}, 0};
constexpr frame::Signature kNameSig{"TrustProject.project_name()", {}, 0};
constexpr frame::Signature kAuthorSig{"TrustProject.author()", {}, 0};

// Copies the path out under the cell and builds the Python string afterwards, as the string cannot
// be made while the interpreter lock is released. The other inspection methods follow the same
// pattern.
PyObject* trust_dir(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustProject> call;
  if (!call.begin(kTrustDirSig, self, args, nargs, kwnames)) return nullptr;
  std::filesystem::path dir;
  if (!run_on_project(call.value(), [&](TrustProject& p) { dir = p.trust_dir; })) return nullptr;
  return path_text(dir);
}

// Asks the project for the path on each call and stores nothing, so the answer can change between
// calls. An empty optional becomes None.
PyObject* legacy_key_path(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustProject> call;
  if (!call.begin(kLegacySig, self, args, nargs, kwnames)) return nullptr;
  std::optional<std::filesystem::path> path;
  if (!run_on_project(call.value(), [&](TrustProject& p) { path = p.legacy_operational_key_path(); })) {
    return nullptr;
  }
  if (!path) return frame::none();
  return path_text(*path);
}

// Reads the manifest held in memory by this object; the manifest file is not read again here.
PyObject* project_name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustProject> call;
  if (!call.begin(kNameSig, self, args, nargs, kwnames)) return nullptr;
  std::string name;
  if (!run_on_project(call.value(), [&](TrustProject& p) { name = p.manifest.project_name; })) return nullptr;
  return frame::str(name);
}

PyObject* author(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustProject> call;
  if (!call.begin(kAuthorSig, self, args, nargs, kwnames)) return nullptr;
  std::string text;
  if (!run_on_project(call.value(), [&](TrustProject& p) { text = p.manifest.author; })) return nullptr;
  return frame::str(text);
}

// ---------------------------------------------------------------------------
// Shadow mode

constexpr frame::Param kEnableParams[] = {{"candidate_envelope"}};
constexpr frame::Signature kEnableSig{"TrustProject.enable_shadow()", kEnableParams, 1};
constexpr frame::Signature kDisableSig{"TrustProject.disable_shadow()", {}, 0};
constexpr frame::Signature kActiveSig{"TrustProject.is_shadow_active()", {}, 0};
constexpr frame::Signature kShadowReportSig{"TrustProject.shadow_report()", {}, 0};
constexpr frame::Signature kPromoteSig{"TrustProject.shadow_promote()", {}, 0};
constexpr frame::Signature kShadowRecordsSig{"TrustProject.shadow_records()", {}, 0};

// Copies the candidate before the interpreter lock is released, so later changes to the Python
// object do not reach the running shadow mode.
PyObject* enable_shadow(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustProject, 1> call;
  if (!call.begin(kEnableSig, self, args, nargs, kwnames)) return nullptr;
  tamrix::ConstraintEnvelope candidate;
  if (!copy_constraint_envelope(call[0], call.name(0), candidate)) return nullptr;
  std::optional<TrustResult<void>> enabled;
  if (!run_on_project(call.value(),
                      [&](TrustProject& p) { enabled.emplace(p.enable_shadow_mode(std::move(candidate))); })) {
    return nullptr;
  }
  if (!*enabled) return trust_error_to_pyerr(enabled->error());
  return frame::none();
}

// Turns an empty report into None; shared by the final report of disable_shadow() and the running
// one of shadow_report().
PyObject* optional_shadow_report(std::optional<zo::ShadowReport> report) {
  if (!report) return frame::none();
  return wrap_value<ShadowReportClass>(std::move(*report));
}

PyObject* disable_shadow(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustProject> call;
  if (!call.begin(kDisableSig, self, args, nargs, kwnames)) return nullptr;
  // Three layers with separate meanings: the outer optional says the call ran, the result says
  // whether the teardown worked, and the inner optional is empty when shadow mode was not active.
  std::optional<TrustResult<std::optional<zo::ShadowReport>>> ended;
  if (!run_on_project(call.value(), [&](TrustProject& p) { ended.emplace(p.disable_shadow_mode()); })) {
    return nullptr;
  }
  if (!*ended) return trust_error_to_pyerr(ended->error());
  return optional_shadow_report(std::move(*ended).value());
}

// The answer holds for the moment the cell was held; another thread may start or end shadow mode
// before the caller acts on it.
PyObject* is_shadow_active(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustProject> call;
  if (!call.begin(kActiveSig, self, args, nargs, kwnames)) return nullptr;
  bool active = false;
  if (!run_on_project(call.value(), [&](TrustProject& p) { active = p.shadow.has_value(); })) return nullptr;
  return frame::boolean(active);
}

// Reads the statistics and leaves shadow mode running. The report object is made after the cell is
// released, from a value held in this function.
PyObject* shadow_report(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustProject> call;
  if (!call.begin(kShadowReportSig, self, args, nargs, kwnames)) return nullptr;
  std::optional<zo::ShadowReport> report;
  if (!run_on_project(call.value(), [&](TrustProject& p) {
        if (p.shadow) report = p.shadow->enforcer->report();
      })) {
    return nullptr;
  }
  return optional_shadow_report(std::move(report));
}

// Inactive shadow mode surfaces as an error from the project, whereas disable_shadow(),
// shadow_report() and shadow_records() treat it as an ordinary case.
PyObject* shadow_promote(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustProject> call;
  if (!call.begin(kPromoteSig, self, args, nargs, kwnames)) return nullptr;
  std::optional<TrustResult<void>> promoted;
  if (!run_on_project(call.value(), [&](TrustProject& p) { promoted.emplace(p.promote_shadow_candidate()); })) {
    return nullptr;
  }
  if (!*promoted) return trust_error_to_pyerr(promoted->error());
  return frame::none();
}

PyObject* shadow_records(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrustProject> call;
  if (!call.begin(kShadowRecordsSig, self, args, nargs, kwnames)) return nullptr;
  // Stays empty when shadow mode is off, so Python gets an empty list and not None. The records
  // are gathered under the cell and converted to Python objects after it is released, which keeps
  // a long list from blocking other threads' project calls.
  std::vector<zo::ShadowRecord> records;
  if (!run_on_project(call.value(), [&](TrustProject& p) {
        if (p.shadow) records = p.shadow->enforcer->records();
      })) {
    return nullptr;
  }
  return records_to_pylist<ShadowRecordClass>(std::move(records));
}

// Texts go in as they are: a quote in the name is not escaped.
PyObject* project_repr(PyObject* self) {
  // Takes its own share of the cell, so the project stays alive while the interpreter lock is
  // released below.
  std::shared_ptr<Cell> cell = PyTrustProject::of(self)->value;
  std::filesystem::path dir;
  std::string name, text_author;
  // Reads all three values under one hold of the cell, so they belong to the same state. This also
  // means that repr() waits while another thread is working on the project, and that it raises if
  // the cell cannot be taken.
  if (!run_on_project(cell, [&](TrustProject& p) {
        dir = p.trust_dir;
        name = p.manifest.project_name;
        text_author = p.manifest.author;
      })) {
    return nullptr;
  }
  // The directory goes through path_text because its bytes may not be valid UTF-8, so the result
  // is joined from Python strings instead of one C++ string.
  frame::Ref dir_text = frame::Ref::steal(path_text(dir));
  if (!dir_text) return nullptr;
  frame::Ref head = frame::Ref::steal(frame::str("TrustProject(dir='"));
  // For the example in the class text the whole comes to TrustProject(dir='/data/p1', name='p1',
  // author='alice').
  frame::Ref tail = frame::Ref::steal(frame::str("', name='" + name + "', author='" + text_author + "')"));
  // The pieces are checked before joining, and each Ref releases its string on any return path.
  if (!head || !tail) return nullptr;
  frame::Ref front = frame::Ref::steal(PyUnicode_Concat(head.get(), dir_text.get()));
  if (!front) return nullptr;
  return PyUnicode_Concat(front.get(), tail.get());
}

// Each entry pairs a function with the same signature object that the function parses its
// arguments by, so the two must be changed together. The table has static storage because
// CPython's method objects keep pointing into it, and the closing entry marks its end.
PyMethodDef kMethods[] = {
    frame::static_method<&create>("create", kCreateSig,
                                  "Create a new trust project in `trust_dir` (which must not exist yet)."),
    frame::static_method<&load>("load", kLoadSig,
                                "Open an existing trust project; it cannot sign until its operational key is "
                                "handed back."),
    frame::method<&export_key>(
        "export_operational_key_hex", kExportSig,
        "Hand back the operational private signing key of a project this very object created: creation is the only "
        "moment the key exists, it is never written to disk, a loaded project can never produce it, and losing it "
        "makes the project unsignable for good. The value is the signing key and belongs in a secret store or a "
        "file with mode 0600, never in a log or on a shared screen; the internal copy is wiped, the Python string "
        "cannot be. None is the normal answer for a loaded project, also after a key was supplied to it."),
    frame::method<&set_key>("set_operational_key_hex", kSetKeySig,
                            "Hand the operational signing key (64 hex characters) back to a loaded project."),
    frame::method<&resolve_key>(
        "resolve_operational_key_from_env", kResolveSig,
        "Supply the operational signing key from the launch environment: ZAVOV_ODADE_OPERATIONAL_KEY (hex) or, "
        "when that is unset or empty, the permission-checked file named by ZAVOV_ODADE_OPERATIONAL_KEY_FILE. The "
        "trust root must name this exact project and its genesis must be verified out of band; both are checked "
        "only when a key is injected. True: a key was bound; False: nothing was injected, which is not a fallback "
        "-- the project stays unable to sign."),
    frame::method<&record_decision>("record_decision", kDecisionSig,
                                    "Record a decision and sign its audit anchor; returns the anchor id."),
    frame::method<&record_milestone>("record_milestone", kMilestoneSig,
                                     "Record a milestone and sign its audit anchor; returns the anchor id."),
    frame::method<&verify>("verify", kVerifySig,
                           "Verify the integrity of the project and return the report with validity and issues."),
    frame::method<&check>("check", kCheckSig,
                          "Check an action against the project's envelope with a fresh enforcer; returns the "
                          "verdict name."),
    frame::method<&repair>("repair", kRepairSig, "Repair the project's folders and manifest counts."),
    frame::method<&posture>("posture", kPostureSig, "The current trust posture's name, or None if not set."),
    frame::method<&transition_posture>("transition_posture", kTransitionSig, "Move to another trust posture."),
    frame::method<&trust_dir>("trust_dir", kTrustDirSig, "The trust directory path."),
    frame::method<&legacy_key_path>(
        "legacy_operational_key_path", kLegacySig,
        "The path of a legacy operational private key file \"keys/private.key\" still lying in the directory "
        "(written by older versions), or None when the directory is clean; capture the key out of band and delete "
        "the file, since loading a project only logs a warning about it."),
    frame::method<&project_name>("project_name", kNameSig, "The project name from the manifest."),
    frame::method<&author>("author", kAuthorSig, "The project author from the manifest."),
    frame::method<&enable_shadow>("enable_shadow", kEnableSig, "Start shadow mode with a candidate envelope."),
    frame::method<&disable_shadow>(
        "disable_shadow", kDisableSig,
        "Disable shadow mode and return the final report, or None when shadow mode was not active. Tearing it "
        "down writes a signed \"shadow_disabled\" audit anchor and so needs the operational signer, which a "
        "freshly loaded project does not hold; without it the method raises and leaves shadow enforcement intact."),
    frame::method<&is_shadow_active>("is_shadow_active", kActiveSig, "Whether shadow mode is active."),
    frame::method<&shadow_check>("shadow_check", kShadowCheckSig,
                                 "Check an action in shadow mode (both envelopes); returns the production verdict."),
    frame::method<&shadow_report>("shadow_report", kShadowReportSig,
                                  "The current divergence statistics, or None when shadow mode is not active."),
    frame::method<&shadow_promote>(
        "shadow_promote", kPromoteSig,
        "Promote the candidate envelope to production, end shadow mode and clean up the shadow folder on disk; "
        "raises when shadow mode is not active."),
    frame::method<&shadow_records>("shadow_records", kShadowRecordsSig,
                                   "A snapshot of the shadow evaluation records; empty when shadow mode is not "
                                   "active."),
    frame::end_of_methods(),
};

// The trampoline adapts project_repr to the slot's C signature; the zero entry ends the list.
PyType_Slot kSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&project_repr>)},
                        {0, nullptr}};

}  // namespace

// Hands out pointers to the static tables above, which stay valid after this returns.
frame::ClassSpec TrustProjectClass::spec() {
  return {"builtins.TrustProject",
          "A trust project backed by a directory on disk; mutating methods are serialised by an in-process lock "
          "and a file lock.\n\n"
          "Example:\n"
          "    project = TrustProject.create(\"/data/p1\", \"p1\", \"alice\")\n"
          "    project.record_decision(\"use sqlite\", \"small and local\", \"architecture\")\n"
          "    assert project.verify().is_valid",
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python
