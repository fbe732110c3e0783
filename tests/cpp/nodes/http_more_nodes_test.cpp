// The pure parts of the rate-limited, webhook and scraping nodes: the GCRA
// limiter on an injected time, its per-instance table, the webhook's
// request reader, the CSS selector parser and matcher over parsed HTML.
// Their traffic is tested from Python against loopback servers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/value/json.hpp"
#include "nodes/http/rate_limited_api_node.hpp"
#include "nodes/http/web_scraping_node.hpp"
#include "nodes/http/webhook_node.hpp"

namespace {

using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::nodes::http;
namespace json = quorvel::core::json;

// Nanoseconds in a millisecond; the limiter takes its times and intervals in nanoseconds.
constexpr std::uint64_t kMs = 1000000;

TEST(GcraQuota, RatesRoundUpAndBurstsCountFromOne) {
  struct Case {
    double rate;
    std::uint32_t burst;
    std::uint64_t interval, tolerance;
  };
  // The rate is rounded up to a whole number of at least 1, and the interval is one second divided
  // by it: 2.5 becomes 3 and gives 333333333 ns, while 0, -7 and NaN all act as 1. The tolerance
  // is (burst - 1) intervals, so 10 per second with burst 5 gives 100 ms and 400 ms, and burst 0
  // acts as 1. The last row needs the product taken in 64 bits.
  const Case cases[] = {
      {0, 5, 1000000000, 4000000000},      {0.2, 1, 1000000000, 0},  {2.5, 1, 333333333, 0},
      {-7, 0, 1000000000, 0},              {10, 5, 100 * kMs, 400 * kMs},
      {std::numeric_limits<double>::quiet_NaN(), 2, 1000000000, 1000000000},
      {1e12, 3, 0, 0},  // past the 32-bit clamp the interval rounds down to 0
      {1, 4294967295u, 1000000000, 1000000000ull * 4294967294ull},
  };
  for (const Case& c : cases) {
    const GcraQuota q = gcra_quota(c.rate, c.burst);
    EXPECT_EQ(q.interval_ns, c.interval) << c.rate;
    EXPECT_EQ(q.tolerance_ns, c.tolerance) << c.rate;
  }
}

TEST(GcraLimiter, BurstThenOneInterval) {
  // The interval is 100 ms and the tolerance 400 ms. Each admission moves the expected arrival 100
  // ms on, so the fifth call at t0 finds it exactly 400 ms ahead and passes, and the sixth finds
  // 500 ms and does not.
  GcraLimiter l(gcra_quota(10, 5));
  const std::uint64_t t0 = 5000 * kMs;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(l.test(t0)) << i;
  EXPECT_FALSE(l.test(t0));
  EXPECT_FALSE(l.test(t0 + 99 * kMs));
  // The two refusals before this cost nothing: one interval after the burst a single call passes,
  // and the next at the same instant is refused again.
  EXPECT_TRUE(l.test(t0 + 100 * kMs));
  EXPECT_FALSE(l.test(t0 + 100 * kMs));
  // A second a rate of 0.2 gets is a whole second.
  GcraLimiter slow(gcra_quota(0.2, 1));
  // A fresh limiter must admit at time zero too, so zero is an ordinary instant here.
  EXPECT_TRUE(slow.test(0));
  EXPECT_FALSE(slow.test(999 * kMs));
  EXPECT_TRUE(slow.test(1000 * kMs));
}

TEST(GcraLimiter, ArithmeticSaturatesInsteadOfWrapping) {
  // With burst 1 the tolerance is 0. The first call moves the expected arrival to late plus one
  // second, which does not fit in 64 bits and is held at the maximum. That is still 10 ns ahead of
  // late, so the repeat is refused and the limiter is not idle.
  GcraLimiter l(gcra_quota(1, 1));
  const std::uint64_t late = std::numeric_limits<std::uint64_t>::max() - 10;
  EXPECT_TRUE(l.test(late));
  // A wrapped arrival time would lie in the past and admit this one.
  EXPECT_FALSE(l.test(late));
  EXPECT_FALSE(l.idle(late));
}

TEST(GcraLimiter, ConcurrentTestsAdmitExactlyTheBurst) {
  // Every thread passes the same fixed instant, so no allowance comes back during the run. Of the
  // 8000 calls exactly 100 may pass, whatever the scheduling; a lost update between threads would
  // admit more.
  GcraLimiter l(gcra_quota(1, 100));
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) admitted += l.test(1000 * kMs) ? 1 : 0;
    });
  }
  // The threads hold references to the limiter and the counter, so all must be joined before the
  // total is read and before either goes out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 100);
}

