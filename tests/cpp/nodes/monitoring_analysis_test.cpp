// The monitoring family's analytic nodes: log parsers and filters, the
// Prometheus text, the anomaly and benchmark statistics, the deadlock
// search and the race pairs.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "nodes/monitoring/connection_dashboard.hpp"
#include "nodes/monitoring/deadlock_detector.hpp"
#include "nodes/monitoring/log_processor.hpp"
#include "nodes/monitoring/metrics_collector.hpp"
#include "nodes/monitoring/performance_anomaly.hpp"
#include "nodes/monitoring/performance_benchmark.hpp"
#include "nodes/monitoring/race_condition_detector.hpp"
#include "nodes/monitoring/transaction_monitor.hpp"

namespace {

using quorvel::core::Array;
using quorvel::core::NodeError;
using quorvel::core::Value;
using quorvel::core::ValueMap;
namespace json = quorvel::core::json;
using namespace quorvel::nodes::monitoring;

// Runs the monitoring nodes on inputs written as JSON text and compares their outputs, and calls
// the functions beneath them directly where exact numbers or long inputs matter. inputs_of turns
// the text into the value map a node function takes; text that does not parse marks the test as
// failed but gives an empty map, so the test runs on. Many tests walk a table of cases and print
// the case on failure. The access-log matcher is compared with a reference expression on lines
// altered at random, and the deadlock search gets a chain of 100,000 waits.
ValueMap inputs_of(const char* json_text) {
  auto m = json::read_map(json_text);
  EXPECT_TRUE(m.ok()) << json_text;
  return m.ok() ? *m : ValueMap{};
}

// An entry's text starts with a brace, so none cannot be mistaken for one. The expected texts list
// keys in name order, whatever order the parser filled them in.
std::string entry_json(const std::optional<ValueMap>& entry) {
  return entry ? json::write(*entry) : std::string("none");
}

TEST(LogParsers, LinesGiveTheirEntriesOrNothing) {
  // In access logs the status decides the level, 404 giving warning and 503 error, and a byte
  // count of - leaves body_bytes_sent out. A leading space or a request without its protocol makes
  // the line no entry. The syslog pid is optional, and the message starts after the first colon
  // and space, so "job done: ok" stays whole. In JSON lines nested values become compact text, [1,
  // 2] turning into [1,2], and an integer too big for 64 signed bits becomes a float.
  const struct {
    std::optional<ValueMap> (*parse)(std::string_view);
    const char* line;
    const char* entry;
  } cases[] = {
      {parse_access_log_line,
       R"(10.0.0.1 - bob [10/Oct/2024:13:55:36 +0000] "GET /x HTTP/1.1" 404 -)",
       R"({"level":"warning","method":"GET","path":"/x","protocol":"HTTP/1.1","remote_addr":"10.0.0.1",)"
       R"("remote_user":"bob","status":404,"timestamp":"10/Oct/2024:13:55:36 +0000"})"},
      {parse_access_log_line, R"(h - - [t] "POST / HTTP/2" 503 12 "ref" "agent")",
       R"({"body_bytes_sent":12,"level":"error","method":"POST","path":"/","protocol":"HTTP/2",)"
       R"("remote_addr":"h","remote_user":"-","status":503,"timestamp":"t"})"},
      // Digits beyond int64: the status stays text (and gives no level), the byte count goes.
      {parse_access_log_line, R"(h - - [t] "GET / H" 99999999999999999999 99999999999999999999)",
       R"({"method":"GET","path":"/","protocol":"H","remote_addr":"h","remote_user":"-",)"
       R"("status":"99999999999999999999","timestamp":"t"})"},
      {parse_access_log_line, R"( h - - [t] "GET / H" 200 1)", "none"},
      {parse_access_log_line, R"(h - - [t] "GET /" 200 1)", "none"},
      {parse_syslog_line, "Oct 11 22:14:15 host sshd[4721]: Accepted key",
       R"({"hostname":"host","level":"info","message":"Accepted key","pid":4721,"process":"sshd",)"
       R"("timestamp":"Oct 11 22:14:15"})"},
      {parse_syslog_line, "Jan  2 03:04:05 box cron: job done: ok",
       R"({"hostname":"box","level":"info","message":"job done: ok","process":"cron","timestamp":"Jan  2 03:04:05"})"},
      {parse_syslog_line, "not a syslog line", "none"},
      {parse_json_log_line, R"({"a":{"a":1},"b":[1, 2],"big":18446744073709551615,"n":null,"x":1.5})",
       R"({"a":"{\"a\":1}","b":"[1,2]","big":1.8446744073709552e19,"n":null,"x":1.5})"},
      {parse_json_log_line, "[1]", "none"},
      {parse_json_log_line, "not json", "none"},
      {parse_json_log_line, R"({"a":1} x)", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_json(c.parse(c.line)), c.entry) << c.line;
  // The nested object becomes exactly seven characters.
  EXPECT_EQ(*parse_json_log_line(R"({"m": {"a": 1}})")->get("m"), Value("{\"a\":1}"));
}

// The access-log matcher agrees with the whole pattern run as one RE2
// expression, on lines near the format and lines mutated at random.
TEST(LogParsers, AccessMatcherAgreesWithTheWholePattern) {
  // Eight groups, in the order access_log_groups returns them. The delimiter re is needed because
  // the pattern itself contains a closing parenthesis followed by a quote, which would end a plain
  // raw string.
  const RE2 whole(R"re(^(\S+) \S+ (\S+) \[([^\]]+)\] "(\S+) (\S+) (\S+)" (\d+) (\d+|-))re");
  ASSERT_TRUE(whole.ok());
  // Lines at the edges of the pattern. RE2's \s leaves out the vertical tab, so a\vb is one token
  // here, and the negated class for the timestamp also takes a line break.
  std::vector<std::string> lines = {
      R"(a b c [t] "G / H" 200 1)",          R"(a b c [t] "G / H"" 200 1)",      R"(a b c [t] "G / "" 200 1)",
      R"(a b c [t] "G / " 200 1)",           R"(a b c [t] "G / H" 200 -)",       R"(a b c [t] "G / H" 200 -7)",
      R"(a b c [t] "G / H" 200 12x)",        R"(a b c [t] "G / H"x 200 1)",      R"(a b c [t]] "G / H" 200 1)",
      R"(a b c [t [u] "G / H" 200 1)",       "a b c [t\n] \"G / H\" 200 1",     "a\vb b c [t] \"G / H\" 200 1",
      R"(a b c [t] "G" / H" 200 1)",         R"(a b c [t] "G / H" x" 200 1)",    R"(a  b c [t] "G / H" 200 1)",
      R"(a b c [t] "G / a"b" 200 1 tail)",   R"(a b c [] "G / H" 200 1)",        R"(a b c [t] "G / H" 200  1)",
  };
  // A fixed seed with plain remainders of rng() gives the same lines on each run and with each
  // standard library; the results of the std distributions may differ between libraries.
  std::mt19937 rng(5);
  const std::string alphabet = " \t\"[]-0123456789aZ\v\n";
  const std::string base = R"(10.0.0.1 - bob [10/Oct/2024:13:55:36 +0000] "GET /x HTTP/1.1" 404 -)";
  for (int i = 0; i < 20000; ++i) {
    // Even rounds edit the well-formed line, and odd ones pick from a list that grows with each
    // round, so a line may be edited again and move further from the format.
    std::string line = i % 2 == 0 ? base : lines[rng() % lines.size()];
    for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
      // The position may be one past the end: an insertion then appends, while erasing and
      // replacing are skipped.
      const std::size_t at = rng() % (line.size() + 1);
      switch (rng() % 3) {
        case 0: line.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 1: if (at < line.size()) line.erase(at, 1); break;
        default: if (at < line.size()) line[at] = alphabet[rng() % alphabet.size()]; break;
      }
    }
    lines.push_back(line);
  }
  std::size_t matched = 0;
  for (const std::string& line : lines) {
    re2::StringPiece g[9];
    // Anchored at the start and not at the end, so text after the byte count is allowed: 12x
    // matches with 12 as the last group. g[0] receives the whole match, which shifts the groups by
    // one in the loop below.
    const bool expected = whole.Match(line, 0, line.size(), RE2::ANCHOR_START, g, 9);
    const auto got = access_log_groups(line);
    ASSERT_EQ(got.has_value(), expected) << line;
    if (!expected) continue;
    ++matched;
    for (std::size_t k = 0; k < 8; ++k) {
      EXPECT_EQ((*got)[k], std::string_view(g[k + 1].data(), g[k + 1].size())) << line << " group " << k + 1;
    }
  }
  // Agreement would mean little if nearly all lines matched or nearly none did, so more than a
  // thousand are asked for on each side.
  EXPECT_GT(matched, 1000u);
  EXPECT_LT(matched, lines.size() - 1000);
}

