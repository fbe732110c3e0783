// OvexNonceTracker, the challenge, the four trust scores and the EU AI Act
// suggestion.
#include "ovex/challenge_classes.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/ascii.hpp"
#include "common/async/clock.hpp"
#include "common/ed25519.hpp"
#include "common/time/utc_date_time.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ovex/canonical.hpp"
#include "ovex/identifiers.hpp"
#include "ovex/records/record_reader.hpp"
#include "ovex/taxonomy_classes.hpp"

namespace quorvel::python {
namespace {

// Gives Python the replay check for challenge nonces, the maker of such challenges, and a few pure
// functions that turn trust facts into scores or article suggestions. A call enters through a
// method or function table, has its arguments parsed against a fixed signature, is converted to
// C++ values and ends in a new Python object, or in nullptr with an exception set. The tracker
// object is the one piece of state kept between calls; the module functions keep none. A challenge
// is not entered in a tracker when it is made: its nonce counts as used only once check_and_record
// has accepted it.
PyObject* value_error(std::string_view text) {
  frame::raise(PyExc_ValueError, text);
  return nullptr;
}

// ---------------------------------------------------------------------------
// OvexNonceTracker

constexpr frame::Param kTrackerNewParams[] = {{"max_age_secs", false, "600"}};
// The last number repeats the length of the parameter table, and the handler's Args or MethodCall
// is sized to match, so a new parameter means changing the table, this count and the handler
// together.
constexpr frame::Signature kTrackerNewSig{"OvexNonceTracker.__new__()", kTrackerNewParams, 1};
constexpr frame::Param kNonceParams[] = {{"nonce_hex"}};
constexpr frame::Signature kCheckSig{"OvexNonceTracker.check_and_record()", kNonceParams, 1};
constexpr frame::Signature kCleanupSig{"OvexNonceTracker.cleanup()", {}, 0};

PyObject* tracker_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kTrackerNewSig, args, nargs, kwnames)) return nullptr;
  // The default stands twice, here as the value used and in the parameter table as text, so the
  // two have to be changed together.
  std::uint64_t secs = 600;
  // An omitted optional argument leaves a null slot, which must be tested before conversion; 600
  // then stays in force.
  if (a[0] != nullptr && !frame::arg_u64(a[0], a.name(0), secs)) return nullptr;
  // Seconds past what nanoseconds hold would wrap into a short (or
  // negative) age; saturated, such a nonce simply never ages out.
  const auto max_age = common::async::saturating_nanoseconds(std::chrono::duration<std::uint64_t>(secs));
  // The tracker sits behind a unique_ptr, so handing it to the Python object moves a pointer and
  // the tracker itself stays where it was built.
  return PyOvexNonceTracker::create_in(type, std::make_unique<ovex::NonceTracker>(max_age));
}

// The decoder's own texts for a text that is not hexadecimal, then the
// length: every even run of hex digits other than 64 is a length fault.
Result<ovex::Nonce, std::string> decode_nonce(std::string_view text) {
  // A full digest is tried first, so the checks below run only for text already refused and merely
  // choose which message it gets.
  auto digest = ovex::records::decode_hex_digest(text);
  if (digest) return *digest;
  // An even run of hex digits can only have failed on its length: 62 digits report "got 31", and
  // an empty text passes both tests and reports "got 0". With 63 digits, or with a "g" among 64
  // characters, the test fails and the decoder's own text is used instead.
  const bool hex_digits = text.size() % 2 == 0 &&
                          std::all_of(text.begin(), text.end(), [](char c) { return common::hex_digit(c) >= 0; });
  if (hex_digits) return Err("nonce must be 32 bytes, got " + std::to_string(text.size() / 2));
  return Err("invalid hex: " + std::move(digest).error());
}

