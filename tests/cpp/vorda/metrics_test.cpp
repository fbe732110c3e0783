/*
 * Checks request metrics at three levels: the per-path store with its Prometheus text, the router
 * layer that feeds both the store and a label-based recorder, and the text as read back by
 * Python's prometheus_client. Store tests call record() directly, while layer tests send requests
 * through a router whose handler moves a manual clock, so durations are exact. The store keys on
 * the concrete path and the recorder on the route template, so one request appears under different
 * names in the two. The fixture's build() has to run before the first request.
 */
#include "vorda/middleware/metrics/request_metrics.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "common/metrics/registry.hpp"

namespace quorvel::vorda {
namespace {

namespace asio = boost::asio;
using common::async::ManualClock;
using common::metrics::MetricsRecorderConfig;
using common::metrics::PrometheusRecorder;
using common::metrics::RecorderSlot;

// The store writes this block even when it holds no paths, and the samples follow after all ten
// lines. The order of the families is part of the expected text.
const std::string kHeader =
    "# HELP vorda_http_requests_total Total HTTP requests per endpoint.\n"
    "# TYPE vorda_http_requests_total counter\n"
    "# HELP vorda_http_success_total Total HTTP 2xx responses per endpoint.\n"
    "# TYPE vorda_http_success_total counter\n"
    "# HELP vorda_http_client_errors_total Total HTTP 4xx responses per endpoint.\n"
    "# TYPE vorda_http_client_errors_total counter\n"
    "# HELP vorda_http_server_errors_total Total HTTP 5xx responses per endpoint.\n"
    "# TYPE vorda_http_server_errors_total counter\n"
    "# HELP vorda_http_request_duration_seconds Total request duration per endpoint in seconds.\n"
    "# TYPE vorda_http_request_duration_seconds counter\n";

// The coroutine captures locals by reference, which works because io.run() does not return until
// the coroutine has finished. The response is moved out only after that.
Response run(const Router& router, Request request) {
  asio::io_context io;
  std::optional<Response> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await router.call(std::move(request))); }, asio::detached);
  io.run();
  return std::move(*out);
}

Request request(std::string method, std::string target) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  return r;
}

// A path that is not found adds a failure and returns an empty snapshot, so the calling test goes
// on and reports its own mismatch too. The loop reads a snapshot, not the live store.
EndpointSnapshot find_path(const MetricsStore& store, std::string_view path) {
  for (auto& s : store.snapshot()) {
    if (s.path == path) return s;
  }
  ADD_FAILURE() << "no path " << path;
  return {};
}

// Builds the five sample lines of one path in the order the store writes them. The path goes into
// the label as it is, so a caller has to pass it already escaped, and seconds already formatted.
std::string path_lines(std::string_view path, std::uint64_t requests, std::uint64_t success, std::uint64_t client,
                       std::uint64_t server, std::string_view seconds) {
  std::ostringstream out;
  const std::string label = "{path=\"" + std::string(path) + "\"} ";
  out << "vorda_http_requests_total" << label << requests << "\n"
      << "vorda_http_success_total" << label << success << "\n"
      << "vorda_http_client_errors_total" << label << client << "\n"
      << "vorda_http_server_errors_total" << label << server << "\n"
      << "vorda_http_request_duration_seconds" << label << seconds << "\n";
  return out.str();
}

TEST(MetricsStore, AnEmptyStoreGivesTheHeaderAlone) {
  const MetricsStore store;
  EXPECT_EQ(store.prometheus_text(), kHeader);
  // The fixed length guards the header separately from kHeader, so an edit made to both the code
  // and the constant still shows up here.
  EXPECT_EQ(store.prometheus_text().size(), 607u);
  EXPECT_TRUE(store.snapshot().empty());
  EXPECT_EQ(store.total_requests(), 0u);
}