TEST(LogProcessor, CountsEveryParsedEntryAndKeepsThoseThatPassEveryFilter) {
  const char* access =
      R"(["h - - [t] \"GET /a H\" 200 5", "h - - [t] \"GET /b H\" 404 -", "h - - [t] \"GET /c H\" 503 7", "junk"])";
  // The first case names no format and its lines are read as JSON. A field asked for twice is
  // collected twice per entry, hence [404,404,503,503], and a field that no entry has gets no key.
  // Format names are case-sensitive: JSON is not json, so the line is kept whole under raw and its
  // level is not counted.
  const struct {
    std::string inputs;
    const char* outputs;
  } cases[] = {
      {R"({"log_lines": ["{\"level\":\"WARN\"}", "{\"severity\":\"Fatal\"}", "{\"level\":3,\"severity\":\"error\"}",)"
       R"( "not json", "[1]", 7]})",
       R"({"error_count":1,"extracted_fields":{},"matched_count":3,"parsed_entries":[{"level":"WARN"},)"
       R"({"severity":"Fatal"},{"level":3,"severity":"error"}],"warning_count":1})"},
      {std::string(R"({"format": "nginx", "filters": [{"field": "status", "operator": "gt", "value": 399}],)"
                   R"( "fields_to_extract": ["status", "nothing", "status"], "log_lines": )") +
           access + "}",
       R"({"error_count":1,"extracted_fields":{"status":[404,404,503,503]},"matched_count":2,"parsed_entries":[)"
       R"({"level":"warning","method":"GET","path":"/b","protocol":"H","remote_addr":"h","remote_user":"-",)"
       R"("status":404,"timestamp":"t"},{"body_bytes_sent":7,"level":"error","method":"GET","path":"/c",)"
       R"("protocol":"H","remote_addr":"h","remote_user":"-","status":503,"timestamp":"t"}],"warning_count":1})"},
      // A float operand never meets an integer status; the count still sees all.
      {std::string(R"({"format": "apache", "filters": [{"field": "status", "operator": "gt", "value": 399.0}],)"
                   R"( "log_lines": )") +
           access + "}",
       R"({"error_count":1,"extracted_fields":{},"matched_count":0,"parsed_entries":[],"warning_count":1})"},
      // Unknown operators and incomplete filters pass; "eq" never mixes kinds.
      {std::string(R"({"format": "nginx", "fields_to_extract": ["path"], "filters": [{"field": "status",)"
                   R"( "operator": "ne", "value": 1}, {"operator": "eq", "value": 1}, {"field": "path"}, 3,)"
                   R"( {"field": "path", "operator": "regex", "value": "^/[ab]$"}], "log_lines": )") +
           access + "}",
       R"({"error_count":1,"extracted_fields":{"path":["/a","/b"]},"matched_count":2,"parsed_entries":[)"
       R"({"body_bytes_sent":5,"level":"info","method":"GET","path":"/a","protocol":"H","remote_addr":"h",)"
       R"("remote_user":"-","status":200,"timestamp":"t"},{"level":"warning","method":"GET","path":"/b",)"
       R"("protocol":"H","remote_addr":"h","remote_user":"-","status":404,"timestamp":"t"}],"warning_count":1})"},
      // A pattern that does not compile fails every entry; a missing field fails too.
      {std::string(R"({"format": "nginx", "filters": [{"field": "path", "operator": "regex", "value": "("}],)"
                   R"( "log_lines": )") +
           access + "}",
       R"({"error_count":1,"extracted_fields":{},"matched_count":0,"parsed_entries":[],"warning_count":1})"},
      {R"({"format": "json", "filters": [{"field": "msg", "operator": "contains", "value": "disk"},)"
       R"( {"field": "n", "operator": "eq", "value": 2}], "log_lines": ["{\"msg\":\"disk full\",\"n\":2}",)"
       R"( "{\"msg\":\"disk ok\",\"n\":3}", "{\"n\":2}", "{\"msg\":\"cpu\",\"n\":2}"]})",
       R"({"error_count":0,"extracted_fields":{},"matched_count":1,"parsed_entries":[{"msg":"disk full","n":2}],)"
       R"("warning_count":0})"},
      {R"({"format": "JSON", "log_lines": ["{\"level\":\"error\"}"]})",
       R"({"error_count":0,"extracted_fields":{},"matched_count":1,"parsed_entries":[{"raw":"{\"level\":\"error\"}"}],)"
       R"("warning_count":0})"},
      {R"({"log_lines": []})",
       R"({"error_count":0,"extracted_fields":{},"matched_count":0,"parsed_entries":[],"warning_count":0})"},
  };
  for (const auto& c : cases) {
    auto out = process_log_lines(inputs_of(c.inputs.c_str()));
    ASSERT_TRUE(out.ok()) << c.inputs << ": " << out.error().to_string();
    EXPECT_EQ(json::write(*out), c.outputs) << c.inputs;
  }
  EXPECT_EQ(process_log_lines(inputs_of(R"({"log_lines": "x"})")).error().to_string(),
            "missing required input: log_lines");
}

