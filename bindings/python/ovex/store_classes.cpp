// OvexMemoryStore, OvexFilesystemStore and OvexSqlxStore.
#include "ovex/store_classes.hpp"

#include <openssl/crypto.h>

#include <string>
#include <utility>

#include "bridge/call.hpp"
#include "common/sql/sqlite_create_mode.hpp"
#include "convert/sequence_args.hpp"
#include "frame/method_call.hpp"
#include "ovex/ovex_errors.hpp"

namespace quorvel::python {
namespace {

using ovex::OvexError;
using ovex::store::FilesystemStore;
using ovex::store::MemoryStore;
using ovex::store::SqlxStore;

// The SQL store's opening waits on the shared OVEX runtime with the
// interpreter lock released. A count is one short store call, driven on the
// calling thread's own loop (the OVEX runtime relaying for a thread that
// cannot drive one), since the hand-over to a runtime's workers and back
// would be most of its time. Each operation holds its store, so Ctrl-C may
// leave it to finish by itself.
constexpr bridge::Policy kStoreCalls{bridge::on(ProcessRuntime::Ovex), bridge::Interrupted::leave};
constexpr bridge::Policy kCountCalls{bridge::here(ProcessRuntime::Ovex), bridge::Interrupted::leave};

// Adapter that drops the return value of ovex_error_to_pyerr, so it can be passed to outcome_to_py
// as a plain callback; what it leaves behind is the Python error that was set.
void raise_ovex(const OvexError& error) { ovex_error_to_pyerr(error); }

// The unsigned conversion keeps the full 64-bit range, so a count above 2^63 - 1 doesn't turn
// negative. Gives a new reference, or nullptr with the error set when Python cannot allocate the
// int.
PyObject* count_to_py(std::uint64_t n) { return PyLong_FromUnsignedLongLong(n); }

// A std::string wiped before it is freed.
struct WipedText {
  std::string text;
  WipedText() = default;
  explicit WipedText(std::string_view v) : text(v) {}
  // Neither copied nor assigned: assigning over text could free or shorten its buffer before the
  // destructor has wiped it. Declaring these also suppresses the implicit moves.
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  // OPENSSL_cleanse rather than memset, which a compiler may drop as a dead store just before the
  // buffer is freed. It covers size() bytes, not the capacity, so the text must not be shortened
  // or regrown once it is filled; both users below hold it const.
  ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
};

// ---------------------------------------------------------------------------
// OvexMemoryStore

constexpr frame::Signature kMemoryNewSig{"OvexMemoryStore.__new__()", {}, 0};
constexpr frame::Signature kMemoryCountSig{"OvexMemoryStore.block_count()", {}, 0};

// The new store goes straight into the object, with no error branch in between, unlike the file
// and SQL constructors.
PyObject* memory_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kMemoryNewSig, args, nargs, kwnames)) return nullptr;
  return PyOvexMemoryStore::create_in(type, MemoryStore::create());
}

// The count, 0 when the store reports an error; nullopt (RuntimeError set)
// when the runtime could not be had.
std::optional<std::uint64_t> memory_count(PyObject* self) {
  // The result has two layers. The outer one is empty when the bridge could not make the call; the
  // inner one is the store's own answer, a count or an error.
  auto counted = bridge::call_on_held<PyOvexMemoryStore>(kCountCalls, self,
                                                         [](MemoryStore& s) { return s.block_count(); });
  if (!counted) return std::nullopt;
  // The first star reaches the store's answer, the second its number. An answer of 3 gives 3 and a
  // store error gives 0, so only a failed bridge call makes the two callers raise.
  return *counted ? **counted : 0;
}

// Doesn't go through outcome_to_py as the other two stores do, since memory_count has already
// turned a store error into 0.
PyObject* memory_block_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kMemoryCountSig, args, nargs, kwnames)) return nullptr;
  const auto n = memory_count(self);
  return n ? count_to_py(*n) : nullptr;
}

