// The Python SSE stream: a queue of `capacity` events between pull jobs on
// the callback pool and the route's response.
#include "vorda/sse_bridge.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "bridge/callback_pool.hpp"
#include "bridge/interpreter_exit.hpp"
#include "common/async/detail/waiter.hpp"
#include "common/log.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::platform {

namespace {

namespace asio = boost::asio;
namespace log = common::log;
using frame::Ref;
using vorda::SseEvent;
using NextEvent = std::optional<SseEvent>;

constexpr const char* kTarget = "_quorvel::vorda";
// Pulls per job before the job queues itself again behind other Python
// work, so one fast generator does not keep a pool thread to itself.
constexpr int kPullsPerJob = 64;

void warn(const char* message) { log::warn(kTarget, message, {{"error", frame::take_error_text(true)}}); }

// A new str of `text`, or null with the error set.
PyObject* text_of(const std::optional<std::string>& text) {
  if (!text) return frame::none();
  return PyUnicode_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size()));
}

// The text of a str item value, else the text conversion's TypeError.
bool read_text(PyObject* value, std::string& out) {
  if (!PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyString'", Py_TYPE(value)->tp_name);
    return false;
  }
  Py_ssize_t n = 0;
  const char* u = PyUnicode_AsUTF8AndSize(value, &n);
  if (u == nullptr) return false;
  out.assign(u, static_cast<std::size_t>(n));
  return true;
}

// dict[key] from the dict's own storage: the value (borrowed), null with
// nothing set when absent, null with the error set when the lookup failed.
PyObject* dict_item(PyObject* dict, PyObject*& key, const char* text) {
  if (key == nullptr) key = PyUnicode_InternFromString(text);
  if (key == nullptr) return nullptr;
  return PyDict_GetItemWithError(dict, key);
}

PyObject* g_data = nullptr;
PyObject* g_event = nullptr;
PyObject* g_id = nullptr;
PyObject* g_retry = nullptr;

// The event of one item; false with the mapping error set.
bool map_item(PyObject* item, SseEvent& out) {
  if (PyUnicode_Check(item)) return read_text(item, out.data);
  if (!PyDict_Check(item)) {
    PyErr_SetString(PyExc_TypeError, "SSE generator must yield a str or a dict with a 'data' key");
    return false;
  }
  PyObject* data = dict_item(item, g_data, "data");
  if (data == nullptr) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "SSE event dict must contain a 'data' string key");
    return false;
  }
  if (!read_text(data, out.data)) return false;
  for (auto [key, text, slot] : {std::tuple{&g_event, "event", &out.event}, std::tuple{&g_id, "id", &out.id}}) {
    PyObject* value = dict_item(item, *key, text);
    if (value == nullptr) {
      if (PyErr_Occurred()) return false;
      continue;
    }
    std::string read;
    if (!read_text(value, read)) return false;
    *slot = std::move(read);
  }
  PyObject* retry = dict_item(item, g_retry, "retry");
  if (retry == nullptr) return !PyErr_Occurred();
  Ref index = Ref::steal(PyNumber_Index(retry));
  if (!index) return false;
  const unsigned long long ms = PyLong_AsUnsignedLongLong(index.get());
  if (ms == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out.retry = static_cast<std::uint64_t>(ms);
  return true;
}

CallbackPool& pool_here() {
  CallbackPool* pool = CallbackPool::current();
  return pool != nullptr ? *pool : callback_pool_for_current_thread();
}

class Stream;

struct CancelWait {
  std::weak_ptr<Stream> stream;
  std::uint64_t ticket;
  void operator()(asio::cancellation_type type) const;
};

// One connection's stream, shared by its source (the response's side) and
// the pull jobs.
class Stream : public std::enable_shared_from_this<Stream> {
 public:
  Stream(SharedCallable factory, vorda::SseConnectionContext context, std::size_t capacity)
      : factory_(std::move(factory)), context_(std::move(context)), capacity_(capacity) {}

  // Queues the first job, which calls the factory.
  void start() {
    {
      std::lock_guard lock(mu_);
      scheduled_ = true;
    }
    submit();
  }