TEST(PrometheusText, AggregatesInNameOrderWithShortestNumbers) {
  // Counters add up, 2 + 3.5 = 5.5, a gauge keeps its last value, 7, and a histogram keeps each
  // sample. An empty object counts as a gauge called unknown with the value 1, while 5, "x" and
  // null are skipped, which leaves 9 recorded.
  auto out = collect_metrics(inputs_of(
      R"({"metrics": [{"name": "b", "type": "counter", "value": 2}, {"name": "b", "type": "counter", "value": 3.5},)"
      R"( {"name": "a", "type": "counter", "value": 1}, {"name": "c", "type": "gauge", "value": 10},)"
      R"( {"name": "c", "type": "gauge", "value": 7}, {"name": "h", "type": "histogram", "value": 1},)"
      R"( {"name": "h", "type": "histogram", "value": 2}, {"name": "h", "type": "histogram", "value": 3}, {},)"
      R"( 5, "x", null]})"));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out->get("recorded"), Value(9));
  // Counters come first, then gauges, then histograms, with names sorted inside each kind; that is
  // why unknown stands before h.
  EXPECT_EQ(*out->get("prometheus_text"),
            Value("# TYPE a counter\na 1\n# TYPE b counter\nb 5.5\n# TYPE c gauge\nc 7\n# TYPE unknown gauge\n"
                  "unknown 1\n# TYPE h histogram\nh_sum 6\nh_count 3"));
  EXPECT_EQ(json::write(*out->get("metrics_snapshot")),
            R"({"counters":{"a":1.0,"b":5.5},"gauges":{"c":7.0,"unknown":1.0},"histograms":{"h":[1.0,2.0,3.0]}})");

  // Numbers are written without an exponent and without a trailing .0. The aggregates are filled
  // directly because JSON has no form for NaN or infinity.
  const struct {
    double value;
    const char* text;
  } numbers[] = {{0.1, "0.1"},   {1e21, "1000000000000000000000"}, {-0.0, "-0"},
                 {1.5e-7, "0.00000015"}, {std::nan(""), "NaN"},   {-INFINITY, "-inf"}};
  for (const auto& n : numbers) {
    MetricAggregates a;
    a.gauges["g"] = n.value;
    EXPECT_EQ(prometheus_text(a), std::string("# TYPE g gauge\ng ") + n.text) << n.text;
  }
}

