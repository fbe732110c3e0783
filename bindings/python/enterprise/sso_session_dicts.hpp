// The session dict of SSOProvider: what a completed login is to Python,
// written by every callback and refresh and read back by every method that
// takes a session.
//
//   {"user": {"user_id", "email", "name", "roles", "provider", "attributes"},
//    "token", "expires_at", "idp_session_id", "refresh_token",
//    "tokens": {"id_token", "access_token"}}
//
// "expires_at" is RFC 3339 in UTC with "+00:00" and the fewest fraction
// digits (0, 3, 6 or 9) that are exact; it is read in any offset (and with
// "t" or a space before the time) and kept in UTC. Reading: "token",
// "expires_at", "user" with "user_id", "email" and "provider" are required;
// None counts as absent for "idp_session_id", "refresh_token",
// "tokens"."id_token" and "user"."name"; a "tokens" or "attributes" that is
// no dict is ignored; "tokens"."access_token" is never read ("token" is the
// access token). Token values are copied as they are and never shown in an
// error.
//
// Needs the interpreter lock; nullptr/false means a Python exception is set.
#pragma once

#include <Python.h>

#include "enterprise/sso/sso_records.hpp"

namespace quorvel::python::enterprise_bindings {

PyObject* sso_session_to_py(const quorvel::enterprise::sso::SsoSession& session);

// `out` is written only when the whole dict read.
bool parse_sso_session_dict(PyObject* o, quorvel::enterprise::sso::SsoSession& out);

}  // namespace quorvel::python::enterprise_bindings