TEST(MetricsStore, CountsEachStatusInItsClassOnly) {
  struct Case {
    std::uint16_t status;
    std::uint64_t success, client, server;
  };
  // The cases sit on the edges of the classes: 200 and 299, 400 and 499, 500 and 599 count in
  // their class. Statuses such as 100, 304 or 600 raise only the request count, so the three class
  // counts need not add up to it.
  const Case cases[] = {
      {100, 0, 0, 0}, {200, 1, 0, 0}, {299, 1, 0, 0}, {304, 0, 0, 0}, {399, 0, 0, 0}, {400, 0, 1, 0},
      {404, 0, 1, 0}, {499, 0, 1, 0}, {500, 0, 0, 1}, {599, 0, 0, 1}, {600, 0, 0, 0}, {999, 0, 0, 0},
  };
  for (const Case& c : cases) {
    MetricsStore store;
    store.record("/x", c.status, 7);
    EXPECT_EQ(find_path(store, "/x"), (EndpointSnapshot{"/x", 1, c.success, c.client, c.server, 7})) << c.status;
  }
}

TEST(MetricsStore, TextSortsPathsByBytesAndWritesSecondsWithSixDecimals) {
  // Two records for "/a" of 1000 and 500 µs add up to 1500 µs, written as 0.001500. "/a" sorts
  // before "/a/b" because a prefix comes first, and the path starting with byte 0xC3 comes last,
  // which requires comparing bytes as unsigned.
  MetricsStore store;
  store.record("/a/b", 500, 2'000'000);
  store.record("/a", 200, 1000);
  store.record("/a", 404, 500);
  // A large value whose microseconds must survive: 123456789012 µs is 123456 seconds and 789012
  // µs, so the last digits show any rounding.
  store.record("/b", 200, 123'456'789'012);
  store.record("/\xc3\xa9", 200, 0);  // after every ASCII path
  EXPECT_EQ(store.prometheus_text(),
            kHeader + path_lines("/a", 2, 1, 1, 0, "0.001500") + path_lines("/a/b", 1, 0, 0, 1, "2.000000") +
                path_lines("/b", 1, 1, 0, 0, "123456.789012") + path_lines("/\xc3\xa9", 1, 1, 0, 0, "0.000000"));
  EXPECT_EQ(store.total_requests(), 5u);
}

TEST(MetricsStore, EscapesTheClientsPathInTheLabel) {
  MetricsStore store;
  // The path tries to close the label and begin a sample line of its own. Quotes, the backslash
  // and the line feed have to be escaped for it to stay inside one label value.
  store.record("/q\"} 1\nvorda_http_requests_total{path=\"/x\\", 200, 1);
  const std::string text = store.prometheus_text();
  EXPECT_EQ(text, kHeader + path_lines(R"(/q\"} 1\nvorda_http_requests_total{path=\"/x\\)", 1, 1, 0, 0, "0.000001"));
  // Ten header lines and five samples of the single path make 15. An unescaped line feed in the
  // path would raise the count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15);  // no line of the client's own
}

TEST(MetricsStore, TracksAtMost1024PathsAndKnownOnesKeepCounting) {
  MetricsStore store;
  for (int i = 0; i < 1024; ++i) store.record("/p" + std::to_string(i), 200, 1);
  EXPECT_EQ(store.total_requests(), 1024u);
  // With 1024 paths stored, a new one is dropped completely: it adds neither an entry nor a
  // request to the total. The cap limits paths and not requests, so "/p7" still counts and brings
  // the total to 1025.
  store.record("/new", 200, 1);
  EXPECT_EQ(store.total_requests(), 1024u);
  EXPECT_EQ(store.snapshot().size(), 1024u);
  store.record("/p7", 500, 1);
  EXPECT_EQ(store.total_requests(), 1025u);
  EXPECT_EQ(find_path(store, "/p7").server_errors, 1u);
}

TEST(MetricsStore, ConcurrentRecordsAddUp) {
  MetricsStore store;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread spreads its 1000 records evenly over four paths, 250 on each, so eight threads
      // give 2000 per path. At 3 µs each that makes 6000 µs, and a lost update would show in one
      // of these sums.
      for (int i = 0; i < 1000; ++i) store.record("/p" + std::to_string((t + i) % 4), i % 2 ? 200 : 503, 3);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(store.total_requests(), 8000u);
  EXPECT_EQ(store.snapshot().size(), 4u);
  for (const auto& s : store.snapshot()) {
    EXPECT_EQ(s.requests, 2000u);
    // Only the sum is checked, because how the two statuses divide over a path depends on the
    // parity of t + i.
    EXPECT_EQ(s.success + s.server_errors, 2000u);
    EXPECT_EQ(s.total_duration_us, 6000u);
  }
}

// A router with a templated route answering the status in its path,
// measured on a manual clock the handler moves by 1500 µs.
class MetricsLayerTest : public ::testing::Test {
 protected:
  // Registers the routes first and then puts the metrics layer on the router. A test can swap the
  // recorder member before calling this, and passes an empty slot to run without one.
  void build(bool enabled, RecorderSlot& recorders) {
    (void)router.route("/items/{status}", HttpMethod::Get, [this](Request r) -> asio::awaitable<Response> {
      // This is the only place where time moves, so a request that reaches this handler lasts
      // exactly 1500 µs and one that does not lasts 0.
      clock.advance(std::chrono::microseconds(1500));
      Response out;
      // The path segment must be a number, since std::stoi throws on other text.
      out.status = std::stoi(std::string(*r.param("status")));
      out.body = "body";
      co_return out;
    });
    (void)router.route("/any", HttpMethod::Get, [](Request) -> asio::awaitable<Response> { co_return Response{}; });
    router.layer(metrics_layer(std::make_shared<const MetricsConfig>(MetricsConfig{.enabled = enabled}), store, clock,
                               recorders));
  }

  std::string rendered() const { return recorder->render_prometheus(); }
  bool has_line(const std::string& line) const {
    const std::string text = rendered();
    // The line feed is part of the search, so an expected value of 1 does not match a line that
    // ends in 10.
    return text.find(line + "\n") != std::string::npos;
  }

  // Members are destroyed in reverse order, so the clock and the store are still alive while the
  // router, whose handler uses this clock, goes away.
  ManualClock clock;
  std::shared_ptr<MetricsStore> store = std::make_shared<MetricsStore>();
  std::shared_ptr<PrometheusRecorder> recorder = PrometheusRecorder::create(MetricsRecorderConfig{});
  Router router;
};

TEST_F(MetricsLayerTest, RecordsTheStoreAndThePrometheusMetricsByRoute) {
  RecorderSlot slot;
  ASSERT_TRUE(slot.install(recorder));
  build(true, slot);

  const Response ok = run(router, request("GET", "/items/200?page=1"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "body");                        // unchanged
  run(router, request("GET", "/items/200?page=2"));  // another query, the same path
  run(router, request("GET", "/items/304"));
  run(router, request("GET", "/items/503"));
  EXPECT_EQ(run(router, request("GET", "/nowhere")).status, 404);

  // The query is left out of the key, so pages 1 and 2 fall on one path with 2 × 1500 = 3000 µs.
  // The unmatched path is stored too, with no duration because no handler moved the clock.
  EXPECT_EQ(find_path(*store, "/items/200"), (EndpointSnapshot{"/items/200", 2, 2, 0, 0, 3000}));
  EXPECT_EQ(find_path(*store, "/items/304"), (EndpointSnapshot{"/items/304", 1, 0, 0, 0, 1500}));
  EXPECT_EQ(find_path(*store, "/items/503"), (EndpointSnapshot{"/items/503", 1, 0, 0, 1, 1500}));
  EXPECT_EQ(find_path(*store, "/nowhere"), (EndpointSnapshot{"/nowhere", 1, 0, 1, 0, 0}));

  const std::string route = R"(route="/items/{status}",method="GET")";
  // The three are the two 200s and the 304: the recorder puts the 304 under "2xx", while the store
  // above counts it in no class at all. Keep this difference in mind when comparing the two
  // outputs.
  EXPECT_TRUE(has_line("quorvel_http_requests_total{" + route + R"(,status_class="2xx"} 3)")) << rendered();
  EXPECT_TRUE(has_line("quorvel_http_requests_total{" + route + R"(,status_class="5xx"} 1)"));
  EXPECT_TRUE(has_line("quorvel_http_request_errors_total{" + route + R"(,status_class="5xx"} 1)"));
  // Unmatched requests share one route label instead of their own paths, so made-up paths cannot
  // add label values to the recorder.
  EXPECT_TRUE(has_line(R"(quorvel_http_requests_total{route="unmatched",method="GET",status_class="4xx"} 1)"));
  EXPECT_TRUE(has_line(R"(quorvel_http_request_errors_total{route="unmatched",method="GET",status_class="4xx"} 1)"));
  // The 304 and the 200s are no errors.
  EXPECT_EQ(
      rendered().find(R"(quorvel_http_request_errors_total{route="/items/{status}",method="GET",status_class="2xx")"),
      std::string::npos);
  // 1500 µs each: in the 0.0025 s bucket of the fast set, not the 0.001 one.
  EXPECT_TRUE(
      has_line("quorvel_http_request_duration_seconds_bucket{" + route + R"(,status_class="2xx",le="0.001"} 0)"));
  // Buckets are cumulative, so the 0.0025 one holds all three requests of 0.0015 s, while the one
  // before it stays at 0.
  EXPECT_TRUE(
      has_line("quorvel_http_request_duration_seconds_bucket{" + route + R"(,status_class="2xx",le="0.0025"} 3)"));
  EXPECT_TRUE(has_line("quorvel_http_request_duration_seconds_count{" + route + R"(,status_class="2xx"} 3)"));
}

// "BREW" and the lower-case "get" both become "other", which is why that label counts 2: method
// names are matched with their case. HEAD is answered by the GET route, so it is a 2xx and not one
// of the 405 answers.
TEST_F(MetricsLayerTest, MethodLabelsAreTheStandardNamesOrOther) {
  RecorderSlot slot;
  ASSERT_TRUE(slot.install(recorder));
  build(true, slot);
  // The router answers 405 for methods /any has no service for, and each
  // such answer is still measured under the route.
  for (std::string method :
       {"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS", "CONNECT", "TRACE", "BREW", "get"}) {
    run(router, request(method, "/any"));
  }
  for (std::string_view label : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "CONNECT", "TRACE"}) {
    EXPECT_TRUE(has_line(R"(quorvel_http_requests_total{route="/any",method=")" + std::string(label) +
                         R"(",status_class="4xx"} 1)"))
        << label;
  }
  EXPECT_TRUE(has_line(R"(quorvel_http_requests_total{route="/any",method="GET",status_class="2xx"} 1)"));
  EXPECT_TRUE(has_line(R"(quorvel_http_requests_total{route="/any",method="HEAD",status_class="2xx"} 1)"));
  EXPECT_TRUE(has_line(R"(quorvel_http_requests_total{route="/any",method="other",status_class="4xx"} 2)"))
      << rendered();
}