TEST(PrometheusText, LineBreaksInANameCannotForgeLines) {
  MetricAggregates a;
  // Each carriage return or line feed becomes one underscore, so the name with both gives r__q.
  // Left in place, the break would start a line that reads as a TYPE declaration of its own.
  // Spaces, braces, quotes and backslashes pass through unchanged.
  a.counters["x 1\n# TYPE evil counter\nevil"] = 2;
  a.gauges["r\r\nq"] = 1;
  a.gauges["odd name{}\"\\"] = 3;
  EXPECT_EQ(prometheus_text(a),
            "# TYPE x 1_# TYPE evil counter_evil counter\nx 1_# TYPE evil counter_evil 2\n"
            "# TYPE odd name{}\"\\ gauge\nodd name{}\"\\ 3\n# TYPE r__q gauge\nr__q 1");
  EXPECT_EQ(prometheus_text(MetricAggregates{}), "");
}

TEST(AnomalyStatistics, MethodsScoreAndFlagPoints) {
  // The moving window takes this value when its own deviation is 0, as for 5, 5, 5, 6, so the
  // score is 1 / (2 * eps) and not a division by zero.
  const double eps = std::numeric_limits<double>::epsilon();
  // mean and sd describe the whole series under each method. A z-score is the distance from the
  // mean over the population deviation: 50 gives 32 / 16 = 2, which a sensitivity of 2 does not
  // flag because the comparison is strict. The quartile score for 1 to 8 is the distance from 5
  // over 7 - 3, so 1 scores 1. The moving window looks at earlier points: 3 after 1 and 2 scores
  // 1.5 / (0.5 * 2) = 1.5 and is flagged. With one earlier point the deviation of the whole series
  // is used.
  const struct {
    std::vector<double> values;
    AnomalyMethod method;
    double s;
    std::uint64_t w;
    double mean, sd;
    std::vector<double> scores;
    std::vector<bool> flags;
  } cases[] = {
      {{10, 10, 10, 10, 50}, AnomalyMethod::ZScore, 2.0, 10, 18, 16, {0.5, 0.5, 0.5, 0.5, 2.0}, {0, 0, 0, 0, 0}},
      {{10, 10, 10, 10, 50}, AnomalyMethod::ZScore, 1.5, 10, 18, 16, {0.5, 0.5, 0.5, 0.5, 2.0}, {0, 0, 0, 0, 1}},
      {{4, 4, 4}, AnomalyMethod::ZScore, -1, 10, 4, 0, {0, 0, 0}, {1, 1, 1}},
      {{4, 4, 4}, AnomalyMethod::ZScore, 2, 10, 4, 0, {0, 0, 0}, {0, 0, 0}},
      {{7}, AnomalyMethod::ZScore, 2, 10, 7, 0, {0}, {0}},
      {{1, 2, 3, 4, 5, 6, 7, 8}, AnomalyMethod::InterquartileRange, 2, 10, 4.5, std::sqrt(5.25),
       {1, 0.75, 0.5, 0.25, 0, 0.25, 0.5, 0.75}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {{1, 2, 3, 4, 5, 6, 7, 40}, AnomalyMethod::InterquartileRange, 1, 10, 8.5, std::sqrt(145.25),
       {1, 0.75, 0.5, 0.25, 0, 0.25, 0.5, 8.75}, {0, 0, 0, 0, 0, 0, 0, 1}},
      {{3, 3, 3}, AnomalyMethod::InterquartileRange, 2, 10, 3, 0, {0, 0, 0}, {0, 0, 0}},
      {{1, 2, 3, 100}, AnomalyMethod::MovingWindow, 2, 3, 26.5, std::sqrt(1801.25),
       {0, 1 / (std::sqrt(1801.25) * 2), 1.5, 98 / (std::sqrt(2.0 / 3.0) * 2)}, {0, 0, 1, 1}},
      {{5, 5, 5, 6}, AnomalyMethod::MovingWindow, 2, 3, 5.25, std::sqrt(0.1875), {0, 0, 0, 1 / (2 * eps)},
       {0, 0, 0, 1}},
      // Windows of at most one value never flag; a zero window compares each point with itself.
      {{1, 50, 1, 50}, AnomalyMethod::MovingWindow, 2, 1, 25.5, 24.5, {0, 1, 1, 1}, {0, 0, 0, 0}},
      {{1, 50, 1, 50}, AnomalyMethod::MovingWindow, 2, 0, 25.5, 24.5, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values) + " w=" + std::to_string(c.w));
    const AnomalyAnalysis a = analyse_anomalies(c.values, c.method, c.s, c.w);
    EXPECT_DOUBLE_EQ(a.mean, c.mean);
    EXPECT_DOUBLE_EQ(a.stddev, c.sd);
    ASSERT_EQ(a.points.size(), c.values.size());
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_DOUBLE_EQ(a.points[i].score, c.scores[i]) << i;
      EXPECT_EQ(a.points[i].anomaly, c.flags[i]) << i;
    }
  }
  // A zero sensitivity divides by zero and the score comes back as it is.
  EXPECT_TRUE(std::isinf(analyse_anomalies({1, 2, 9}, AnomalyMethod::MovingWindow, 0, 3).points[2].score));
  EXPECT_TRUE(analyse_anomalies({}, AnomalyMethod::ZScore, 2, 10).points.empty());
}