// Makes a real store call, so even repr() can raise when the runtime cannot be had. A store of two
// blocks prints OvexMemoryStore(blocks=2); blocks=0 stands for an empty store and for a store
// error alike.
PyObject* memory_repr(PyObject* self) {
  const auto n = memory_count(self);
  return n ? frame::str("OvexMemoryStore(blocks=" + std::to_string(*n) + ")") : nullptr;
}

// CPython keeps pointers into a method table instead of copying it, so the array needs static
// storage, and the end entry is what stops the scan.
PyMethodDef kMemoryMethods[] = {
    frame::method<&memory_block_count>(
        "block_count", kMemoryCountSig,
        "Returns the number of stored blocks.\n\nRaises:\n    RuntimeError: the shared trust runtime cannot be "
        "acquired. A store read error still renders as 0 rather than raising."),
    frame::end_of_methods(),
};

// The store is built in tp_new, so no object of the class exists without one; the methods rely on
// that and don't check for an empty pointer.
PyType_Slot kMemorySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&memory_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&memory_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexFilesystemStore

constexpr frame::Param kFsNewParams[] = {{"base_dir"}, {"passphrase"}};
// The last number counts all parameters, not just the required ones: kSqlNewSig also gives 2,
// although max_connections may be left out.
constexpr frame::Signature kFsNewSig{"OvexFilesystemStore.__new__()", kFsNewParams, 2};
constexpr frame::Signature kFsCountSig{"OvexFilesystemStore.block_count()", {}, 0};
constexpr frame::Param kStoreKeyParams[] = {{"key_id"}, {"key_bytes"}};
constexpr frame::Signature kStoreKeySig{"OvexFilesystemStore.store_key()", kStoreKeyParams, 2};
constexpr frame::Param kLoadKeyParams[] = {{"key_id"}};
constexpr frame::Signature kLoadKeySig{"OvexFilesystemStore.load_key()", kLoadKeyParams, 1};

// Both arguments are checked before create() runs, so a wrong type leaves the disk untouched.
// create() is called directly and not through the bridge, so the directories are made on the
// calling thread.
PyObject* fs_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kFsNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view base_dir, passphrase;
  if (!frame::arg_str(a[0], a.name(0), base_dir) || !frame::arg_str(a[1], a.name(1), passphrase)) return nullptr;
  // create() wipes its copy of the passphrase when it fails.
  auto store = FilesystemStore::create(std::string(base_dir), std::string(passphrase));
  // Sets the Python exception and yields the nullptr to return.
  if (!store) return ovex_error_to_pyerr(store.error());
  return PyOvexFilesystemStore::create_in(type, std::move(*store));
}

// A count is converted by count_to_py and a store error raised by raise_ovex, so a failed read is
// an exception here, where the memory store would report 0.
PyObject* fs_block_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kFsCountSig, args, nargs, kwnames)) return nullptr;
  return outcome_to_py(bridge::call_on_held<PyOvexFilesystemStore>(
                           kCountCalls, self, [](FilesystemStore& s) { return s.block_count(); }),
                       &count_to_py, &raise_ovex);
}

// The id is checked before the key bytes are taken, so a bad id type fails while no copy of the
// key exists yet. The name and the key are then copied, the lock is released for the sealing, and
// a failure is raised once the lock is held again.
PyObject* fs_store_key(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexFilesystemStore, 2> call;
  if (!call.begin(kStoreKeySig, self, args, nargs, kwnames)) return nullptr;
  std::string_view id_arg;
  if (!frame::arg_str(call[0], call.name(0), id_arg)) return nullptr;
  BytesArg key_arg;
  if (!arg_bytes(call[1], call.name(1), key_arg)) return nullptr;
  // Copies, since a bytearray may change while the lock is released.
  const std::string key_id(id_arg);
  const WipedText key(key_arg.view());
  // Comes after the copy above, which reads through key_arg's view. From here on the key lives in
  // WipedText, whose destructor clears it on each way out.
  key_arg.wipe();
  // Taken while the lock is held: the lambda below may use only these locals, not the Python
  // object, and this shared_ptr keeps the store alive until the call ends.
  const std::shared_ptr<FilesystemStore> store = call.value();
  auto stored = bridge::call_released([&] { return store->store_key(key_id, key.text); });
  // Outside the lambda, since setting a Python exception needs the interpreter lock.
  if (!stored) return ovex_error_to_pyerr(stored.error());
  return frame::none();
}

