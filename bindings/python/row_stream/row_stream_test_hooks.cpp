// The test hook _row_stream_fetches(): the number of batch fetches every
// RowStream of the process has sent to a database, for tests that count
// round trips. Built only with the module's test hooks.
#include "core/register.hpp"
#include "frame/frame.hpp"
#include "row_stream/row_stream_class.hpp"

namespace quorvel::python {

namespace {

PyObject* fetch_count(PyObject*, PyObject*) noexcept {
  return PyLong_FromUnsignedLongLong(row_stream_detail::fetch_count());
}

constexpr frame::Signature kFetchesSig{"_row_stream_fetches()", {}, 0};

PyMethodDef kHooks[] = {
    {"_row_stream_fetches", &fetch_count, METH_NOARGS,
     frame::signed_doc("_row_stream_fetches", nullptr, kFetchesSig,
                       "Batch fetches RowStreams have sent to a database so far.")},
    frame::end_of_methods(),
};

}  // namespace

bool add_row_stream_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, kHooks) == 0; }

}  // namespace quorvel::python