TEST(AnomalyNode, ReadsPointsPositionsAndFallbacks) {
  // "IQR" is not "iqr": the z-score runs, and the integer sensitivity is
  // ignored for the default 2.0 (at 1.0 the last point would be flagged).
  auto out = detect_anomalies(inputs_of(
      R"({"sensitivity": 1, "window_size": -1, "detection_method": "IQR", "metrics_history": [)"
      R"({"value": 10}, 5, {"value": "x"}, {"timestamp": "t", "value": 10}, {"timestamp": 77, "value": 10.5},)"
      R"( {"timestamp": 1.5, "value": 50}]})"));
  ASSERT_TRUE(out.ok());
  // Entries without a numeric value are dropped: 5 and the one holding "x". A timestamp that is
  // not an integer is replaced by the entry's position in the given list, counting the dropped
  // ones, so "t" becomes 3 and 1.5 becomes 5. The mean is 80.5 / 4 = 20.125.
  EXPECT_EQ(json::write(*out),
            R"({"anomalies":[{"is_anomaly":false,"score":0.5869719328827597,"timestamp":0,"value":10.0},)"
            R"({"is_anomaly":false,"score":0.5869719328827597,"timestamp":3,"value":10.0},)"
            R"({"is_anomaly":false,"score":0.5579856645922531,"timestamp":77,"value":10.5},)"
            R"({"is_anomaly":false,"score":1.7319295303577726,"timestamp":5,"value":50.0}],)"
            R"("anomaly_count":0,"baseline_mean":20.125,"baseline_stddev":17.249547095503697})");
  EXPECT_EQ(detect_anomalies(inputs_of(R"({"metrics_history": {}})")).error().to_string(),
            "missing required input: metrics_history");
}

