// The NATS event bus against the plain NATS C client, in one run on one
// nats-server (JetStream, file storage):
//   publish throughput with the stream's acknowledgement, one publisher
//     awaiting each ack, and 64 publishes in flight;
//   end-to-end latency through a durable pull consumer: from the start of a
//     publish to the subscriber having the event, one event at a time.
// Each line prints our figure, the plain client's, and ours / plain.
// Uses QUORVEL_TEST_NATS_URL when set, else starts its own nats-server.
#include <nats/nats.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/uuid.hpp"
#include "events_nats/event_codec.hpp"
#include "events_nats/nats_event_bus.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so the server
// inherits this process's environment.
extern char** environ;

namespace {

namespace asio = boost::asio;
using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr int kSequential = 3000;
// Shared out evenly with the remainder dropped: 20000 / 64 is 312 each, so both concurrent runs
// send 312 * 64 = 19,968 messages and compute their rate from that.
constexpr int kConcurrent = 20000;
// Sets the number of publishing coroutines, the plain client's limit on pending publishes and the
// bus's publish_buffer, so both sides work at the same depth.
constexpr int kInFlight = 64;
constexpr int kLatencySamples = 1000;

// A random suffix gives each measurement its own subject and durable name, so messages from the
// warm-up or from an earlier run on the same server don't reach a later consumer and upset its
// count.
std::string token() {
  std::string out;
  for (char c : common::uuid_v4()) {
    if (c != '-') out += c;
  }
  return out;
}

// A private nats-server when the environment names none.
class Server {
 public:
  Server() {
    if (const char* url = std::getenv("QUORVEL_TEST_NATS_URL"); url != nullptr && *url != '\0') {
      url_ = url;
      // Returning here leaves pid_ at -1, which tells the destructor that there is no child to
      // stop and no directory to delete.
      return;
    }
    // The zeroed address asks for port 0, so the kernel picks a free one; getsockname reads it
    // back, and the socket is closed so that the server can bind the port itself.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    // Both the JetStream store and the log go under this one directory, so a single removal clears
    // up after the server.
    dir_ = std::filesystem::temp_directory_path() / ("qv-bench-nats-" + token());
    std::filesystem::create_directories(dir_);
    std::string binary = "nats-server";  // looked up on PATH unless Debian's is there
    if (::access("/usr/sbin/nats-server", X_OK) == 0) binary = "/usr/sbin/nats-server";
    std::vector<std::string> argv = {binary, "-a", "127.0.0.1", "-p", port, "-js",
                                     "-sd", (dir_ / "store").string(), "-l", (dir_ / "server.log").string()};
    // The spawn call wants a null-terminated array of mutable pointers. They point into the
    // strings of argv, which must stay alive and unchanged until the call returns.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    if (::posix_spawnp(&pid_, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0) {
      std::fprintf(stderr, "bench_nats: cannot start nats-server\n");
      std::exit(1);
    }
    url_ = "nats://127.0.0.1:" + port;
    // Gives the server time to start listening, since the clients connect soon after this
    // constructor returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // Waits for the child to exit before deleting its directory, so the server is no longer writing
  // there. The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  const std::string& url() const { return url_; }