TEST_F(MetricsLayerTest, RoutesBeyondTheRecordersCapFoldIntoOneLabel) {
  MetricsRecorderConfig one_route;
  one_route.max_label_values = 1;
  // The recorder has to be replaced before it is installed, because has_line() reads this member
  // and must see the same recorder that the layer writes to.
  recorder = PrometheusRecorder::create(one_route);
  RecorderSlot slot;
  ASSERT_TRUE(slot.install(recorder));
  build(true, slot);
  // The order matters: the first route takes the only free label value, and the second one is then
  // folded into the shared label.
  run(router, request("GET", "/any"));
  run(router, request("GET", "/items/200"));
  EXPECT_TRUE(has_line(R"(quorvel_http_requests_total{route="/any",method="GET",status_class="2xx"} 1)"));
  EXPECT_TRUE(
      has_line(R"(quorvel_http_requests_total{route="__over_cardinality__",method="GET",status_class="2xx"} 1)"))
      << rendered();
}

TEST_F(MetricsLayerTest, WithoutARecorderOnlyTheStoreCounts) {
  RecorderSlot empty;
  build(true, empty);
  run(router, request("GET", "/items/201"));
  EXPECT_EQ(find_path(*store, "/items/201").success, 1u);
  // The fixture's recorder was never installed in the slot, so it must stay empty although the
  // request was measured.
  EXPECT_EQ(rendered(), "");
}

