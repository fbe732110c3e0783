// The building blocks of challenge-response authentication and trust
// scoring, as Python classes and module functions:
//
//   OvexNonceTracker(max_age_secs=600)   replay protection over
//       ovex/nonce_tracker.hpp (100000 nonces at most): check_and_record
//       (64 hexadecimal digits), cleanup, len, repr; a max_age_secs beyond
//       the monotonic clock's range saturates (such a nonce never ages out)
//   ovex_create_challenge(verifier_id)   a dict of a fresh 32-byte nonce in
//       hexadecimal, the UTC time ("+00:00") and the verifier
//   ovex_posture_score, ovex_chain_depth_score,
//   ovex_constraint_coverage_score, ovex_track_record_score
//                                        fixed tables giving 0 to 100
//   ovex_suggest_eu_ai_act_articles(...) the articles four coverage flags
//       call for, as new OvexEuAiActArticle objects
//
// Everything runs with the interpreter lock held: the tracker's two locks
// are each held for one short step and never together. A nonce's age is
// looked at only when the map is pruned (cleanup(), and every hundredth
// check), so until then an old nonce is still refused.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "frame/frame.hpp"
#include "ovex/nonce_tracker.hpp"

namespace quorvel::python {

struct OvexNonceTrackerClass {
  using Value = std::unique_ptr<ovex::NonceTracker>;
  static constexpr const char* kName = "OvexNonceTracker";
  static frame::ClassSpec spec();
};
using PyOvexNonceTracker = frame::Class<OvexNonceTrackerClass>;

bool add_nonce_tracker_class(PyObject* module);  // OvexNonceTracker
bool add_challenge_function(PyObject* module);   // ovex_create_challenge
// ovex_posture_score, ovex_chain_depth_score, ovex_constraint_coverage_score, ovex_track_record_score
bool add_score_functions(PyObject* module);
bool add_suggestion_function(PyObject* module);  // ovex_suggest_eu_ai_act_articles

}  // namespace quorvel::python
