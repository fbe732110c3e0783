#include "ml/array_borrows.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "frame/frame.hpp"
#include "ml/numpy_api.hpp"

namespace quorvel::python::ml {

namespace {

// The capsule's layout, version 1. Every function is called with the
// interpreter lock held. The acquires return 0 when the borrow is taken, -1
// on a conflicting borrow and -2 for an array that cannot be borrowed so
// (a write borrow of a read-only array).
struct BorrowApi {
  std::uint64_t version;
  void* table;
  int (*acquire_read)(void* table, PyObject* array);
  int (*acquire_write)(void* table, PyObject* array);
  void (*release_read)(void* table, PyObject* array);
  void (*release_write)(void* table, PyObject* array);
};

constexpr std::uint64_t kVersion = 1;
constexpr const char* kModule = "numpy.core.multiarray";
constexpr const char* kAttribute = "_QUORVEL_ARRAY_BORROWS";
constexpr const char* kCapsuleName = "numpy.core.multiarray._QUORVEL_ARRAY_BORROWS";

// The bytes [lo, hi) an array's elements can reach; empty when it has none.
struct Extent {
  const char* lo = nullptr;
  const char* hi = nullptr;
  bool overlaps(const Extent& other) const noexcept { return lo < other.hi && other.lo < hi; }
};

Extent extent_of(PyArrayObject* a) {
  const char* data = static_cast<const char*>(PyArray_DATA(a));
  const int nd = PyArray_NDIM(a);
  const npy_intp* shape = PyArray_DIMS(a);
  const npy_intp* strides = PyArray_STRIDES(a);
  std::ptrdiff_t low = 0, high = 0;
  for (int i = 0; i < nd; ++i) {
    if (shape[i] == 0) return {data, data};
    const std::ptrdiff_t reach = static_cast<std::ptrdiff_t>(shape[i] - 1) * strides[i];
    (reach < 0 ? low : high) += reach;
  }
  return {data + low, data + high + PyArray_ITEMSIZE(a)};
}

// One borrowed array: count > 0 read borrows, -1 one write borrow.
struct Entry {
  PyObject* array;
  Extent extent;
  std::intptr_t count;
};

// Few borrows are in flight at once (one per array argument of each running
// call), so a flat list scanned in full beats a map.
struct Table {
  std::vector<Entry> entries;
};

int acquire_read(void* table, PyObject* array) {
  auto& entries = static_cast<Table*>(table)->entries;
  const Extent extent = extent_of(reinterpret_cast<PyArrayObject*>(array));
  Entry* same = nullptr;
  for (Entry& e : entries) {
    if (e.count < 0 && e.extent.overlaps(extent)) return -1;
    if (e.array == array && e.count > 0) same = &e;
  }
  if (same != nullptr) {
    ++same->count;
  } else {
    entries.push_back({array, extent, 1});
  }
  return 0;
}

int acquire_write(void* table, PyObject* array) {
  auto* a = reinterpret_cast<PyArrayObject*>(array);
  if (!PyArray_ISWRITEABLE(a)) return -2;
  auto& entries = static_cast<Table*>(table)->entries;
  const Extent extent = extent_of(a);
  for (const Entry& e : entries) {
    if (e.array == array || e.extent.overlaps(extent)) return -1;
  }
  entries.push_back({array, extent, -1});
  return 0;
}

void release(void* table, PyObject* array, bool write) {
  auto& entries = static_cast<Table*>(table)->entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    if (e.array != array || (e.count < 0) != write) continue;
    if (!write && --e.count > 0) return;
    e = entries.back();
    entries.pop_back();
    return;
  }
}

void release_read(void* table, PyObject* array) { release(table, array, false); }
void release_write(void* table, PyObject* array) { release(table, array, true); }

// The API in use: the capsule's, found or made once per process.
const BorrowApi* g_api = nullptr;

const BorrowApi* make_api() {
  frame::Ref module = frame::Ref::steal(PyImport_ImportModule(kModule));
  if (!module) return nullptr;
  frame::Ref found = frame::Ref::steal(PyObject_GetAttrString(module.get(), kAttribute));
  if (found) {
    auto* api = static_cast<const BorrowApi*>(PyCapsule_GetPointer(found.get(), kCapsuleName));
    if (api == nullptr) return nullptr;
    if (api->version < kVersion) {
      frame::raise(PyExc_RuntimeError, "the array borrow tracker of " + std::string(kModule) + " has version " +
                                           std::to_string(api->version) + ", this module needs " +
                                           std::to_string(kVersion));
      return nullptr;
    }
    // The module that made it keeps it for the life of the process.
    return api;
  }
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
  PyErr_Clear();
  // Never freed: other modules may hold the table after this one is gone.
  auto* api = new BorrowApi{kVersion, new Table, &acquire_read, &acquire_write, &release_read, &release_write};
  frame::Ref capsule = frame::Ref::steal(PyCapsule_New(api, kCapsuleName, nullptr));
  if (!capsule || PyObject_SetAttrString(module.get(), kAttribute, capsule.get()) != 0) return nullptr;
  return api;
}

const BorrowApi* api() {
  if (g_api == nullptr) g_api = make_api();
  return g_api;
}

}  // namespace

bool ArrayBorrow::read(PyObject* array, const char* param) {
  const BorrowApi* tracker = api();
  if (tracker == nullptr) return false;
  if (tracker->acquire_read(tracker->table, array) != 0) {
    frame::raise(PyExc_RuntimeError, "Already mutably borrowed");
    frame::add_param_note(param);
    return false;
  }
  array_ = array;
  write_ = false;
  return true;
}

bool ArrayBorrow::write(PyObject* array, const char* param) {
  const BorrowApi* tracker = api();
  if (tracker == nullptr) return false;
  const int taken = tracker->acquire_write(tracker->table, array);
  if (taken != 0) {
    frame::raise(taken == -2 ? PyExc_ValueError : PyExc_RuntimeError,
                 taken == -2 ? "array is not writeable" : "Already borrowed");
    frame::add_param_note(param);
    return false;
  }
  array_ = array;
  write_ = true;
  return true;
}

void ArrayBorrow::release() noexcept {
  if (array_ == nullptr) return;
  (write_ ? g_api->release_write : g_api->release_read)(g_api->table, array_);
  array_ = nullptr;
}

}  // namespace quorvel::python::ml