TEST(GcraTable, OneLimiterPerQuotaBoundedWithIdleOnesDroppedFirst) {
  GcraTable table;
  auto a = table.limiter(gcra_quota(10, 5), 0);
  // 9.5 rounds up to 10, which gives the same interval and tolerance and so the same limiter. A
  // burst of 4 changes the tolerance and gets its own.
  EXPECT_EQ(table.limiter(gcra_quota(9.5, 5), 0), a);  // the same effective quota
  EXPECT_NE(table.limiter(gcra_quota(10, 4), 0), a);
  ASSERT_TRUE(a->test(0));  // `a` now holds state: busy until 100 ms
  // Each burst from 10 up makes a new quota, which fills the table with limiters that were never
  // tested and so are idle.
  for (std::uint32_t b = 10; table.size() < GcraTable::kMaxLimiters; ++b) table.limiter(gcra_quota(1, b), 0);
  // Time 1 is long before the 100 ms at which `a` becomes idle, so this request meets a full table
  // in which `a` must not be the one dropped.
  table.limiter(gcra_quota(1, 1000), 1);
  EXPECT_EQ(table.size(), GcraTable::kMaxLimiters);
  // The busy limiter was kept; an idle one made room.
  EXPECT_EQ(table.limiter(gcra_quota(10, 5), 1), a);
}

TEST(WebhookRequest, ReadsMethodPathHeadersBodyAndQuery) {
  // The method keeps its case and the path stops at '?'. Header names are trimmed and lowercased,
  // which makes the two X-Thing lines one entry where the later value wins; the line without a
  // colon is skipped. In the query, "b" and "c=" both give empty text, the gap in "&&" gives
  // nothing, and the second "a" replaces the first.
  auto r = parse_webhook_request(
      "post /webhook?a=1&b&&c=&a=2 HTTP/1.1\r\n  X-Thing :  v 1 \r\nno colon here\r\nx-thing: v2\r\n"
      "Content-Length: 8\r\n\r\n{\"k\": 1}");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->method, "post");
  EXPECT_EQ(r->path, "/webhook");
  EXPECT_EQ(json::write(Value(webhook_query_params(r->query))), R"({"a":"2","b":"","c":""})");
  EXPECT_EQ(json::write(Value(r->headers)), R"({"content-length":"8","x-thing":"v2"})");
  EXPECT_EQ(json::write(r->body), R"({"k":1})");

  struct BodyCase {
    std::string request;
    std::string body_json;
  };
  // No request here declares a content type: the body is tried as JSON anyway and kept as a string
  // when it does not parse, as with the cut-off object. An empty body and a request without the
  // blank line both give null.
  const BodyCase bodies[] = {
      {"POST /w HTTP/1.1\r\n\r\n", "null"},
      {"POST /w HTTP/1.1\r\nHost: x", "null"},
      {"POST /w HTTP/1.1\r\n\r\nplain words", "\"plain words\""},
      {"POST /w HTTP/1.1\r\n\r\n{\"cut\": ", "\"{\\\"cut\\\": \""},
      {"POST /w%20x?q=a+b%21 HTTP/1.1\r\n\r\n42", "42"},
  };
  for (const BodyCase& c : bodies) {
    auto parsed = parse_webhook_request(c.request);
    ASSERT_TRUE(parsed.ok()) << c.request;
    EXPECT_EQ(json::write(parsed->body), c.body_json) << c.request;
  }
  // Query values stay as sent, with neither percent escapes nor '+' decoded.
  EXPECT_EQ(json::write(Value(webhook_query_params("x=%41+b"))), R"({"x":"%41+b"})");
}

// Each of these is answered 400 and the wait goes on; the text is why.
TEST(WebhookRequest, RefusedRequestsAndWhy) {
  EXPECT_EQ(parse_webhook_request("POST\r\n\r\n").error(), "malformed request line: POST");
  // A leading blank line is not skipped. It is taken as the request line itself, which is why the
  // message ends in empty text.
  EXPECT_EQ(parse_webhook_request("\r\nPOST / HTTP/1.1\r\n\r\n").error(), "malformed request line: ");
  EXPECT_EQ(parse_webhook_request(std::string("POST /w HTTP/1.1\r\n\r\n\xff\xfe")).error().rfind(
                "invalid UTF-8 in HTTP request: ", 0),
            0u);
}