  asio::awaitable<NextEvent> next() {
    // A ready event is taken at once, without a trip through the executor.
    std::optional<SseEvent> ready;
    bool kick = false;
    {
      std::lock_guard lock(mu_);
      if (!queue_.empty()) {
        ready = std::move(queue_.front());
        queue_.pop_front();
        kick = !ended_ && !scheduled_ && queue_.size() <= capacity_ / 2;
        if (kick) scheduled_ = true;
      }
    }
    if (ready) {
      if (kick) submit();
      co_return ready;
    }
    co_return co_await wait_next();
  }

 private:
  asio::awaitable<NextEvent> wait_next() {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(NextEvent)>(
        [self = shared_from_this()](auto handler) {
          NextEvent ready;
          bool park = false;
          bool kick = false;
          auto slot = asio::get_associated_cancellation_slot(handler);
          {
            std::lock_guard lock(self->mu_);
            if (!self->queue_.empty()) {
              ready = std::move(self->queue_.front());
              self->queue_.pop_front();
            } else if (!self->ended_) {
              park = true;
              const std::uint64_t ticket = ++self->waits_;
              // The response ends its wait this way when its client left.
              if (slot.is_connected()) {
                slot.template emplace<CancelWait>(std::weak_ptr<Stream>(self), ticket);
              }
              self->waiter_.emplace(std::move(handler));
            }
            // The next pull waits until half the room is free, so one job
            // refills many slots instead of a job per event taken.
            kick = !self->ended_ && !self->scheduled_ && self->queue_.size() <= self->capacity_ / 2;
            if (kick) self->scheduled_ = true;
          }
          if (kick) self->submit();
          if (!park) common::async::detail::Waiter<NextEvent>(std::move(handler)).complete(std::move(ready));
        },
        asio::use_awaitable);
  }


 public:
  // Ends the parked wait `ticket` with nothing, if it still waits.
  void cancel_wait(std::uint64_t ticket) {
    std::optional<common::async::detail::Waiter<NextEvent>> woken;
    {
      std::lock_guard lock(mu_);
      if (!waiter_ || waits_ != ticket) return;
      woken = std::move(waiter_);
      waiter_.reset();
    }
    woken->complete(std::nullopt);
  }

  // The response is gone: no more pulls; the iterator goes on a pool
  // thread now, or when the running pull sees this.
  void consumer_gone() {
    bool release = false;
    {
      std::lock_guard lock(mu_);
      gone_ = true;
      release = !scheduled_ && !ended_;
      if (release) scheduled_ = true;
    }
    if (release) submit();
  }

  // One pull job, on a pool thread without the interpreter lock.
  void pull() noexcept {
    if (!enter_python_callback()) {
      abandon();
      return;
    }
    struct Leave {
      ~Leave() { leave_python_callback(); }
    } leave;
    frame::GilAcquire gil;
    if (!iterator_ && !open()) return stop();
    for (int pulls = 0; pulls < kPullsPerJob; ++pulls) {
      {
        std::lock_guard lock(mu_);
        if (gone_) break;
        if (queue_.size() >= capacity_) {
          scheduled_ = false;  // the client's next take queues the next pull
          return;
        }
      }
      SseEvent event;
      if (!pull_one(event)) return stop();
      std::optional<common::async::detail::Waiter<NextEvent>> woken;
      {
        std::lock_guard lock(mu_);
        if (gone_) break;  // the item pulled last is dropped
        if (waiter_) {
          woken = std::move(waiter_);
          waiter_.reset();
        } else {
          queue_.push_back(std::move(event));
        }
      }
      if (woken) woken->complete(std::move(event));
    }
    bool gone = false;
    {
      std::lock_guard lock(mu_);
      gone = gone_;
    }
    if (gone) return stop();
    submit();  // more room: go on behind the other queued Python work
  }

  // The pool dropped the job: the stream ends without Python.
  void abandon() noexcept { end(); }

