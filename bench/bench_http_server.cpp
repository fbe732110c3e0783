// The HTTP server core against uvicorn: both serve {"hello":"world"} on
// loopback and wrk drives each in turn (-t4 -c128), several rounds, so
// either side meets the same machine state. Our server runs on one thread,
// as uvicorn runs one event loop. Prints each round's requests/s, the
// medians, their ratio and the spread (max - min over the median).
//
//   bench_http_server              3 rounds x 10 s each
//   QUORVEL_BENCH_QUICK=1 ...      3 rounds x 5 s
//   QUORVEL_BENCH_THREADS=4 ...    our server on 4 threads
//
// Needs wrk and python3-uvicorn (scripts/deps.sh installs both).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/server/http_server.hpp"

// Runs two servers side by side and compares their throughput. The C++ server lives in this
// process on a pool of threads sharing one io_context, while uvicorn is a child process that
// inherits this environment. Once the child's port accepts connections, wrk loads the two in turn
// and the parsed rates are collected per round. A failure from that point on sets a flag instead
// of returning, so the child is still reaped and the threads joined before the program exits with
// 1.
extern char** environ;

namespace {

namespace asio = boost::asio;
using quorvel::net::server::HttpServer;
using quorvel::net::server::RequestHandler;
using quorvel::net::server::ResponseWriter;
using quorvel::net::server::ServerRequest;
using quorvel::net::server::ServerResponse;

// Holds no state, so one shared instance can serve requests on several pool threads at once.
class HelloHandler : public RequestHandler {
 public:
  asio::awaitable<void> handle(ServerRequest&, ResponseWriter& response) override {
    ServerResponse out;
    out.headers = {{"Content-Type", "application/json"}};
    // The same 17 bytes as BODY in the Python app below; change both together or the two sides no
    // longer do equal work.
    out.body = R"({"hello":"world"})";
    (void)co_await response.respond(std::move(out));
  }
};

// Passed to python3 with -c, which makes the port the first argument after it, sys.argv[1]. Access
// logging is off, so uvicorn spends no time on a log line per request.
constexpr const char* kUvicornApp = R"(
import sys
import uvicorn

BODY = b'{"hello":"world"}'
HEADERS = [(b"content-type", b"application/json"), (b"content-length", str(len(BODY)).encode())]

async def app(scope, receive, send):
    if scope["type"] != "http":
        return
    await send({"type": "http.response.start", "status": 200, "headers": HEADERS})
    await send({"type": "http.response.body", "body": BODY})

uvicorn.run(app, host="127.0.0.1", port=int(sys.argv[1]), log_level="warning", access_log=False, lifespan="off")
)";

// Leaves the port at zero so that the kernel picks one, reads the choice back with getsockname,
// then closes the socket so that uvicorn can bind the number.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Tests readiness with a bare TCP connect; no request is sent.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

// Runs wrk against `port`; gives requests/s, or a negative value on failure.
double run_wrk(std::uint16_t port, int seconds) {
  // Joining stderr to stdout puts wrk's own messages in the captured text, which is printed when
  // it fails.
  const std::string command = "wrk -t4 -c128 -d" + std::to_string(seconds) + "s http://127.0.0.1:" +
                              std::to_string(port) + "/ 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  std::string out;
  char line[512];
  while (std::fgets(line, sizeof(line), p) != nullptr) out += line;
  if (::pclose(p) != 0) {
    std::fprintf(stderr, "wrk failed:\n%s", out.c_str());
    return -1;
  }
  // Reported on stderr without dropping the round: the rate is still parsed below.
  if (out.find("Non-2xx") != std::string::npos || out.find("Socket errors") != std::string::npos) {
    std::fprintf(stderr, "wrk saw errors on port %u:\n%s", port, out.c_str());
  }
  const auto at = out.find("Requests/sec:");
  if (at == std::string::npos) return -1;
  // 13 is the length of "Requests/sec:". strtod skips the blanks after it and stops at the end of
  // the number.
  return std::strtod(out.c_str() + at + 13, nullptr);
}

