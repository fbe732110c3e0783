// POST /api/echo through the platform's "saas" middleware stack against
// FastAPI with CORSMiddleware and an ASGI middleware setting the same five
// security headers, both on loopback and driven in turn by wrk (-t4 -c128,
// a 44-byte JSON body), several alternating rounds. Our server runs on one
// thread, as uvicorn runs one event loop. Prints each round's requests/s,
// the medians, their ratio and the spread (max - min over the median).
//
// The preset's global limit (1000 a minute) would answer most requests 429
// and measure nothing, so it is raised to the largest the builder accepts:
// every request still passes the limiter's check.
//
//   bench_vorda_server              3 rounds x 10 s each
//   QUORVEL_BENCH_QUICK=1 ...       3 rounds x 5 s
//   QUORVEL_BENCH_THREADS=4 ...     our server on 4 threads
//
// Needs wrk, python3-fastapi and python3-uvicorn.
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
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/value/json_writer.hpp"
#include "net/server/http_server.hpp"
#include "vorda/middleware/stack/middleware_stack.hpp"
#include "vorda/router/body.hpp"
#include "vorda/router/router_handler.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace vorda = quorvel::vorda;
using quorvel::net::server::HttpServer;

asio::awaitable<vorda::Response> echo(vorda::Request request) {
  auto body = vorda::read_optional_json_body(request);
  if (auto* refused = std::get_if<vorda::Response>(&body)) co_return std::move(*refused);
  const auto& value = std::get<0>(body);
  co_return vorda::Response::json(200, value ? quorvel::core::json::write(*value) : "null");
}

constexpr const char* kFastApiApp = R"(
import sys
import uvicorn
from fastapi import Body, FastAPI
from fastapi.middleware.cors import CORSMiddleware

sys.path.insert(0, sys.argv[2])
from asgi_security_headers import SecurityHeaders

HEADERS = [
    ("x-content-type-options", "nosniff"),
    ("x-frame-options", "SAMEORIGIN"),
    ("x-xss-protection", "1; mode=block"),
    ("referrer-policy", "strict-origin-when-cross-origin"),
    ("content-security-policy", "default-src 'self'"),
]

app = FastAPI()
app.add_middleware(CORSMiddleware, allow_origins=[], allow_methods=["*"], allow_headers=["*"], max_age=600)
app.add_middleware(SecurityHeaders, headers=HEADERS)

@app.post("/api/echo")
async def echo(payload: dict = Body(...)):
    return payload

uvicorn.run(app, host="127.0.0.1", port=int(sys.argv[1]), log_level="warning", access_log=False, lifespan="off")
)";

constexpr const char* kWrkScript = R"(wrk.method = "POST"
wrk.body = '{"message":"hello","count":42,"ok":true}'
wrk.headers["Content-Type"] = "application/json"
)";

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
double run_wrk(const std::string& script, std::uint16_t port, int seconds) {
  const std::string command = "wrk -t4 -c128 -d" + std::to_string(seconds) + "s -s " + script +
                              " http://127.0.0.1:" + std::to_string(port) + "/api/echo 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  std::string out;
  char line[512];
  while (std::fgets(line, sizeof(line), p) != nullptr) out += line;
  if (::pclose(p) != 0) {
    std::fprintf(stderr, "wrk failed:\n%s", out.c_str());
    return -1;
  }
  if (out.find("Non-2xx") != std::string::npos || out.find("Socket errors") != std::string::npos) {
    std::fprintf(stderr, "wrk saw errors on port %u:\n%s", port, out.c_str());
    return -1;
  }
  const auto at = out.find("Requests/sec:");
  if (at == std::string::npos) return -1;
  return std::strtod(out.c_str() + at + 13, nullptr);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double spread(const std::vector<double>& v) {
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return (*hi - *lo) / median(v) * 100;
}

}  // namespace