// Decoding comes before the tracker is touched, so a malformed nonce is never recorded. A
// malformed nonce and one the tracker refuses both end as ValueError, and only the message tells
// them apart.
PyObject* tracker_check_and_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexNonceTracker, 1> call;
  if (!call.begin(kCheckSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  if (!frame::arg_str(call[0], call.name(0), text)) return nullptr;
  auto nonce = decode_nonce(text);
  if (!nonce) return value_error(nonce.error());
  // Checking and recording are one call on the tracker. Splitting them into a lookup and a later
  // insert would let two callers with the same nonce both pass the lookup.
  if (auto recorded = call.value()->check_and_record(*nonce); !recorded) {
    return value_error(recorded.error().message());
  }
  // None is the whole success answer; a replay is reported by exception and not by a false result,
  // so a caller cannot miss it by ignoring the return value.
  return frame::none();
}

// Removes expired entries at once instead of waiting for the periodic pruning inside
// check_and_record. A nonce removed here is unknown to the tracker afterwards and would be
// accepted again.
PyObject* tracker_cleanup(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexNonceTracker> call;
  if (!call.begin(kCleanupSig, self, args, nargs, kwnames)) return nullptr;
  call.value()->cleanup();
  return frame::none();
}

// Shared by len() and repr(). The borrow lasts until return, so the count is read while it is
// held; an empty optional means the borrow failed, which is different from a count of 0.
std::optional<std::size_t> nonce_count(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyOvexNonceTracker::of(self)->borrow)) return std::nullopt;
  return PyOvexNonceTracker::of(self)->value->len();
}

// Python's length slot signals an error with -1, so a failed borrow must not come out as 0, which
// would read as an empty tracker.
Py_ssize_t tracker_len(PyObject* self) {
  const auto n = nonce_count(self);
  return n ? static_cast<Py_ssize_t>(*n) : -1;  // at most the capacity
}

// Reports the number of entries only; the nonces themselves do not appear in the text.
PyObject* tracker_repr(PyObject* self) {
  const auto n = nonce_count(self);
  return n ? frame::str("OvexNonceTracker(entries=" + std::to_string(*n) + ")") : nullptr;
}

// CPython reads a method table up to its end marker, so new entries go above that last line. The
// same holds for the slot table below, which ends at the zero slot.
PyMethodDef kTrackerMethods[] = {
    frame::method<&tracker_check_and_record>(
        "check_and_record", kCheckSig,
        "Checks and records a nonce (hex string); raises on replay.\n\nThe nonce is 32 bytes as 64 hexadecimal "
        "digits of either case. A nonce seen before is refused however old it is, until a cleanup has removed "
        "it; every hundredth call first removes the nonces held for max_age_secs or longer.\n\nRaises:\n    "
        "ValueError: \"invalid hex: ...\", \"nonce must be 32 bytes, got <n>\", \"nonce replay detected\", or "
        "\"store error: nonce tracker at maximum capacity (100000)\" (nothing is recorded)."),
    frame::method<&tracker_cleanup>("cleanup", kCleanupSig,
                                    "Removes expired nonce entries: those held for max_age_secs or longer."),
    frame::end_of_methods(),
};

// There is a length slot but no truth slot in this table, so Python's truth test goes by the
// length: a tracker holding nothing is false in "if tracker:". Python code should compare with
// None to ask whether there is a tracker.
PyType_Slot kTrackerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&tracker_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&tracker_repr>)},
    {Py_mp_length, reinterpret_cast<void*>(&frame::len_trampoline<&tracker_len>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// The challenge

constexpr frame::Param kVerifierParams[] = {{"verifier_id"}};
constexpr frame::Signature kChallengeSig{"ovex_create_challenge()", kVerifierParams, 1};

PyObject* create_challenge(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kChallengeSig, args, nargs, kwnames)) return nullptr;
  std::string_view verifier;
  if (!frame::arg_str(a[0], a.name(0), verifier)) return nullptr;
  // A failing generator ends the call with RuntimeError; there is no fallback to a weaker source,
  // because a predictable nonce would defeat the challenge.
  auto nonce = common::ed25519::random_seed();  // 32 bytes of the operating system's generator
  if (!nonce) {
    frame::raise(PyExc_RuntimeError, "random source failed: " + nonce.error());
    return nullptr;
  }
  const auto now = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  // The order here has to match kKeys below, since values and keys are paired by index. Each Ref
  // owns its new string, so an early return frees whichever were made.
  frame::Ref values[3] = {
      frame::Ref::steal(frame::str(ovex::canonical::encode_hex(std::span<const std::uint8_t>(*nonce)))),
      frame::Ref::steal(frame::str(now.to_rfc3339_offset())),
      frame::Ref::steal(frame::str(verifier)),
  };
  static constexpr const char* kKeys[3] = {"nonce", "timestamp", "verifier_id"};
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (std::size_t i = 0; i < 3; ++i) {
    // A string that could not be built is noticed here, before it reaches the dict.
    // PyDict_SetItemString takes its own reference, so the Refs still release theirs at the end.
    if (!values[i] || PyDict_SetItemString(dict.get(), kKeys[i], values[i].get()) < 0) return nullptr;
  }
  // Gives the one owned reference to the caller; returning get() instead would let the Ref destroy
  // the dict on the way out.
  return dict.release();
}