// Takes a copy, so sorting leaves the caller's round order alone. {120, 90, 100} gives 100; an
// even count averages the middle two. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// In percent of the median: {120, 90, 100} gives (120 - 90) / 100 * 100 = 30. Needs at least one
// value, as median does.
double spread(const std::vector<double>& v) {
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return (*hi - *lo) / median(v) * 100;
}

}  // namespace

int main() {
  // Presence alone counts, so QUORVEL_BENCH_QUICK=0 also selects the short rounds.
  const bool quick = std::getenv("QUORVEL_BENCH_QUICK") != nullptr;
  const int seconds = quick ? 5 : 10;
  const int rounds = 3;
  const char* threads_text = std::getenv("QUORVEL_BENCH_THREADS");
  // atoi gives 0 for text that is not a number, and max lifts that to one thread.
  const int threads = threads_text ? std::max(1, std::atoi(threads_text)) : 1;
  if (std::system("command -v wrk > /dev/null") != 0) {
    std::fprintf(stderr, "bench_http_server: wrk is missing (scripts/deps.sh installs it)\n");
    return 1;
  }

  // Our server.
  asio::io_context io;
  // Keeps io.run() from returning in the pool threads whenever no work is pending.
  auto guard = asio::make_work_guard(io);
  HttpServer server(io, std::make_shared<HelloHandler>());
  // Port 0 lets the system choose; the result holds the port that wrk is later pointed at.
  auto ours = server.listen("127.0.0.1", 0);
  if (!ours) {
    std::fprintf(stderr, "listen failed: %s\n", ours.error().to_string().c_str());
    return 1;
  }
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back([&io] { io.run(); });

  // uvicorn, in a process of its own.
  const std::uint16_t uvicorn_port = free_port();
  const std::string port_text = std::to_string(uvicorn_port);
  // posix_spawn does not search PATH, hence the full path to the interpreter. The list must end in
  // a null pointer.
  const char* argv[] = {"/usr/bin/python3", "-c", kUvicornApp, port_text.c_str(), nullptr};
  pid_t uvicorn = 0;
  if (posix_spawn(&uvicorn, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::fprintf(stderr, "could not start uvicorn\n");
    return 1;
  }
  const auto ready_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 50 ms for up to 30 s, since Python needs time to import uvicorn and bind.
  while (!accepts(uvicorn_port) && std::chrono::steady_clock::now() < ready_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  std::vector<double> our_rates;
  std::vector<double> uvicorn_rates;
  // Asks once more because the loop above also ends on timeout. On failure the rounds are skipped
  // but the cleanup below still runs.
  bool failed = !accepts(uvicorn_port);
  if (failed) std::fprintf(stderr, "uvicorn did not start (is python3-uvicorn installed?)\n");
  std::printf("hello JSON over loopback, wrk -t4 -c128, %d rounds x %d s; our server on %d thread(s)\n", rounds,
              seconds, threads);
  for (int r = 0; r < rounds && !failed; ++r) {
    const double a = run_wrk(*ours, seconds);
    const double b = run_wrk(uvicorn_port, seconds);
    if (a < 0 || b < 0) {
      failed = true;
      break;
    }
    our_rates.push_back(a);
    uvicorn_rates.push_back(b);
    std::printf("  round %d: quorvel %10.0f req/s   uvicorn %10.0f req/s\n", r + 1, a, b);
    std::fflush(stdout);
  }

  ::kill(uvicorn, SIGTERM);
  ::waitpid(uvicorn, nullptr, 0);
  guard.reset();
  // Makes run() return in the pool threads; without it the joins could wait on open connections.
  io.stop();
  for (auto& t : pool) t.join();
  // Past this point both vectors hold three rates, which median and spread rely on.
  if (failed) return 1;

  const double ours_median = median(our_rates);
  const double uvicorn_median = median(uvicorn_rates);
  std::printf("quorvel  median %10.0f req/s (spread %.1f%%)\n", ours_median, spread(our_rates));
  std::printf("uvicorn  median %10.0f req/s (spread %.1f%%)\n", uvicorn_median, spread(uvicorn_rates));
  // For example, medians of 60000 and 24000 print 2.50x. The goal is just printed; missing it does
  // not change the exit status.
  std::printf("ratio    %.2fx (goal >= 2x)\n", ours_median / uvicorn_median);
  return 0;
}