TEST_F(MetricsLayerTest, DisabledRecordsNothing) {
  RecorderSlot slot;
  ASSERT_TRUE(slot.install(recorder));
  build(false, slot);
  // The answers must pass through unchanged even with recording off, including the 404 that no
  // route serves.
  EXPECT_EQ(run(router, request("GET", "/items/500")).status, 500);
  EXPECT_EQ(run(router, request("GET", "/nowhere")).status, 404);
  EXPECT_TRUE(store->snapshot().empty());
  EXPECT_EQ(rendered(), "");
}

// Paths holding quotes, backslashes, line feeds and UTF-8 stay readable by
// prometheus_client's parser, each sample under the path as recorded.
TEST(MetricsExposition, ReadsBackThroughPrometheusClientsParser) {
  const std::vector<std::string> paths = {
      "/plain",          R"(/say/"hi")", R"(/back\slash)", "/line\nfeed", "/caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac",
      R"(/mixed/\"} 9)",
  };
  MetricsStore store;
  // Odd positions get 200 and even ones 404, with 1500 µs more for each step. The expected samples
  // below repeat this rule and have to follow any change to it.
  for (std::size_t i = 0; i < paths.size(); ++i) store.record(paths[i], i % 2 ? 200 : 404, 1500 * (i + 1));

  // mkdtemp overwrites the X characters in place, so it needs a mutable string, and the path is
  // valid only after the call.
  std::string dir_template = (std::filesystem::temp_directory_path() / "qv-metrics-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir_template.data()), nullptr);
  const std::filesystem::path dir = dir_template;
  {
    // Both streams are temporaries that close at the end of their statement, so the files are
    // complete before Python opens them. Binary mode keeps the bytes as the store wrote them.
    std::ofstream(dir / "exposition.txt", std::ios::binary) << store.prometheus_text();
    // The script prints the path as hex, because a raw path may hold spaces or line feeds and
    // would break the format of one sample per line.
    std::ofstream(dir / "read.py") << R"(import sys
from prometheus_client.parser import text_string_to_metric_families
with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
for family in text_string_to_metric_families(text):
    for s in family.samples:
        print(s.name, s.labels["path"].encode("utf-8").hex(), "%.6f" % s.value)
)";
  }
  // Error output joins the normal output, so a Python traceback ends up in the failure message
  // below.
  const std::string command = std::string(QUORVEL_PYTHON_EXECUTABLE) + " " + (dir / "read.py").string() + " " +
                              (dir / "exposition.txt").string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  // Reads until the pipe is empty before pclose waits for the child. Otherwise a child with much
  // output could block on a full pipe.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int status = ::pclose(pipe);
  // The directory is removed before the status is checked, because a failing ASSERT returns from
  // the test at once and would leave it behind.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(status, 0) << out;

  // Must match Python's bytes.hex(): two lower-case digits per byte. The unsigned loop variable
  // keeps bytes from 0x80 up from being sign-extended, and the buffer has room for two digits and
  // the terminator.
  const auto hex = [](std::string_view s) {
    std::string h;
    char two[3];
    for (unsigned char c : s) {
      std::snprintf(two, sizeof two, "%02x", c);
      h += two;
    }
    return h;
  };
  // A multiset ignores the order of the samples but still notices one that is missing or printed
  // twice.
  std::multiset<std::string> expected;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string p = " " + hex(paths[i]) + " ";
    const bool ok = i % 2;
    char seconds[32];
    // The same duration in seconds: position 0 gives 0.001500 and position 5 gives 0.009000.
    std::snprintf(seconds, sizeof seconds, "%.6f", 0.0015 * static_cast<double>(i + 1));
    expected.insert("vorda_http_requests_total" + p + "1.000000");
    expected.insert("vorda_http_success_total" + p + (ok ? "1.000000" : "0.000000"));
    expected.insert("vorda_http_client_errors_total" + p + (ok ? "0.000000" : "1.000000"));
    expected.insert("vorda_http_server_errors_total" + p + "0.000000");
    expected.insert("vorda_http_request_duration_seconds" + p + seconds);
  }
  std::multiset<std::string> parsed;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) parsed.insert(line);
  EXPECT_EQ(parsed, expected) << out;
}

}  // namespace
}  // namespace quorvel::vorda