PyMethodDef kChallengeDef = frame::function<&create_challenge>(
    "ovex_create_challenge", kChallengeSig,
    "Creates a challenge for challenge-response authentication.\n\nReturns a dict: \"nonce\" (64 lowercase "
    "hexadecimal digits of 32 random bytes from the operating system), \"timestamp\" (RFC 3339, UTC, \"+00:00\") "
    "and \"verifier_id\". Pass the nonce to an OvexNonceTracker to refuse its replay.");

// ---------------------------------------------------------------------------
// Scores

constexpr frame::Param kPostureParams[] = {{"posture"}};
constexpr frame::Signature kPostureSig{"ovex_posture_score()", kPostureParams, 1};
constexpr frame::Param kDepthParams[] = {{"depth"}};
constexpr frame::Signature kDepthSig{"ovex_chain_depth_score()", kDepthParams, 1};
constexpr frame::Param kCoverageParams[] = {{"dimensions_present"}};
constexpr frame::Signature kCoverageSig{"ovex_constraint_coverage_score()", kCoverageParams, 1};
constexpr frame::Param kTrackRecordParams[] = {{"anchor_count"}, {"chain_age_days"}};
constexpr frame::Signature kTrackRecordSig{"ovex_track_record_score()", kTrackRecordParams, 2};

// One row of the posture table: the exact text accepted from Python and the score it earns.
struct PostureScore {
  std::string_view posture;
  unsigned score;
};
// The array's size is part of its type, so a seventh posture needs the 6 raised too. The
// function's docstring lists the same scores and has to follow.
constexpr std::array<PostureScore, 6> kPostureScores = {{{"pseudo", 0},
                                                         {"pseudo_agent", 0},
                                                         {"supervised", 25},
                                                         {"shared_planning", 50},
                                                         {"continuous_insight", 75},
                                                         {"delegated", 100}}};

PyObject* posture_score(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kPostureSig, args, nargs, kwnames)) return nullptr;
  std::string_view posture;
  if (!frame::arg_str(a[0], a.name(0), posture)) return nullptr;
  for (const auto& row : kPostureScores) {
    // The comparison is exact, so "Delegated" or a trailing space matches no row and falls through
    // to the ValueError, which quotes the text as given.
    if (row.posture == posture) return PyLong_FromUnsignedLong(row.score);
  }
  return value_error("unknown OVEX posture: '" + std::string(posture) + "'");
}

PyObject* chain_depth_score(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kDepthSig, args, nargs, kwnames)) return nullptr;
  std::uint64_t depth = 0;
  if (!frame::arg_u64(a[0], a.name(0), depth)) return nullptr;
  static constexpr unsigned kByDepth[] = {0, 100, 80, 60};
  // The bound of 4 is the length of kByDepth and keeps the index inside it: depth 3 reads 60,
  // while 4 and anything larger take 40 without touching the array. Depth 0 scores 0, so the best
  // score belongs to depth 1.
  return PyLong_FromUnsignedLong(depth < 4 ? kByDepth[depth] : 40);
}

PyObject* constraint_coverage_score(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kCoverageSig, args, nargs, kwnames)) return nullptr;
  std::uint64_t present = 0;
  if (!frame::arg_u64(a[0], a.name(0), present)) return nullptr;
  // The count is capped before the multiplication, so a huge argument cannot wrap: 3 gives 60, and
  // 7 is cut to 5 and gives 100.
  return PyLong_FromUnsignedLongLong(20 * std::min<std::uint64_t>(present, 5));
}

PyObject* track_record_score(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kTrackRecordSig, args, nargs, kwnames)) return nullptr;
  std::uint64_t anchors = 0, age_days = 0;
  if (!frame::arg_u64(a[0], a.name(0), anchors) || !frame::arg_u64(a[1], a.name(1), age_days)) return nullptr;
  std::uint64_t score = 0;
  // The thresholds are tested from the highest down, so the first match decides; in the opposite
  // order 100 anchors would already match "at least 1". The chain's age matters only in this
  // branch: 40 anchors give 50 at any age.
  if (anchors >= 100) {
    // Integer division counts only full 30-day spans: 95 days are 3 spans and give 75 + 15 = 90,
    // 29 days add nothing, and from 150 days the score stays at 100. Capping the spans at 5 before
    // multiplying keeps a very large age from overflowing.
    score = 75 + std::min<std::uint64_t>(5 * std::min<std::uint64_t>(age_days / 30, 5), 25);
  } else if (anchors >= 50) {
    score = 75;
  } else if (anchors >= 10) {
    score = 50;
  } else if (anchors >= 1) {
    score = 25;
  }
  return PyLong_FromUnsignedLongLong(score);
}

