/*
 * Times requests and counts them in two places: per request path in a MetricsStore, and per route,
 * method and status class in a MetricsRecorder when the slot holds one. serve_measured wraps the
 * inner call and feeds both; MetricsStore::record finds or adds the path's counters and count
 * raises them. On the reading side prometheus_text sorts and prints what snapshot copies out. The
 * counters are relaxed atomics, so a reader running beside requests may see one counter of a path
 * raised and another not yet.
 */
#include "vorda/middleware/metrics/request_metrics.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <utility>

#include "common/metrics/exposition.hpp"

namespace quorvel::vorda {

namespace asio = boost::asio;

namespace {

// Written once ahead of the samples, even when no path has been recorded. The names must match
// kFamilies, which the sample lines use.
constexpr std::string_view kTextHeader =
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

// The store's families, in the order each path's lines are written.
constexpr std::array<std::string_view, 5> kFamilies{"vorda_http_requests_total", "vorda_http_success_total",
                                                    "vorda_http_client_errors_total", "vorda_http_server_errors_total",
                                                    "vorda_http_request_duration_seconds"};
// Summed at compile time; prometheus_text uses it to size its buffer.
constexpr std::size_t kFamilyNamesSize = [] {
  std::size_t n = 0;
  for (std::string_view f : kFamilies) n += f.size();
  return n;
}();

constexpr std::array<std::string_view, 9> kMethodLabels{"GET",  "POST",    "PUT",     "DELETE", "PATCH",
                                                        "HEAD", "OPTIONS", "CONNECT", "TRACE"};

// Folds unlisted methods into "other", so a client inventing methods cannot add label values. The
// match is case-sensitive: "get" becomes "other". The result views a constant and not the
// argument, so it stays valid after the request is moved away.
std::string_view method_label(std::string_view method) noexcept {
  for (std::string_view known : kMethodLabels) {
    if (method == known) return known;
  }
  return "other";
}

// Only three classes exist here: everything below 400 reads "2xx", so a 304 does too, and
// everything from 500 up reads "5xx". The store's count draws its classes more narrowly.
std::string_view status_class_label(int status) noexcept {
  if (status < 400) return "2xx";
  return status < 500 ? "4xx" : "5xx";
}

// Each request adds to the total and the duration, but a status such as 304 raises none of the
// three class counters, so their sum can be below requests. Relaxed order is enough because no
// other data is published through these counters.
void count(EndpointMetrics& metrics, std::uint16_t status, std::uint64_t duration_us) {
  metrics.requests.fetch_add(1, std::memory_order_relaxed);
  metrics.total_duration_us.fetch_add(duration_us, std::memory_order_relaxed);
  if (status >= 200 && status <= 299) {
    metrics.success.fetch_add(1, std::memory_order_relaxed);
  } else if (status >= 400 && status <= 499) {
    metrics.client_errors.fetch_add(1, std::memory_order_relaxed);
  } else if (status >= 500 && status <= 599) {
    metrics.server_errors.fetch_add(1, std::memory_order_relaxed);
  }
}

void append_decimal(std::string& out, std::uint64_t value) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so to_chars cannot run out of
  // room.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// "{whole}.{six digits}", exact: no trip through a double.
void append_micros_as_seconds(std::string& out, std::uint64_t micros) {
  append_decimal(out, micros / 1'000'000);
  char fraction[7] = {'.', '0', '0', '0', '0', '0', '0'};
  std::uint64_t rest = micros % 1'000'000;
  // Fills from the right and leaves the leading zeros in place: 1050000 microseconds have rest
  // 50000 and print as "1.050000".
  for (int i = 6; i >= 1; --i, rest /= 10) fraction[i] = static_cast<char>('0' + rest % 10);
  out.append(fraction, sizeof fraction);
}

// "{family}{path="{escaped path}"} ", the value to follow.
void append_label(std::string& out, std::string_view family, std::string_view escaped_path) {
  out.append(family).append("{path=\"").append(escaped_path).append("\"} ");
}

struct MetricsLayerState {
  std::shared_ptr<const MetricsConfig> config;
  std::shared_ptr<MetricsStore> store;
  // This and the recorder slot are plain pointers to objects the caller owns; both must outlive
  // the services built from the layer.
  const common::async::Clock* clock;
  const common::metrics::RecorderSlot* recorders;
};

using SharedService = std::shared_ptr<const Service>;

asio::awaitable<Response> serve_measured(std::shared_ptr<const MetricsLayerState> state, SharedService inner,
                                         Request request) {
  if (!state->config->enabled) co_return co_await (*inner)(std::move(request));
  // Path, route and method label are taken now because the request is moved into the inner service
  // below.
  std::string path(request.path());
  // All requests without a matched route share one label value, however many different paths they
  // ask for.
  std::string route = request.matched_route.empty() ? std::string("unmatched") : request.matched_route;
  const std::string_view method = method_label(request.method);
  const auto start = state->clock->steady_now();

  Response response = co_await (*inner)(std::move(request));

  const auto elapsed = state->clock->steady_now() - start;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  // A negative span would turn into a huge unsigned number and spoil the path's total for good, so
  // it counts as zero.
  const std::uint64_t duration_us = micros < 0 ? 0 : static_cast<std::uint64_t>(micros);
  // Statuses outside 0..65535 cannot come from the server core; clamp so
  // the store's 16-bit status never wraps into another class.
  const auto status = static_cast<std::uint16_t>(std::clamp(response.status, 0, 65535));
  state->store->record(path, status, duration_us);

  // The slot is asked on each request. A null pointer skips only the recorder; the store has
  // already counted by then.
  if (common::metrics::MetricsRecorder* recorder = state->recorders->get()) {
    const common::metrics::Label labels[] = {
        {"route", std::string(recorder->guard_label_cardinality(route))},
        {"method", std::string(method)},
        {"status_class", std::string(status_class_label(response.status))},
    };
    // The recorder takes seconds: 250000 microseconds become 0.25.
    recorder->record_histogram(kRequestDurationMetric, labels, static_cast<double>(duration_us) / 1e6);
    recorder->increment_counter(kRequestsMetric, labels, 1);
    // Counts 4xx and 5xx together; the status_class label tells them apart.
    if (response.status >= 400) recorder->increment_counter(kRequestErrorsMetric, labels, 1);
  }
  co_return response;
}

}  // namespace

void MetricsStore::record(std::string_view path, std::uint16_t status, std::uint64_t duration_us) {
  // The common case, a path already in the table, is counted inside the read callback and needs no
  // write access.
  const bool known = paths_.read(path, [&](const std::shared_ptr<EndpointMetrics>* m) {
    if (m == nullptr) return false;
    count(**m, status, duration_us);
    return true;
  });
  // At the cap a new path is not counted at all, while paths already in the table go on counting.
  // This keeps clients from growing the table with made-up paths.
  if (known || tracked_.load(std::memory_order_relaxed) >= kMaxTrackedPaths) return;
  paths_.write(path, [&](auto& table) {
    // Another thread may have added the path since the read above. try_emplace then returns that
    // entry, and this request is counted on it instead of replacing its counters.
    auto [it, inserted] = table.try_emplace(std::string(path));
    if (inserted) {
      it->second = std::make_shared<EndpointMetrics>();
      tracked_.fetch_add(1, std::memory_order_relaxed);
    }
    count(*it->second, status, duration_us);
  });
}

std::vector<EndpointSnapshot> MetricsStore::snapshot() const {
  std::vector<EndpointSnapshot> out;
  // Only a hint: paths may be added before the walk below, and the vector then grows.
  out.reserve(tracked_.load(std::memory_order_relaxed));
  paths_.for_each([&](const std::string& path, const std::shared_ptr<EndpointMetrics>& m) {
    out.push_back(EndpointSnapshot{
        path,
        m->requests.load(std::memory_order_relaxed),
        m->success.load(std::memory_order_relaxed),
        m->client_errors.load(std::memory_order_relaxed),
        m->server_errors.load(std::memory_order_relaxed),
        m->total_duration_us.load(std::memory_order_relaxed),
    });
  });
  return out;
}

// Sums the tracked paths only, so requests turned away by the cap in record are missing here.
std::uint64_t MetricsStore::total_requests() const {
  std::uint64_t total = 0;
  paths_.for_each([&](const std::string&, const std::shared_ptr<EndpointMetrics>& m) {
    total += m->requests.load(std::memory_order_relaxed);
  });
  return total;
}

std::string MetricsStore::prometheus_text() const {
  std::vector<EndpointSnapshot> rows = snapshot();
  // Sorting by path keeps the output order the same from one call to the next, whatever order the
  // table is walked in.
  std::sort(rows.begin(), rows.end(),
            [](const EndpointSnapshot& a, const EndpointSnapshot& b) { return a.path < b.path; });
  // Sized once for the lines of every path (their digits at most 20 each),
  // so a large text is never copied to grow.
  std::size_t size = kTextHeader.size();
  // 32 covers the rest of a line: 11 characters for the label's punctuation, the word path, the
  // space and the line feed, plus at most 21 for the value, as the longest duration has 14 digits,
  // a point and 6 more. Escaping can lengthen a path beyond this, and the string then simply
  // grows.
  for (const EndpointSnapshot& row : rows) size += kFamilyNamesSize + kFamilies.size() * (row.path.size() + 32);
  std::string out;
  out.reserve(std::max<std::size_t>(size, 2048));
  out.append(kTextHeader);
  // Declared outside the loop because path may view it until the row's last line is written.
  std::string escaped;
  for (const EndpointSnapshot& row : rows) {
    // A path is the client's text: left raw, a quote or a line feed in it
    // would end the label and let the client write samples of its own.
    std::string_view path = row.path;
    if (path.find_first_of("\\\"\n") != std::string_view::npos) {
      escaped = common::metrics::escape_label_value(path);
      path = escaped;
    }
    // The order must match the first four entries of kFamilies; the fifth, the duration, is
    // written separately because it prints as seconds.
    const std::uint64_t counts[] = {row.requests, row.success, row.client_errors, row.server_errors};
    for (std::size_t i = 0; i < 4; ++i) {
      append_label(out, kFamilies[i], path);
      append_decimal(out, counts[i]);
      out.push_back('\n');
    }
    append_label(out, kFamilies[4], path);
    append_micros_as_seconds(out, row.total_duration_us);
    out.push_back('\n');
  }
  return out;
}

Layer metrics_layer(std::shared_ptr<const MetricsConfig> config, std::shared_ptr<MetricsStore> store,
                    const common::async::Clock& clock, const common::metrics::RecorderSlot& recorders) {
  auto state = std::make_shared<const MetricsLayerState>(
      MetricsLayerState{std::move(config), std::move(store), &clock, &recorders});
  return [state = std::move(state)](Service inner) -> Service {
    return [state, inner = std::make_shared<const Service>(std::move(inner))](Request request) {
      return serve_measured(state, inner, std::move(request));
    };
  };
}

}  // namespace quorvel::vorda
