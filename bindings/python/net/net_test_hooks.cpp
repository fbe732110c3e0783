// _set_test_routes(routes, ca_file=None): routes every HttpClient request
// for the named hosts to loopback ports, for tests. Private: set on the
// module but kept out of __all__, not part of the documented surface, and
// built only with the module's test hooks.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/register.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"
#include "net/test_routes.hpp"

namespace quorvel::python {

namespace {

constexpr frame::Param kSetRoutesParams[] = {{"routes"}, {"ca_file", false}};
constexpr frame::Signature kSetRoutesSig{"_set_test_routes()", kSetRoutesParams, 2};

// One {host: port} entry; false with the error (and the note) set.
bool route_of(PyObject* key, PyObject* value, net::TestRoute& out) {
  std::string_view host;
  if (!frame::arg_str(key, "routes", host)) return false;
  if (host.empty() || host.find_first_of(":/[] \t\r\n") != std::string_view::npos) {
    frame::raise(PyExc_ValueError, "a routed host must be a plain host name, got '" + std::string(host) + "'");
    frame::add_param_note("routes");
    return false;
  }
  // bool is an int subclass, but True as a port is a mistake.
  if (!PyLong_Check(value) || PyBool_Check(value)) {
    frame::raise_not_instance(value, "int", "routes");
    return false;
  }
  std::int64_t port = 0;
  if (!frame::arg_i64(value, "routes", port)) return false;
  if (port < 1 || port > 65535) {
    frame::raise(PyExc_ValueError, "the port for '" + std::string(host) + "' must be between 1 and 65535, got " +
                                       std::to_string(port));
    frame::add_param_note("routes");
    return false;
  }
  out.host = std::string(host);
  out.port = static_cast<std::uint16_t>(port);
  return true;
}

PyObject* set_test_routes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kSetRoutesSig, args, nargs, kwnames)) return nullptr;
  std::vector<net::TestRoute> routes;
  if (a[0] != Py_None) {
    if (!frame::arg_dict(a[0], a.name(0))) return nullptr;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(a[0], &pos, &key, &value)) {
      net::TestRoute r;
      if (!route_of(key, value, r)) return nullptr;
      routes.push_back(std::move(r));
    }
  }
  std::optional<std::string> ca_file;
  if (frame::given(a[1])) {
    std::string_view path;
    if (!frame::arg_str(a[1], a.name(1), path)) return nullptr;
    ca_file = std::string(path);
    // Checked now, so a wrong path fails here rather than as a TLS error
    // on some later request.
    if (::access(ca_file->c_str(), R_OK) != 0) {
      PyErr_SetFromErrnoWithFilename(PyExc_OSError, ca_file->c_str());
      frame::add_param_note("ca_file");
      return nullptr;
    }
  }
  net::set_test_routes(std::move(routes), std::move(ca_file));
  return frame::none();
}

PyMethodDef kFunctions[] = {
    frame::function<&set_test_routes>("_set_test_routes", kSetRoutesSig, ""),
    frame::end_of_methods(),
};

}  // namespace

bool add_net_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, kFunctions) == 0; }

}  // namespace quorvel::python