// A CPython function object keeps a pointer to its PyMethodDef, so these entries live in static
// storage and must not become locals.
PyMethodDef kScoreDefs[] = {
    frame::function<&posture_score>(
        "ovex_posture_score", kPostureSig,
        "Score of a trust posture, 0 to 100: \"pseudo\" and \"pseudo_agent\" 0, \"supervised\" 25, "
        "\"shared_planning\" 50, \"continuous_insight\" 75, \"delegated\" 100 (exact, case-sensitive).\n\n"
        "Raises:\n    ValueError: \"unknown OVEX posture: '<posture>'\"."),
    frame::function<&chain_depth_score>(
        "ovex_chain_depth_score", kDepthSig,
        "Score of a delegation chain's depth: 0 gives 0, 1 gives 100, 2 gives 80, 3 gives 60, deeper 40."),
    frame::function<&constraint_coverage_score>(
        "ovex_constraint_coverage_score", kCoverageSig,
        "Score of the constraint dimensions present: 20 for each, 100 from five on."),
    frame::function<&track_record_score>(
        "ovex_track_record_score", kTrackRecordSig,
        "Score of an audit track record: no anchors 0, 1-9 give 25, 10-49 give 50, 50-99 give 75; from 100 "
        "anchors 75 plus 5 for every full 30 days of chain age, 100 at most."),
};

// ---------------------------------------------------------------------------
// The EU AI Act suggestion

constexpr frame::Param kSuggestParams[] = {{"has_financial", false, "False"},
                                           {"has_human_oversight", false, "False"},
                                           {"has_data_access", false, "False"},
                                           {"has_transparency_log", false, "False"}};
constexpr frame::Signature kSuggestSig{"ovex_suggest_eu_ai_act_articles()", kSuggestParams, 4};

PyObject* suggest_articles(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kSuggestSig, args, nargs, kwnames)) return nullptr;
  // A flag that is not passed keeps the value the coverage record starts with.
  ovex::ConstraintCoverage coverage;
  // Position i here must be the same flag as position i in kSuggestParams. Swapping two entries
  // would still compile and would quietly suggest articles for the wrong flag.
  bool* const flags[4] = {&coverage.has_financial, &coverage.has_human_oversight, &coverage.has_data_access,
                          &coverage.has_transparency_log};
  for (std::size_t i = 0; i < 4; ++i) {
    if (a[i] != nullptr && !frame::arg_flag(a[i], a.name(i), *flags[i])) return nullptr;
  }
  return frame::list_of_new<PyOvexEuAiActArticle>(ovex::suggest_eu_ai_act_articles(coverage));
}

PyMethodDef kSuggestDef = frame::function<&suggest_articles>(
    "ovex_suggest_eu_ai_act_articles", kSuggestSig,
    "Suggests the EU AI Act articles that apply, from four coverage flags (bools; NumPy bools too).\n\nIn this "
    "order: financial Article6, Article9; transparency log Article13, Article52; human oversight Article14; data "
    "access Article15; then always Article69.");

}  // namespace

// The null pointer stands where a class with attributes passes its getter table, so the age limit
// given at construction cannot be read back from Python.
frame::ClassSpec OvexNonceTrackerClass::spec() {
  return {"builtins.OvexNonceTracker",
          frame::class_doc("OvexNonceTracker", kTrackerNewSig,
                           "Nonce tracker for replay protection in challenge-response authentication.\n\nHolds at "
                           "most 100000 nonces, each for at least max_age_secs seconds on the monotonic clock; "
                           "len() is the number held."),
          kTrackerMethods, nullptr, kTrackerSlots};
}

bool add_nonce_tracker_class(PyObject* module) { return frame::add_class<OvexNonceTrackerClass>(module); }
bool add_challenge_function(PyObject* module) { return frame::add_function(module, &kChallengeDef); }
bool add_score_functions(PyObject* module) {
  // Iterates by reference because the address of the entry is handed on; a loop copy would be gone
  // while the function object still pointed to it. The first failure stops the loop and leaves the
  // functions added before it in the module.
  for (PyMethodDef& def : kScoreDefs) {
    if (!frame::add_function(module, &def)) return false;
  }
  return true;
}
bool add_suggestion_function(PyObject* module) { return frame::add_function(module, &kSuggestDef); }

}  // namespace quorvel::python