// The mirror of fs_store_key: the id is copied, the file is read and decrypted with the lock
// released, and the Python bytes object is built only after the lock is back.
PyObject* fs_load_key(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexFilesystemStore, 1> call;
  if (!call.begin(kLoadKeySig, self, args, nargs, kwnames)) return nullptr;
  std::string_view id_arg;
  if (!frame::arg_str(call[0], call.name(0), id_arg)) return nullptr;
  const std::string key_id(id_arg);
  const std::shared_ptr<FilesystemStore> store = call.value();
  auto loaded = bridge::call_released([&] { return store->load_key(key_id); });
  if (!loaded) return ovex_error_to_pyerr(loaded.error());
  // Copied rather than moved: moving a short string can leave its characters behind in the source.
  // The source is cleansed on the next line, and this copy by its destructor, also when the bytes
  // object cannot be made.
  const WipedText key(*loaded);
  OPENSSL_cleanse(loaded->data(), loaded->size());
  // The length is passed explicitly, so a key containing zero bytes comes back whole. Python makes
  // its own copy before key is wiped.
  return PyBytes_FromStringAndSize(key.text.data(), static_cast<Py_ssize_t>(key.text.size()));
}

// The base directory and the passphrase are never shown.
PyObject* fs_repr(PyObject*) { return frame::str("OvexFilesystemStore()"); }

PyMethodDef kFsMethods[] = {
    frame::method<&fs_store_key>(
        "store_key", kStoreKeySig,
        "Encrypts key material with the store's passphrase (age v1, scrypt) into keys/<key_id>.key.age, mode "
        "0600, replacing an earlier key of the id whole.\n\nThe key id is 1-255 ASCII letters, digits, '-' or "
        "'_'. Runs with the interpreter lock released.\n\nRaises:\n    OvexAuthorityError: a bad key id, a path "
        "leading out of the base directory, or a failed write."),
    frame::method<&fs_load_key>(
        "load_key", kLoadKeySig,
        "Reads and decrypts the key material stored under the id.\n\nRuns with the interpreter lock "
        "released.\n\nRaises:\n    OvexAuthorityError: a bad key id, no key file, a wrong passphrase or a "
        "damaged file."),
    frame::method<&fs_block_count>("block_count", kFsCountSig,
                                   "The number of trust blocks currently persisted (0 for a fresh store)."),
    frame::end_of_methods(),
};

PyType_Slot kFsSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&fs_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&fs_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexSqlxStore

constexpr frame::Param kSqlNewParams[] = {{"database_url"}, {"max_connections", false, "1"}};
constexpr frame::Signature kSqlNewSig{"OvexSqlxStore.__new__()", kSqlNewParams, 2};
constexpr frame::Signature kSqlCountSig{"OvexSqlxStore.block_count()", {}, 0};

// All arguments are checked before connect() is called, so a bad one neither opens nor creates a
// database. Connecting may wait, hence the bridge with kStoreCalls, not the short-call policy of
// the counts.
PyObject* sql_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kSqlNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view url;
  if (!frame::arg_str(a[0], a.name(0), url)) return nullptr;
  // The default used when the argument is left out (a[1] is null). The "1" in kSqlNewParams isn't
  // read here, so the two have to be changed together.
  std::uint32_t max_connections = 1;
  if (a[1] != nullptr && !frame::arg_u32(a[1], a.name(1), max_connections)) return nullptr;
  if (max_connections == 0) {
    frame::raise(PyExc_ValueError, "max_connections must be at least 1");
    return nullptr;
  }
  auto opened = bridge::call(kStoreCalls, SqlxStore::connect(common::sql::sqlite_url_with_create_mode(url),
                                                             max_connections));
  // Here the call itself failed and the Python error is already set; the check below is for a
  // connect() that ran and reported its own error.
  if (!opened) return nullptr;
  if (!*opened) {
    // The error is already message text and not an OvexError, so it becomes a RuntimeError
    // directly instead of passing through ovex_error_to_pyerr.
    frame::raise(PyExc_RuntimeError, opened->error());
    return nullptr;
  }
  return PyOvexSqlxStore::create_in(type, std::move(**opened));
}