 private:
  // The factory call and iter(); false (logged) when either fails.
  bool open() {
    SharedCallable factory = std::move(factory_);
    factory_.reset();
    if (!factory) return false;
    Ref context = Ref::steal(PyDict_New());
    if (!context) return PyErr_Clear(), false;
    Ref id = Ref::steal(text_of(context_.correlation_id));
    Ref last = Ref::steal(text_of(context_.last_event_id));
    if (!id || !last || PyDict_SetItemString(context.get(), "correlation_id", id.get()) != 0 ||
        PyDict_SetItemString(context.get(), "last_event_id", last.get()) != 0) {
      PyErr_Clear();
      return false;
    }
    PyObject* argv[] = {context.get()};
    Ref made = Ref::steal(PyObject_Vectorcall(factory->get(), argv, 1, nullptr));
    context = Ref();
    factory.reset();
    if (!made) {
      warn("SSE stream_factory raised");
      return false;
    }
    Ref it = Ref::steal(PyObject_GetIter(made.get()));
    made = Ref();
    if (!it) {
      warn("SSE stream_factory result is not iterable");
      return false;
    }
    iterator_ = frame::SharedRef(it.get());
    return true;
  }

  // The next item as an event; false (logged unless it was the end) when
  // the stream is to stop.
  bool pull_one(SseEvent& event) {
    // PyIter_Next ends with no error set; a raised StopIteration it clears.
    Ref item = Ref::steal(PyIter_Next(iterator_.get()));
    if (!item) {
      if (PyErr_Occurred()) warn("SSE generator raised during iteration");
      return false;
    }
    if (!map_item(item.get(), event)) {
      warn("SSE generator yielded an unmappable item");
      return false;
    }
    return true;
  }

  // With the lock: the iterator goes here (a generator is finalised on this
  // thread), then the stream ends after what is queued.
  void stop() noexcept {
    iterator_.reset();
    factory_.reset();
    end();
  }

  void end() noexcept {
    std::optional<common::async::detail::Waiter<NextEvent>> woken;
    {
      std::lock_guard lock(mu_);
      ended_ = true;
      scheduled_ = false;
      woken = std::move(waiter_);
      waiter_.reset();
    }
    if (woken) woken->complete(std::nullopt);
  }

  void submit();

  SharedCallable factory_;  // until the first job calls it
  vorda::SseConnectionContext context_;
  const std::size_t capacity_;
  // Touched by one job at a time, with the interpreter lock.
  frame::SharedRef iterator_;

  std::mutex mu_;
  std::deque<SseEvent> queue_;
  std::optional<common::async::detail::Waiter<NextEvent>> waiter_;
  std::uint64_t waits_ = 0;  // numbers the parked waits, so a late cancel hits none
  bool scheduled_ = false;  // a job is queued or running
  bool ended_ = false;      // no job will queue another event
  bool gone_ = false;       // the response let go
};

void CancelWait::operator()(asio::cancellation_type type) const {
  if (type == asio::cancellation_type::none) return;
  if (auto s = stream.lock()) s->cancel_wait(ticket);
}

class PullJob final : public CallbackJob {
 public:
  explicit PullJob(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}
  void run() noexcept override { stream_->pull(); }
  void abandon() noexcept override { stream_->abandon(); }
  bool calls_python() const noexcept override { return true; }

 private:
  std::shared_ptr<Stream> stream_;
};

void Stream::submit() {
  if (!pool_here().submit(std::make_shared<PullJob>(shared_from_this()))) abandon();
}

// The response's side: its release lets the stream go.
class Source final : public vorda::SseEventSource {
 public:
  explicit Source(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}
  ~Source() override { stream_->consumer_gone(); }
  asio::awaitable<NextEvent> next() override { return stream_->next(); }

 private:
  std::shared_ptr<Stream> stream_;
};

}  // namespace

vorda::SseStreamFactory python_sse_factory(SharedCallable factory, std::size_t capacity) {
  return std::make_shared<const vorda::SseStreamFactoryFn>(
      [factory = std::move(factory), capacity](vorda::SseConnectionContext context) -> vorda::SseStream {
        auto stream = std::make_shared<Stream>(factory, std::move(context), capacity);
        stream->start();
        return std::make_shared<Source>(std::move(stream));
      });
}

}  // namespace quorvel::python::platform
