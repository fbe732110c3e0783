/*
 * Converts a login session between the core record and the Python dict, in both directions.
 * Writing nests dict builders, so the user and token dicts become entries of the session dict.
 * Reading fills a local record field by field, hands the nested user to its own reader, and moves
 * the record to the caller after the last check. The first missing or ill-typed required entry
 * ends the reading with its Python exception set.
 */
#include "enterprise/sso_session_dicts.hpp"

#include <string>
#include <utility>

#include "convert/sequence_args.hpp"
#include "enterprise/enterprise_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::enterprise_bindings {
namespace {

using quorvel::enterprise::sso::SsoSession;
using quorvel::enterprise::sso::SsoUser;

PyObject* text_list(const std::vector<std::string>& texts) {
  return frame::list_of(texts, [](const std::string& s) { return frame::str(s); });
}

// The Ref owns the dict until release(), so an early return on a failed entry also drops the
// half-filled dict.
PyObject* text_dict(const std::map<std::string, std::string>& entries) {
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, value] : entries) {
    frame::Ref k = frame::Ref::steal(frame::str(key));
    frame::Ref v = frame::Ref::steal(frame::str(value));
    // PyDict_SetItem takes references of its own, so k and v still give up theirs at the end of
    // each turn.
    if (!k || !v || PyDict_SetItem(dict.get(), k.get(), v.get()) != 0) return nullptr;
  }
  return dict.release();
}

// An unset name is written as None, which read_user takes as absent, so the name survives a round
// trip.
PyObject* user_to_py(const SsoUser& user) {
  return DictWriter()
      .set("user_id", frame::str(user.user_id))
      .set("email", frame::str(user.email))
      .set("name", frame::optional_str(user.name))
      .set("roles", text_list(user.roles))
      .set("provider", frame::str(user.provider))
      .set("attributes", text_dict(user.attributes))
      .done();
}

// May leave `user` half filled on failure; the caller passes part of a local record that it then
// drops.
bool read_user(PyObject* o, SsoUser& user) {
  if (!PyDict_Check(o)) {
    frame::raise(PyExc_TypeError, "session.user must be a dict");
    return false;
  }
  if (!required_entry_text(o, "user_id", "user missing 'user_id'", user.user_id) ||
      !required_entry_text(o, "email", "user missing 'email'", user.email) ||
      !optional_entry_text(o, "name", user.name, /*none_is_absent=*/true) ||
      !optional_entry_texts(o, "roles", user.roles) ||
      !required_entry_text(o, "provider", "user missing 'provider'", user.provider)) {
    return false;
  }
  frame::Ref attributes;
  if (!find_entry(o, "attributes", attributes)) return false;
  // An absent key is no error for find_entry: it succeeds and leaves the Ref empty, and the user
  // keeps an empty attribute map.
  if (!attributes || !PyDict_Check(attributes.get())) return true;
  // Each entry is held while it is read: a str subclass's methods may run
  // Python code that changes the dict.
  frame::Ref items = frame::Ref::steal(PyDict_Items(attributes.get()));
  if (!items) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    frame::Ref pair = frame::Ref::borrow(PyList_GET_ITEM(items.get(), i));
    std::string key, value;
    if (!entry_text(PyTuple_GET_ITEM(pair.get(), 0), key) || !entry_text(PyTuple_GET_ITEM(pair.get(), 1), value)) {
      return false;
    }
    // If two keys read as the same text, the later pair wins.
    user.attributes.insert_or_assign(std::move(key), std::move(value));
  }
  return true;
}

}  // namespace

PyObject* sso_session_to_py(const SsoSession& session) {
  return DictWriter()
      .set("user", user_to_py(session.user))
      .set("token", frame::str(session.token))
      .set("expires_at", frame::str(session.expires_at.to_rfc3339_offset()))
      .set("idp_session_id", frame::optional_str(session.idp_session_id))
      .set("refresh_token", frame::optional_str(session.refresh_token))
      .set("tokens", DictWriter()
                         .set("id_token", frame::optional_str(session.id_token))
                         .set("access_token", frame::str(session.token))
                         .done())
      .done();
}

bool parse_sso_session_dict(PyObject* o, SsoSession& out) {
  if (!PyDict_Check(o)) {
    frame::raise(PyExc_TypeError, "session must be a dict");
    return false;
  }
  SsoSession session;
  std::string expires_at;
  if (!required_entry_text(o, "token", "session missing 'token'", session.token) ||
      !required_entry_text(o, "expires_at", "session missing 'expires_at'", expires_at)) {
    return false;
  }
  // For example, "2030-01-01T02:00:00+02:00" is kept as midnight UTC of that day. A bad date is
  // reported before the user entry is looked at.
  auto instant = quorvel::common::time::UtcDateTime::parse_rfc3339(expires_at);
  if (!instant) {
    frame::raise(PyExc_ValueError, "invalid expires_at datetime: " + instant.error());
    return false;
  }
  session.expires_at = *instant;
  if (!optional_entry_text(o, "idp_session_id", session.idp_session_id, /*none_is_absent=*/true) ||
      !optional_entry_text(o, "refresh_token", session.refresh_token, /*none_is_absent=*/true)) {
    return false;
  }
  frame::Ref tokens;
  if (!find_entry(o, "tokens", tokens)) return false;
  // The null test must come first: `tokens` is empty when the key is absent, and PyDict_Check
  // reads through its argument.
  if (tokens && PyDict_Check(tokens.get()) &&
      !optional_entry_text(tokens.get(), "id_token", session.id_token, /*none_is_absent=*/true)) {
    return false;
  }
  frame::Ref user;
  // read_user runs only after require_entry has filled `user`, so it gets no null object.
  if (!require_entry(o, "user", "session missing 'user'", user) || !read_user(user.get(), session.user)) {
    return false;
  }
  out = std::move(session);
  return true;
}

}  // namespace quorvel::python::enterprise_bindings
