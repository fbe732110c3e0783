// PolicyEngine: named, versioned policies of rbac, abac and custom-expression
// rules (enterprise/policy), handed in as dicts or JSON text, read back as
// dicts, and the access question asked with a context dict.
//
//   engine = PolicyEngine()
//   engine.add_policy({"id": "p", "name": "P", "rules": [
//       {"type": "rbac", "role": "admin", "resource": "users", "action": "write"}]})
//   engine.evaluate("p", {"user": {"user_id": "u", "roles": ["admin"]},
//                         "resource": "users", "action": "write"})   # "allow"
//
// A decision is "allow", {"deny": reason}, or, when nothing evaluated the
// request, {"deny": text, "no_decision": code}. evaluate_all visits the
// policies in ascending id order, so one engine and one context give one
// answer on every run; list_policies lists the ids in that order too.
//
// The dicts are read completely before the engine is touched, and the
// engine checks before it changes, so a failed call leaves it as it was.
// reload_policy refuses a dict whose "id" is not the id it replaces (stored
// under another id, the policy would report an id that does not find it).
// Reading methods borrow the object shared, changing ones exclusively; a
// conflict raises at once. Nothing gives up the interpreter lock.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "enterprise/policy/policy_engine.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::enterprise_bindings {

namespace policy = quorvel::enterprise::policy;

struct PolicyEngineClass {
  using Value = policy::PolicyEngine;
  static constexpr const char* kName = "PolicyEngine";
  static frame::ClassSpec spec();
};
using PyPolicyEngine = frame::Class<PolicyEngineClass>;

}  // namespace quorvel::python::enterprise_bindings