TEST(WebhookRequest, ListeningUrlShowsTheBoundAddress) {
  namespace ip = boost::asio::ip;
  // IPv6 addresses need brackets, or their colons would run into the port. The wildcard address is
  // shown as it was bound.
  const struct {
    const char* address;
    unsigned short port;
    const char* path;
    const char* url;
  } cases[] = {
      {"127.0.0.1", 8080, "/webhook", "http://127.0.0.1:8080/webhook"},
      {"0.0.0.0", 1, "/w", "http://0.0.0.0:1/w"},
      {"::1", 65535, "/webhook", "http://[::1]:65535/webhook"},
      {"fe80::1", 80, "hook", "http://[fe80::1]:80hook"},  // the path is joined as it is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webhook_listening_url(ip::tcp::endpoint(ip::make_address(c.address), c.port), c.path), c.url);
  }
}

TEST(WebhookRequest, CompleteAfterHeadersAndContentLengthCappedAt64KiB) {
  // Zero means more bytes are needed; any other result is the length of the complete request, head
  // included.
  EXPECT_EQ(webhook_request_complete("POST / HTTP/1.1\r\nHost: x\r\n"), 0u);
  const std::string head = "POST / HTTP/1.1\r\ncontent-LENGTH: 5\r\n\r\n";
  EXPECT_EQ(webhook_request_complete(head + "abc"), 0u);
  EXPECT_EQ(webhook_request_complete(head + "abcde"), head.size() + 5);
  // Without a Content-Length the request ends at the blank line: 14 bytes of request line plus two
  // CRLF pairs make 18.
  EXPECT_EQ(webhook_request_complete("GET / HTTP/1.1\r\n\r\n"), 18u);
  const std::string big = "POST / HTTP/1.1\r\nContent-Length: 999999\r\n\r\n";
  EXPECT_EQ(webhook_request_complete(big + std::string(1000, 'x')), 0u);
  // The declared 999999 bytes are not waited for. The cap counts the whole request, so the result
  // is the cap itself although the buffer also holds the head on top of that many body bytes.
  EXPECT_EQ(webhook_request_complete(big + std::string(kWebhookMaxRequestBytes, 'x')), kWebhookMaxRequestBytes);
}

// A limit of 0 means no limit. A refused selector or document is recorded as a failure and gives
// an empty list, so callers can compare the result directly.
std::vector<std::string> scrape(const std::string& html, const std::string& selector, const std::string& extract = "text",
                                std::uint64_t limit = 0) {
  auto r = scrape_html(html, selector, extract, limit);
  EXPECT_TRUE(r.ok()) << selector << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? *r : std::vector<std::string>{};
}

using Strings = std::vector<std::string>;

TEST(Scraping, TextHtmlAndAttributes) {
  const std::string list = R"(<ul><li class="x">a</li><li class="x">b <b>c</b></li></ul>)";
  EXPECT_EQ(scrape(list, "li.x"), (Strings{"a", "b c"}));
  EXPECT_EQ(scrape(list, "li.x", "html"), (Strings{"a", "b <b>c</b>"}));
  EXPECT_EQ(scrape(list, "li.x", "text", 1), (Strings{"a"}));
  // An extract word other than "text" or "html" is read as an attribute name. An element without
  // that attribute gives an empty string, so results stay lined up with the matched elements.
  EXPECT_EQ(scrape(R"(<a href="/1">x</a><a>y</a><a HREF="/3">z</a>)", "a", "href"), (Strings{"/1", "", "/3"}));
  // The two mode words are case-sensitive: "TEXT" is looked up as an attribute, which this
  // paragraph does not have.
  EXPECT_EQ(scrape(R"(<p title="t">a</p>)", "p", "TEXT"), (Strings{""}));
  EXPECT_EQ(scrape("<p> a <i>b</i>\n c </p>", "p"), (Strings{" a b\n c "}));
  // The inner markup must come back as it went in: text and attribute values escaped again, img
  // and br without closing tags, the comment kept, and the '<' inside the script left raw.
  EXPECT_EQ(scrape(R"(<p>1 &lt; 2 &amp; <img src="a&quot;b"><br>&nbsp;<!--c--><script>x<y</script></p>)", "p", "html"),
            (Strings{R"(1 &lt; 2 &amp; <img src="a&quot;b"><br>&nbsp;<!--c--><script>x<y</script>)"}));
}

