/*
 * Turns two Python streaming calls into a RowStream. Each entry point binds its arguments through
 * a MethodCall, has one shared converter fill a StreamArgs, and passes call and struct to one
 * opener, which runs the database call and wraps the stream. The forms differ in the key slot
 * alone: whether it was filled later picks the database method. Conversion must finish before the
 * open, which works on owned C++ values.
 */
#include "zantoria/connection/zantoria_streams.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "row_stream/row_stream_class.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/connection/zantoria_class.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::Zantoria;

// Also replaces an explicit 0. The "1000" texts in the tables below are separate literals and must
// change with it.
constexpr std::uint64_t kDefaultBatch = 1000;

// An entry's position is the slot index the entry points read, so reordering a table means
// changing their call[n] arguments.
constexpr frame::Param kStreamParams[] = {{"sql"}, {"params", false}, {"batch_size", false, "1000"}};
constexpr frame::Param kKeysetParams[] = {{"sql"}, {"key_column"}, {"params", false}, {"batch_size", false, "1000"}};

struct StreamArgs {
  std::string sql;
  std::optional<std::string> key_column;
  std::vector<core::Value> params;
  std::uint64_t batch_size = kDefaultBatch;
};

// sql, then key_column, then params (type check and conversion) and
// batch_size, so an error names the first failing argument.
bool stream_args(PyObject* sql, PyObject* key, PyObject* params, PyObject* batch, StreamArgs& out) {
  std::string_view text;
  if (!frame::arg_str(sql, "sql", text)) return false;
  out.sql.assign(text);
  // Null comes from zantoria_stream alone; the keyset signature requires the column.
  if (key != nullptr) {
    std::string_view column;
    if (!frame::arg_str(key, "key_column", column)) return false;
    out.key_column.emplace(column);
  }
  if (frame::given(params) && !zantoria_area::arg_params(params, "params", out.params)) return false;
  if (batch != nullptr && !frame::arg_u64(batch, "batch_size", out.batch_size)) return false;
  if (out.batch_size == 0) out.batch_size = kDefaultBatch;
  return true;
}

PyObject* open_stream(frame::MethodCall<PyZantoria, 4>& call, const char* op, StreamArgs a) {
  ZantoriaState& state = call.value();
  // Mutable so that the owned arguments can be moved on, which leaves them spent after one run.
  auto opened = run_zantoria(state, [a = std::move(a)](Zantoria& db) mutable {
    if (a.key_column) {
      return db.stream_keyset(std::move(a.sql), std::move(*a.key_column), std::move(a.params), a.batch_size);
    }
    return db.stream(std::move(a.sql), std::move(a.params), a.batch_size);
  });
  // Two layers of failure: an empty outer result means the Python exception is already set, while
  // an inner error still has to be mapped.
  if (!opened) return nullptr;
  if (!*opened) return zantoria_err_to_py(op, opened->error());
  return make_row_stream(state.runtime, std::move(**opened));
}

}  // namespace

// The last number is how many arguments may be positional. The header's extern declaration gives
// these constants external linkage, so its include must stay.
constexpr frame::Signature kZantoriaStreamSig{"Zantoria.stream()", kStreamParams, 3};
constexpr frame::Signature kZantoriaStreamKeysetSig{"Zantoria.stream_keyset()", kKeysetParams, 1};

PyObject* zantoria_stream(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoria, 4> call;
  StreamArgs a;
  if (!call.begin(kZantoriaStreamSig, self, args, nargs, kwnames) ||
      !stream_args(call[0], nullptr, call[1], call[2], a)) {
    return nullptr;
  }
  return open_stream(call, "stream", std::move(a));
}

PyObject* zantoria_stream_keyset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoria, 4> call;
  StreamArgs a;
  if (!call.begin(kZantoriaStreamKeysetSig, self, args, nargs, kwnames) ||
      !stream_args(call[0], call[1], call[2], call[3], a)) {
    return nullptr;
  }
  return open_stream(call, "stream_keyset", std::move(a));
}

const char kZantoriaStreamDoc[] =
    "Stream the rows of `sql` in batches of at most "
    "`batch_size` (0: 1000) on one pooled connection; returns a RowStream. PostgreSQL reads through a server-side "
    "cursor; SQLite and MySQL re-run the statement with LIMIT and OFFSET for each batch.";
const char kZantoriaStreamKeysetDoc[] =
    "As stream, but SQLite and MySQL "
    "page by `key_column` (a bare identifier, in the select list, unique and ascending): each batch starts after "
    "the last key seen, so rows sharing a key across a batch edge are skipped; a row without the key, or with "
    "NULL in it, fails the stream. PostgreSQL reads through its cursor as stream does.";

}  // namespace quorvel::python