 private:
  std::string url_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

// Four threads serve one io_context while the benchmark's own thread stays outside the pool. Call
// run from that outside thread, because it blocks its caller until the operation is done.
struct Runtime {
  asio::io_context io;
  // Declared before the threads so that it exists when they start; without it io.run() would find
  // no work and return at once.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{io.get_executor()};
  std::vector<std::thread> threads;
  Runtime() {
    for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
  }
  // stop() makes the workers return even if handlers are still queued, and the joins must come
  // before the thread objects are destroyed, since destroying a joinable thread terminates the
  // program.
  ~Runtime() {
    guard.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
  // Runs `op` on the workers and waits on a condition variable, so the
  // caller wakes as soon as it completes.
  template <class T>
  T run(asio::awaitable<T> op) {
    std::mutex mu;
    std::condition_variable cv;
    // Empty until the operation has finished, so it serves as both result and completion flag.
    // This also means T can't be void.
    std::optional<T> out;
    asio::co_spawn(io, collect(std::move(op), out, mu, cv), asio::detached);
    std::unique_lock lock(mu);
    // The predicate is tested before sleeping, so an operation that completed before this point is
    // not missed.
    cv.wait(lock, [&] { return out.has_value(); });
    return std::move(*out);
  }
  template <class T>
  static asio::awaitable<void> collect(asio::awaitable<T> op, std::optional<T>& out, std::mutex& mu,
                                       std::condition_variable& cv) {
    // Awaited before the lock is taken, so the mutex is never held across a suspension.
    T value = co_await std::move(op);
    {
      std::lock_guard lock(mu);
      out.emplace(std::move(value));
    }
    cv.notify_all();
  }
};

// The 200-character body keeps the events nearly equal in size, varying only by the digits of i
// and what the record itself adds.
core::DomainEvent event_on(const std::string& topic, int i) {
  return core::DomainEvent::new_record("bench.event", topic, "bench",
                                       core::Value(core::ValueMap{{"i", core::Value(i)},
                                                                  {"body", core::Value(std::string(200, 'x'))}}));
}

double per_second(int n, Clock::duration d) { return n / std::chrono::duration<double>(d).count(); }

struct Percentiles {
  double p50_us, p99_us;
};
Percentiles percentiles(std::vector<Clock::duration> samples) {
  // Takes the sample at the rounded-down rank q * (size - 1): of 1000 samples, p50 is index 499
  // and p99 is index 989. The list must not be empty, because size() - 1 is unsigned and would
  // wrap.
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    return std::chrono::duration<double, std::micro>(samples[static_cast<std::size_t>(q * (samples.size() - 1))])
        .count();
  };
  return {at(0.50), at(0.99)};
}

// The ratio is ours over plain, so above 1 favours the bus for rates, while below 1 favours it for
// latencies.
void line(const char* what, double ours, double plain, const char* unit) {
  std::printf("%-44s ours %12.1f %-6s plain %12.1f %-6s ratio %.2f\n", what, ours, unit, plain, unit, ours / plain);
}

// ---- ours ----

double ours_sequential(Runtime& rt, events_nats::NatsEventBus& bus) {
  // Each publish passes through rt.run, so the figure includes handing the work to a worker thread
  // and waking this one. A failed publish aborts, so it is never counted as throughput.
  const std::string topic = "quorvel.events.bench." + token();
  const auto start = Clock::now();
  for (int i = 0; i < kSequential; ++i) {
    if (!rt.run(bus.publish(event_on(topic, i)))) std::abort();
  }
  return per_second(kSequential, Clock::now() - start);
}

// Each share awaits one acknowledgement before its next publish, so the number of shares bounds
// the publishes in flight. The topic is copied into the coroutine, while bus and left are
// references that must outlive it.
asio::awaitable<void> publish_share(events_nats::NatsEventBus& bus, std::string topic, int count,
                                    std::atomic<int>& left) {
  for (int i = 0; i < count; ++i) {
    if (!(co_await bus.publish(event_on(topic, i)))) std::abort();
  }
  left.fetch_sub(1);
}

double ours_concurrent(Runtime& rt, events_nats::NatsEventBus& bus) {
  const std::string topic = "quorvel.events.bench." + token();
  std::atomic<int> left{kInFlight};
  const auto start = Clock::now();
  for (int w = 0; w < kInFlight; ++w) {
    asio::co_spawn(rt.io, publish_share(bus, topic, kConcurrent / kInFlight, left), asio::detached);
  }
  while (left.load() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  // The end is found by polling left every 200 microseconds, which can add about that much to the
  // elapsed time, little against thousands of publishes.
  return per_second(kConcurrent / kInFlight * kInFlight, Clock::now() - start);
}

// Links the receiving side to the measuring thread; the count and the time of the latest arrival
// change together under the mutex.
struct Arrivals {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
  Clock::time_point last{};
  void arrived() {
    {
      std::lock_guard lock(mu);
      ++count;
      // Stamped by the receiver before it notifies, so the time the waiting thread takes to wake
      // is not part of the latency.
      last = Clock::now();
    }
    cv.notify_all();
  }
  // Returns the latest arrival, which is the nth only while no further event is under way. The
  // latency loops ensure this by waiting for each event before publishing the next.
  Clock::time_point wait_for(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return count >= n; });
    return last;
  }
};

Percentiles ours_latency(Runtime& rt, events_nats::NatsEventBus& bus) {
  const std::string topic = "quorvel.events.bench." + token();
  Arrivals arrivals;
  auto handler = events_nats::make_domain_handler(
      [&arrivals](core::DomainEvent) -> asio::awaitable<events_nats::HandlerResult> {
        arrivals.arrived();
        co_return events_nats::HandlerResult();
      });
  // Subscribed before the first publish, so the set-up is not part of any sample.
  if (!rt.run(bus.subscribe_domain(topic, handler))) std::abort();
  std::vector<Clock::duration> samples;
  for (int i = 0; i < kLatencySamples; ++i) {
    const auto start = Clock::now();
    if (!rt.run(bus.publish(event_on(topic, i)))) std::abort();
    // The count starts at zero on a fresh topic, so event i is arrival i + 1.
    samples.push_back(arrivals.wait_for(i + 1) - start);
  }
  return percentiles(std::move(samples));
}

// ---- the plain C client ----

struct Plain {
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  explicit Plain(const std::string& url) {
    if (natsConnection_ConnectTo(&nc, url.c_str()) != NATS_OK) std::abort();
    jsOptions o;
    jsOptions_Init(&o);
    // Caps the unacknowledged publishes; once 64 are pending, js_PublishAsync waits for room. It
    // has to follow jsOptions_Init, which resets the structure.
    o.PublishAsync.MaxPending = kInFlight;
    if (natsConnection_JetStream(&js, nc, &o) != NATS_OK) std::abort();
  }
  ~Plain() {
    // The JetStream context is built on the connection, so it is released first.
    jsCtx_Destroy(js);
    natsConnection_Destroy(nc);
  }
};

// The plain client sends the same bytes the bus would.
std::string encoded(const std::string& topic, int i) { return events_nats::encode_event(event_on(topic, i)); }

double plain_sequential(Plain& p) {
  const std::string topic = "quorvel.events.bench." + token();
  const auto start = Clock::now();
  for (int i = 0; i < kSequential; ++i) {
    // Encoded inside the timed loop because the bus run also builds its event there.
    const std::string body = encoded(topic, i);
    if (js_Publish(nullptr, p.js, topic.c_str(), body.data(), static_cast<int>(body.size()), nullptr, nullptr) !=
        NATS_OK) {
      std::abort();
    }
  }
  return per_second(kSequential, Clock::now() - start);
}

double plain_concurrent(Plain& p) {
  const std::string topic = "quorvel.events.bench." + token();
  const int n = kConcurrent / kInFlight * kInFlight;
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    const std::string body = encoded(topic, i);
    // Returns without waiting for the acknowledgement, so the clock can't stop when this loop
    // ends; js_PublishAsyncComplete below waits for those outstanding.
    if (js_PublishAsync(p.js, topic.c_str(), body.data(), static_cast<int>(body.size()), nullptr) != NATS_OK) {
      std::abort();
    }
  }
  jsPubOptions po;
  jsPubOptions_Init(&po);
  // In milliseconds, so up to a minute for the remaining acknowledgements before the run aborts.
  po.MaxWait = 60000;
  if (js_PublishAsyncComplete(p.js, &po) != NATS_OK) std::abort();
  return per_second(n, Clock::now() - start);
}