TEST(Scraping, SelectorsLevelThree) {
  // The element children of #m are, in order, p 1, p 2, span 3, p 4 and the section, whose own
  // children are p 5 and an empty em. The positional selectors below count on this order.
  const std::string doc = R"(<div id="m" lang="en-GB"><p class="a b">1</p><p>2</p><span>3</span><p data-k="xyz">4</p>
      <section><p>5</p><em></em></section></div>)";
  struct Case {
    std::string selector;
    Strings texts;
  };
  // Matches come in document order, and an element that fits several parts of a comma list appears
  // once. 2n+1 takes children 1, 3 and 5, the fifth being the section with the text "5". -n+4
  // takes the last four children, of which two are paragraphs. The :root row relies on the parser
  // supplying html and body.
  const Case cases[] = {
      {"#m > p", {"1", "2", "4"}},
      {"div p", {"1", "2", "4", "5"}},
      {"p + span", {"3"}},
      {"span ~ p", {"4"}},
      {"p.a.b, span", {"1", "3"}},
      {"[data-k]", {"4"}},
      {"[data-k=xyz]", {"4"}},
      {"[data-k^=x], [data-k$='z'], [data-k*=\"y\"]", {"4"}},
      {"[class~=b]", {"1"}},
      {"[lang|=en] > span", {"3"}},
      {"p:first-child", {"1", "5"}},
      {"p:last-of-type", {"4", "5"}},
      {"#m > :nth-child(2n+1)", {"1", "3", "5"}},
      {"p:nth-of-type(odd)", {"1", "4", "5"}},
      {"#m > p:nth-last-child(-n+4)", {"2", "4"}},
      {"p:not(.a):not([data-k])", {"2", "5"}},
      {"section :empty", {""}},
      {"P:only-of-type", {"5"}},
      {"*:root > body > div > span", {"3"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scrape(doc, c.selector), c.texts) << c.selector;
  }
}

TEST(Scraping, BadSelectorsAndDeepDocumentsAreRefusedAsData) {
  for (const std::string bad : {"!!!", "", "p,", "a[", "a[x=]", "p::before", ":hover", "p:nth-child(x)", "a >", "p:not(:not(a))"}) {
    auto r = scrape_html("<p>x</p>", bad, "text", 0);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().rfind("Invalid CSS selector: ", 0), 0u) << r.error();
  }
  std::string chain = "a";
  // This makes 41 compounds, which is over the limit on selector length; the backtracking test
  // below has 22 and is accepted.
  for (int i = 0; i < 40; ++i) chain += " a";
  EXPECT_FALSE(scrape_html("<a>x</a>", chain, "text", 0).ok());

  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "<div>";
  auto refused = scrape_html(deep, "div", "text", 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "HTML nesting deeper than 512 levels");
  // Elements the parser closes by themselves do not nest.
  std::string flat = "<ul>";
  for (int i = 0; i < 2000; ++i) flat += "<li>x<p>y";
  EXPECT_EQ(scrape(flat, "ul > li", "text", 3).size(), 3u);
  std::string closed;
  // Only depth is limited, not the number of elements: these 2000 pairs are siblings and all must
  // be found.
  for (int i = 0; i < 2000; ++i) closed += "<div><b>x</b></div>";
  EXPECT_EQ(scrape(closed, "div b").size(), 2000u);
}

TEST(Scraping, BacktrackingSelectorsStayPolynomial) {
  // The leftmost compound never matches, so without remembering partial
  // matches every choice of 20 among 40 ancestors would be tried.
  std::string doc;
  for (int i = 0; i < 40; ++i) doc += "<div>";
  doc += "<span>s</span>";
  std::string selector = "span";
  for (int i = 0; i < 20; ++i) selector = "div " + selector;
  EXPECT_EQ(scrape(doc, selector), (Strings{"s"}));
  // The document has no p element, so only the added leftmost part can fail, as the line before
  // shows that the rest matches. Trying each choice of 20 among 40 would take about 138 billion
  // attempts.
  EXPECT_TRUE(scrape(doc, "p " + selector).empty());
}

}  // namespace