TEST(BenchmarkStatistics, SummariseSamples) {
  // Percentiles are interpolated between sorted samples: for four samples p95 lies at rank 0.95 *
  // 3 = 2.85, so 300 + 0.85 * 100 = 385. Throughput is 1e9 over the mean, 1e9 / 250 = 4000000, and
  // 0 when the mean is 0. The pair 30, 10 shows that samples need not arrive sorted, and no
  // samples give zeros.
  const struct {
    std::vector<double> samples;
    BenchmarkStatistics expected;
  } cases[] = {
      {{100, 200, 300, 400}, {250, std::sqrt(12500.0), 100, 400, 250, 385, 396.99999999999994, 4000000, 4}},
      {{42}, {42, 0, 42, 42, 42, 42, 42, 1e9 / 42, 1}},
      {{0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 2}},
      {{30, 10}, {20, 10, 10, 30, 20, 29, 29.8, 5e7, 2}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.samples));
    const BenchmarkStatistics s = benchmark_statistics(c.samples);
    EXPECT_DOUBLE_EQ(s.mean, c.expected.mean);
    EXPECT_DOUBLE_EQ(s.std_dev, c.expected.std_dev);
    EXPECT_EQ(s.min, c.expected.min);
    EXPECT_EQ(s.max, c.expected.max);
    EXPECT_EQ(s.p50, c.expected.p50);
    EXPECT_DOUBLE_EQ(s.p95, c.expected.p95);
    EXPECT_DOUBLE_EQ(s.p99, c.expected.p99);
    EXPECT_DOUBLE_EQ(s.throughput, c.expected.throughput);
    EXPECT_EQ(s.count, c.expected.count);
  }
  // Exactly as 64-bit arithmetic gives it.
  EXPECT_EQ(benchmark_statistics({100, 200, 300, 400}).p99, 396.99999999999994);
}

TEST(BenchmarkNode, CountsOutsideTheAcceptedRangeAreRefusedBeforeTiming) {
  // A negative count is an invalid input and one above 10000000 a resource limit, for the warm-up
  // as for the timed runs. 18446744073709551615 does not fit a signed 64-bit integer and is read
  // as a float. A null error marks a case that must succeed, and its kind is not looked at.
  const struct {
    const char* inputs;
    NodeError::Kind kind;
    const char* error;
  } cases[] = {
      {R"({"iterations": -1})", NodeError::Kind::InvalidInput,
       "invalid input 'iterations': expected non-negative integer, got -1"},
      {R"({"iterations": 10000001})", NodeError::Kind::ResourceLimit,
       "resource limit exceeded: iterations (limit: 10000000)"},
      {R"({"iterations": 9223372036854775807})", NodeError::Kind::ResourceLimit,
       "resource limit exceeded: iterations (limit: 10000000)"},
      {R"({"iterations": 5, "warmup_iterations": -9223372036854775808})", NodeError::Kind::InvalidInput,
       "invalid input 'warmup_iterations': expected non-negative integer, got -9223372036854775808"},
      {R"({"iterations": 5, "warmup_iterations": 18446744073709551615})", NodeError::Kind::InvalidInput, nullptr},
      {R"({"warmup_iterations": 10000001})", NodeError::Kind::ResourceLimit,
       "resource limit exceeded: warmup_iterations (limit: 10000000)"},
  };
  for (const auto& c : cases) {
    auto out = run_benchmark(inputs_of(c.inputs));
    if (c.error == nullptr) {
      ASSERT_TRUE(out.ok()) << c.inputs;  // a float count is no count: the default applies
      continue;
    }
    ASSERT_FALSE(out.ok()) << c.inputs;
    EXPECT_EQ(out.error().kind(), c.kind) << c.inputs;
    EXPECT_EQ(out.error().to_string(), c.error);
  }
  // Given samples never read the counts.
  auto given = run_benchmark(inputs_of(R"({"values": [10, "x", null, 30], "iterations": -1})"));
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(*given->get("sample_count"), Value(2));
  EXPECT_EQ(*given->get("p50_ns"), Value(20.0));
  // values is an object and not an array, so it is passed over and seven runs are timed. A warm-up
  // of 0 is accepted.
  auto timed = run_benchmark(inputs_of(R"({"values": {}, "iterations": 7, "warmup_iterations": 0})"));
  ASSERT_TRUE(timed.ok());
  EXPECT_EQ(*timed->get("sample_count"), Value(7));
  EXPECT_GE(*timed->get("min_ns")->as_float(), 0.0);
}

std::string cycles_text(const std::vector<std::vector<std::string>>& cycles) {
  std::string out;
  for (const auto& c : cycles) {
    out += '[';
    for (const auto& name : c) out += name + (&name == &c.back() ? "" : ",");
    out += ']';
  }
  return out;
}