// Same route as fs_block_count: a store error is raised, not shown as 0.
PyObject* sql_block_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kSqlCountSig, args, nargs, kwnames)) return nullptr;
  return outcome_to_py(
      bridge::call_on_held<PyOvexSqlxStore>(kCountCalls, self, [](SqlxStore& s) { return s.block_count(); }),
      &count_to_py, &raise_ovex);
}

// The URL is never shown.
PyObject* sql_repr(PyObject*) { return frame::str("OvexSqlxStore()"); }

PyMethodDef kSqlMethods[] = {
    frame::method<&sql_block_count>("block_count", kSqlCountSig,
                                    "The number of trust blocks currently persisted (0 for a fresh store)."),
    frame::end_of_methods(),
};

PyType_Slot kSqlSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&sql_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&sql_repr>)},
    {0, nullptr},
};

}  // namespace

// After the name and doc come the method table, the getset table and the slots; nullptr means the
// class has no properties.
frame::ClassSpec OvexMemoryStoreClass::spec() {
  return {"builtins.OvexMemoryStore",
          frame::class_doc("OvexMemoryStore", kMemoryNewSig,
                           "In-memory trust store for development and short-lived use.\n\nImplements the store "
                           "interface for trust chains and delegations; its contents vanish with the object."),
          kMemoryMethods, nullptr, kMemorySlots};
}

frame::ClassSpec OvexFilesystemStoreClass::spec() {
  return {"builtins.OvexFilesystemStore",
          frame::class_doc(
              "OvexFilesystemStore", kFsNewSig,
              "Passphrase-encrypted, file-backed durable trust store.\n\nPersists trust-chain and delegation "
              "state under base_dir (directories chain, delegations and keys, each 0700) and encrypts key "
              "material with the passphrase.\n\nExample:\n    store = OvexFilesystemStore(path, passphrase)\n    "
              "store.store_key(\"signer-1\", key_bytes)\n    assert store.load_key(\"signer-1\") == "
              "key_bytes\n\nRaises:\n    OvexAuthorityError: one of the four directories cannot be created or "
              "given its permissions (a chain, delegations or keys entry that is a symbolic link included). An "
              "existing base directory keeps its mode unless it already holds the three."),
          kFsMethods, nullptr, kFsSlots};
}

frame::ClassSpec OvexSqlxStoreClass::spec() {
  return {"builtins.OvexSqlxStore",
          frame::class_doc(
              "OvexSqlxStore", kSqlNewSig,
              "Durable trust store on SQLite or PostgreSQL.\n\nThe constructor connects a pool of at most "
              "max_connections and creates the store's tables and indexes if missing; a SQLite file that does "
              "not exist is created.\n\nExample:\n    store = OvexSqlxStore(\"sqlite:///\" + file_name)\n    "
              "assert store.block_count() == 0\n\nRaises:\n    ValueError: max_connections is 0.\n    "
              "RuntimeError: the database cannot be opened or the schema statements fail; credentials in the "
              "URL are masked."),
          kSqlMethods, nullptr, kSqlSlots};
}

// Stops at the first class that fails, leaving its Python error set and the classes before it in
// the module.
bool add_store_classes(PyObject* module) {
  return frame::add_class<OvexMemoryStoreClass>(module) && frame::add_class<OvexFilesystemStoreClass>(module) &&
         frame::add_class<OvexSqlxStoreClass>(module);
}

}  // namespace quorvel::python