Percentiles plain_latency(Plain& p) {
  const std::string topic = "quorvel.events.bench." + token();
  const std::string durable = "bench-" + token();
  natsSubscription* sub = nullptr;
  // No stream is named, so the client looks it up by subject; a stream covering the topic must
  // already exist.
  if (js_PullSubscribe(&sub, p.js, topic.c_str(), durable.c_str(), nullptr, nullptr, nullptr) != NATS_OK) std::abort();
  Arrivals arrivals;
  std::atomic<bool> stop{false};
  std::thread consumer([&] {
    while (!stop.load()) {
      natsMsgList list{};
      // Asks for one message and waits at most 200 ms. A timeout is also a status other than
      // NATS_OK, so the loop just goes round and checks stop again.
      if (natsSubscription_Fetch(&list, sub, 1, 200, nullptr) != NATS_OK) continue;
      for (int i = 0; i < list.Count; ++i) {
        // Recorded before the acknowledgement is sent, which keeps the ack out of the latency.
        // Acknowledging doesn't free the message; destroying the list does.
        arrivals.arrived();
        natsMsg_Ack(list.Msgs[i], nullptr);
      }
      natsMsgList_Destroy(&list);
    }
  });
  std::vector<Clock::duration> samples;
  for (int i = 0; i < kLatencySamples; ++i) {
    const std::string body = encoded(topic, i);
    const auto start = Clock::now();
    if (js_Publish(nullptr, p.js, topic.c_str(), body.data(), static_cast<int>(body.size()), nullptr, nullptr) !=
        NATS_OK) {
      std::abort();
    }
    samples.push_back(arrivals.wait_for(i + 1) - start);
  }
  // The thread uses sub, arrivals and stop by reference, so it must be joined before the
  // subscription is destroyed and the locals go away. It notices the flag after its current fetch,
  // within about 200 ms.
  stop = true;
  consumer.join();
  natsSubscription_Destroy(sub);
  return percentiles(std::move(samples));
}

}  // namespace

int main() {
  // Declared first so that it is destroyed last: both clients and the worker threads are gone
  // before the private server is stopped.
  Server server;
  Runtime rt;
  events_nats::NatsBusConfig config;
  config.url = server.url();
  // The private server is started without TLS and its address uses the plain nats scheme.
  config.require_tls = false;
  config.publish_buffer = kInFlight;
  auto bus = rt.run(events_nats::NatsEventBus::connect(config));
  if (!bus) {
    std::fprintf(stderr, "bench_nats: %s\n", bus.error().to_string().c_str());
    return 1;
  }
  Plain plain(server.url());

  // Warm both paths (stream, connections, page cache) before measuring.
  (void)ours_sequential(rt, **bus);
  (void)plain_sequential(plain);

  // Both measurements are arguments of one call, so the compiler chooses which runs first, but
  // they never overlap and so don't compete for the server.
  line("publish with ack, one at a time", ours_sequential(rt, **bus), plain_sequential(plain), "msg/s");
  line("publish with ack, 64 in flight", ours_concurrent(rt, **bus), plain_concurrent(plain), "msg/s");
  const Percentiles ours = ours_latency(rt, **bus);
  const Percentiles base = plain_latency(plain);
  line("end-to-end latency, durable consumer, p50", ours.p50_us, base.p50_us, "us");
  line("end-to-end latency, durable consumer, p99", ours.p99_us, base.p99_us, "us");
  (void)rt.run((*bus)->shutdown(std::chrono::seconds(5)));
  return 0;
}