TEST(DeadlockSearch, FindsCyclesInTheOrderOfTheRecursiveWalk) {
  // Each waiter points to its holder: (B, A) says that A waits for B. With (A, B) added, the
  // search starts at B, the holder in the first record, reaches A and closes on B, which gives
  // [B,A]. A process waiting for itself is a cycle of one, a repeated record repeats its cycle,
  // and a chain with no way back gives nothing.
  const struct {
    std::vector<std::pair<const char*, const char*>> records;  // (holder, waiter)
    const char* cycles;
  } cases[] = {
      {{}, ""},
      {{{"B", "A"}, {"A", "B"}}, "[B,A]"},
      {{{"B", "A"}, {"C", "B"}, {"A", "C"}}, "[B,C,A]"},
      {{{"B", "A"}, {"C", "A"}, {"A", "B"}, {"A", "C"}}, "[A,C][B,A]"},
      {{{"A", "A"}}, "[A]"},
      {{{"A", "B"}, {"A", "B"}, {"B", "A"}}, "[A,B][A,B]"},
      {{{"B", "A"}, {"C", "B"}}, ""},
      // D is reached first through B, so the cycle D-E closing via the
      // already visited vertices is found only once.
      {{{"B", "A"}, {"D", "B"}, {"E", "D"}, {"D", "E"}, {"D", "A"}}, "[D,E]"},
      // Once C and B are finished, A's edges into them report nothing.
      {{{"C", "A"}, {"B", "A"}, {"C", "B"}, {"B", "C"}}, "[C,B]"},
  };
  for (const auto& c : cases) {
    std::vector<WaitRecord> records;
    for (const auto& [holder, waiter] : c.records) records.push_back({holder, waiter, "r"});
    EXPECT_EQ(cycles_text(find_wait_cycles(records)), c.cycles) << c.cycles;
  }
}

TEST(DeadlockSearch, ADeepWaitChainDoesNotExhaustTheStack) {
  constexpr int kDepth = 100'000;
  std::vector<WaitRecord> records;
  records.reserve(kDepth);
  // p0 waits for p1, ..., and the last waits for p0: one cycle through all.
  for (int i = 0; i < kDepth; ++i) {
    // The remainder makes the last process wait for p0, which closes the ring. The first record's
    // holder is p1, and the cycle is listed from there round to p0.
    records.push_back({"p" + std::to_string((i + 1) % kDepth), "p" + std::to_string(i), "r"});
  }
  const auto cycles = find_wait_cycles(records);
  ASSERT_EQ(cycles.size(), 1u);
  ASSERT_EQ(cycles[0].size(), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(cycles[0].front(), "p1");
  EXPECT_EQ(cycles[0].back(), "p0");
  // The last record is the one that closes the ring; without it the chain has an end and no cycle.
  records.pop_back();
  EXPECT_TRUE(find_wait_cycles(records).empty());
}

TEST(DeadlockNode, ReportsProcessesOnceInByteOrderAndTheSuggestion) {
  // An algorithm given as a number does not stop the search, and the stray 3 among the edges is
  // skipped. A lies on both cycles but is listed once, so the suggestion speaks of 3 processes and
  // not 4.
  auto out = detect_deadlocks(inputs_of(
      R"({"detection_algorithm": 5, "edges": [{"holder": "B", "waiter": "A"}, {"holder": "C", "waiter": "A"},)"
      R"( {"holder": "A", "waiter": "B"}, {"holder": "A", "waiter": "C"}, 3]})"));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(json::write(*out),
            R"({"cycles":[["A","C"],["B","A"]],"deadlock_detected":true,"involved_processes":["A","B","C"],)"
            R"("resolution_suggestion":"Deadlock detected involving 3 processes. Consider releasing resources in a )"
            R"(consistent order or using timeout-based acquisition."})");
  // A missing waiter or holder is read as unknown, so these two halves name the same process and
  // form a cycle with A.
  auto unknown = detect_deadlocks(inputs_of(R"({"edges": [{"holder": "A"}, {"waiter": "A"}]})"));
  EXPECT_EQ(json::write(*unknown->get("cycles")), R"([["A","unknown"]])");
  auto none = detect_deadlocks(inputs_of(R"({"edges": [1, "x", null]})"));
  EXPECT_EQ(*none->get("resolution_suggestion"), Value("No deadlock detected."));
  EXPECT_EQ(*none->get("deadlock_detected"), Value(false));
  EXPECT_EQ(detect_deadlocks(inputs_of(R"({"edges": null})")).error().to_string(),
            "missing required input: edges");
}