int main() {
  const bool quick = std::getenv("QUORVEL_BENCH_QUICK") != nullptr;
  const int seconds = quick ? 5 : 10;
  const int rounds = 3;
  const char* threads_text = std::getenv("QUORVEL_BENCH_THREADS");
  const int threads = threads_text ? std::max(1, std::atoi(threads_text)) : 1;
  if (std::system("command -v wrk > /dev/null") != 0) {
    std::fprintf(stderr, "bench_vorda_server: wrk is missing\n");
    return 1;
  }
  char script_dir[] = "/tmp/bench_vorda_server.XXXXXX";
  if (::mkdtemp(script_dir) == nullptr) return 1;
  const std::string script = std::string(script_dir) + "/echo.lua";
  std::ofstream(script) << kWrkScript;

  // Our server: the echo route under the "saas" stack.
  vorda::Router routes;
  if (!routes.route("/api/echo", vorda::HttpMethod::Post, echo)) return 1;
  vorda::MiddlewareConfig config = vorda::MiddlewareConfig::from_preset(vorda::Preset::Saas);
  if (!config.with_rate_limit(vorda::MiddlewareConfig::kMaxRequestsPerMinute)) return 1;
  auto stacked = vorda::build_middleware_router_with(std::move(routes), config, {});
  if (!stacked) {
    std::fprintf(stderr, "stack build failed: %s\n", stacked.error().to_string().c_str());
    return 1;
  }
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  HttpServer server(io, std::make_shared<vorda::RouterHandler>(std::make_shared<const vorda::Router>(std::move(*stacked))));
  auto ours = server.listen("127.0.0.1", 0);
  if (!ours) {
    std::fprintf(stderr, "listen failed: %s\n", ours.error().to_string().c_str());
    return 1;
  }
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back([&io] { io.run(); });

  // FastAPI under uvicorn, in a process of its own.
  const std::uint16_t peer_port = free_port();
  const std::string port_text = std::to_string(peer_port);
  // The peer imports its security-header middleware from the bench sources.
  const char* argv[] = {"/usr/bin/python3", "-c", kFastApiApp, port_text.c_str(), QUORVEL_BENCH_SOURCE_DIR, nullptr};
  pid_t peer = 0;
  if (posix_spawn(&peer, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::fprintf(stderr, "could not start FastAPI\n");
    return 1;
  }
  const auto ready_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!accepts(peer_port) && std::chrono::steady_clock::now() < ready_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  std::vector<double> our_rates;
  std::vector<double> peer_rates;
  bool failed = !accepts(peer_port);
  if (failed) std::fprintf(stderr, "FastAPI did not start (python3-fastapi, python3-uvicorn?)\n");
  std::printf("POST /api/echo over loopback, wrk -t4 -c128, %d rounds x %d s; our server on %d thread(s)\n", rounds,
              seconds, threads);
  for (int r = 0; r < rounds && !failed; ++r) {
    const double a = run_wrk(script, *ours, seconds);
    const double b = run_wrk(script, peer_port, seconds);
    if (a < 0 || b < 0) {
      failed = true;
      break;
    }
    our_rates.push_back(a);
    peer_rates.push_back(b);
    std::printf("  round %d: quorvel saas stack %10.0f req/s   FastAPI %10.0f req/s\n", r + 1, a, b);
    std::fflush(stdout);
  }

  ::kill(peer, SIGTERM);
  ::waitpid(peer, nullptr, 0);
  guard.reset();
  io.stop();
  for (auto& t : pool) t.join();
  std::remove(script.c_str());
  ::rmdir(script_dir);
  if (failed) return 1;

  const double ours_median = median(our_rates);
  const double peer_median = median(peer_rates);
  std::printf("quorvel  median %10.0f req/s (spread %.1f%%)\n", ours_median, spread(our_rates));
  std::printf("FastAPI  median %10.0f req/s (spread %.1f%%)\n", peer_median, spread(peer_rates));
  std::printf("ratio    %.2fx (goal >= 4x)\n", ours_median / peer_median);
  return 0;
}