TEST(RaceDetector, PairsOfDifferentThreadsWithAWrite) {
  // Two accesses race when their threads differ, the resource is the same and at least one is a
  // write. write and modify count as writes; Write and update do not, so T1 and T2 of that case do
  // not pair. Races are grouped by resource name, a before b, and follow trace order inside, so T2
  // at 9 precedes T1 at 1. An event whose timestamp is not an integer is left out of the pairs and
  // of the event count.
  const struct {
    const char* inputs;
    // In the lock_based cases two writes made under the same lock m give no race, while a write
    // outside a lock can race, and a single unlock ends the hold even after m was locked twice. In
    // the happens_before case a lock of x pairs with a write to x.
    const char* races;  // (thread1 thread2 resource) per race
    // With races it is 0.5 + 0.5 * races / events, so one race in two events gives 0.75; without
    // races it is a hundredth per event, so two events give 0.02.
    double confidence;
  } cases[] = {
      {R"({"execution_trace": []})", "", 0.0},
      {R"({"execution_trace": [["T1","write","x",1],["T2","read","x",2]]})", "(T1 T2 x 1 2)", 0.75},
      {R"({"execution_trace": [["T1","read","x",1],["T2","read","x",2]]})", "", 0.02},
      {R"({"execution_trace": [["T1","write","x",1],["T1","write","x",2]]})", "", 0.02},
      {R"({"execution_trace": [["T1","Write","x",1],["T2","update","x",2],["T3","modify","x",3]]})",
       "(T1 T3 x 1 3)(T2 T3 x 2 3)", 0.5 + 0.5 * 2 / 3},
      {R"({"execution_trace": [["T2","write","x",9],["T1","write","x",1]]})", "(T2 T1 x 9 1)", 0.75},
      {R"({"execution_trace": [["T1","write","x",1],["T2","write","x",2],["T3","write","x",3]]})",
       "(T1 T2 x 1 2)(T1 T3 x 1 3)(T2 T3 x 2 3)", 1.0},
      {R"({"execution_trace": [["T1","write","b",1],["T2","write","b",2],["T1","write","a",3],["T2","read","a",4]]})",
       "(T1 T2 a 3 4)(T1 T2 b 1 2)", 0.75},
      {R"({"execution_trace": [["T1","write","x",1.5],["T2","write","x",2],["T3","read","x",3]]})", "(T2 T3 x 2 3)",
       0.75},
      {R"({"analysis_type": "lock_based", "execution_trace": [["T1","lock","m",1],["T1","write","x",2],)"
       R"(["T2","lock","m",3],["T2","write","x",4]]})",
       "", 0.04},
      {R"({"analysis_type": "lock_based", "execution_trace": [["T1","lock","m",1],["T1","write","x",2],)"
       R"(["T2","write","x",4]]})",
       "(T1 T2 x 2 4)", 0.5 + 0.5 / 3},
      {R"({"analysis_type": "lock_based", "execution_trace": [["T1","lock","m",1],["T1","write","x",2],)"
       R"(["T2","lock","n",3],["T2","write","x",4]]})",
       "", 0.04},
      {R"({"analysis_type": "lock_based", "execution_trace": [["T1","lock","m",1],["T1","unlock","m",2],)"
       R"(["T1","write","x",3],["T2","write","x",4]]})",
       "(T1 T2 x 3 4)", 0.625},
      {R"({"analysis_type": "lock_based", "execution_trace": [["T1","lock","m",1],["T1","lock","m",2],)"
       R"(["T1","unlock","m",3],["T1","write","x",4],["T2","lock","q",5],["T2","write","x",6]]})",
       "(T1 T2 x 4 6)", 0.5 + 0.5 / 6},
      {R"({"analysis_type": "happens_before", "execution_trace": [["T1","lock","x",1],["T2","write","x",2]]})",
       "(T1 T2 x 1 2)", 0.75},
  };
  for (const auto& c : cases) {
    // Events are written as [thread, operation, resource, timestamp] here.
    ValueMap inputs = inputs_of(c.inputs);
    Array trace;
    for (const Value& e : *inputs.get("execution_trace")->as_array()) {
      const Array& f = *e.as_array();
      // other is an extra field that must not disturb the reading of the event.
      trace.push_back(Value(ValueMap{{"thread_id", f[0]}, {"operation", f[1]}, {"resource", f[2]},
                                     {"timestamp", f[3]}, {"other", Value(1)}}));
    }
    // Done after the loop, because the loop reads the array that this call replaces.
    inputs.insert("execution_trace", Value(std::move(trace)));
    auto out = detect_races(inputs);
    ASSERT_TRUE(out.ok()) << c.inputs;
    std::string races;
    for (const Value& r : *out->get("race_conditions")->as_array()) {
      const ValueMap& m = *r.as_object();
      EXPECT_EQ(m.size(), 5u);
      races += "(" + m.get("thread1")->as_string()->str() + " " + m.get("thread2")->as_string()->str() + " " +
               m.get("resource")->as_string()->str() + " " + std::to_string(*m.get("timestamp1")->as_integer()) +
               " " + std::to_string(*m.get("timestamp2")->as_integer()) + ")";
    }
    EXPECT_EQ(races, c.races) << c.inputs;
    EXPECT_EQ(*out->get("races_detected"), Value(!races.empty())) << c.inputs;
    EXPECT_DOUBLE_EQ(*out->get("confidence_score")->as_float(), c.confidence) << c.inputs;
  }
  // The hundredth per event stops at a ceiling: 250 events without a race would come to 2.5 but
  // yield 0.8.
  EXPECT_EQ(race_confidence(250, 0), 0.8);
  EXPECT_EQ(detect_races(inputs_of(R"({"execution_trace": "x"})")).error().to_string(),
            "missing required input: execution_trace");
}

}  // namespace
