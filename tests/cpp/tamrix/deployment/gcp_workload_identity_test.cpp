// Workload identity federation against local fakes: the subject token from
// a file or a URL in both formats, the exchange form (six fields in order,
// WHATWG form encoding), impersonation with its body, bearer and
// `expireTime` rule, each step's code with one error event and no
// `upstream_status`, the cache margin, a subject token read anew at every
// mint, and no secret in any event or message.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "tamrix/deployment/gcp_test_support.hpp"
#include "tamrix/llm/client_fixtures.hpp"
#include "tamrix/llm/deployment/auth/gcp_credentials.hpp"
#include "tamrix/llm/deployment/auth/gcp_workload_identity.hpp"

namespace quorvel::tamrix::deployment {
namespace {

using namespace std::chrono_literals;
using llm::testing::run;
using net::testing::FakeHttpServer;
using net::testing::Reply;
using testing::expect_no_secret;
using testing::fields_of;
using testing::header_of;
using testing::json_reply;
using testing::rejected_text;
using testing::ScratchDir;
using testing::vertex_request;

// A fixed start (2023-11-14 22:13:20 UTC) for each fixture's clock. The replies' 2026-01-01 expiry
// lies well after it, and the one-hour fallback comes out as exactly 1'700'003'600.
const common::async::SystemTime kNow{std::chrono::seconds(1'700'000'000)};

// Covers the parser alone, without file or network. The table shows three kinds of refusal:
// 2e189190 for text that is empty once trimmed, b739c033 for content that does not parse as JSON,
// and 9d91a0ad for JSON that parses but gives no non-empty string under the wanted field of an
// object.
TEST(GcpWorkloadIdentity, ParseSubjectToken) {
  struct Case {
    std::string content;
    SubjectTokenFormat format;
    // Decides which branch the loop takes. A row sets either this or `code`, so `code` is null
    // exactly when a token is expected.
    std::optional<std::string> token;
    const char* code;
  };
  const SubjectTokenFormat text = SubjectTokenText{};
  const SubjectTokenFormat json = SubjectTokenJson{};
  // Reads another field than the `access_token` that the unnamed JSON format uses. The name is
  // matched by exact case, which is why `Id_token` is refused below.
  const SubjectTokenFormat named = SubjectTokenJson{"id_token"};
  // Text is trimmed of Unicode spaces too: U+2003 in front of "a b" goes and the inner space
  // stays, while U+00A0 after ASCII blanks leaves nothing. A JSON token is kept as it stands, so "
  // spaced " keeps its blanks. With a repeated key the last value wins, and anything after the
  // closing brace makes the whole text unparsable.
  const std::vector<Case> cases = {
      {"tok\n", text, "tok", nullptr},
      {"\xE2\x80\x83 a b \r\n", text, "a b", nullptr},
      {" \t\r\n\xC2\xA0", text, std::nullopt, "2e189190"},
      {"", text, std::nullopt, "2e189190"},
      {R"({"access_token":" spaced "})", json, " spaced ", nullptr},
      {R"({"id_token":"i","access_token":"a"})", named, "i", nullptr},
      {R"({"Id_token":"i"})", named, std::nullopt, "9d91a0ad"},
      {R"({"access_token":"a","access_token":"b"})", json, "b", nullptr},
      {R"(["access_token"])", json, std::nullopt, "9d91a0ad"},
      {R"({"access_token":5})", json, std::nullopt, "9d91a0ad"},
      {R"({"access_token":""})", json, std::nullopt, "9d91a0ad"},
      {R"({"other":"a"})", json, std::nullopt, "9d91a0ad"},
      {R"("access_token")", json, std::nullopt, "9d91a0ad"},
      {R"({"access_token":"a"} x)", json, std::nullopt, "b739c033"},
      {R"({"access_token":"a")", json, std::nullopt, "b739c033"},
      {"tok", json, std::nullopt, "b739c033"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_subject_token(c.content, c.format);
    if (c.token) {
      ASSERT_TRUE(parsed) << c.content;
      EXPECT_EQ(parsed->get(), *c.token);
    } else {
      ASSERT_FALSE(parsed) << c.content;
      // The full message is compared, so a refusal that also quoted the content would fail here.
      EXPECT_EQ(parsed.error().to_string(), rejected_text("gcp_workload_identity", c.code)) << c.content;
    }
  }
}

// The security token service, the impersonation endpoint and the subject
// URL on one plain fake, reached by the URLs of the file as given.
struct Federation {
  ScratchDir scratch;
  FakeHttpServer server;
  // The source is built with this clock, and a test that advances it later expects the source to
  // notice. Token age therefore depends only on `advance`, not on real time.
  common::async::ManualClock clock{kNow};

  // An "external_account" file; `source` is the credential_source object.
  std::string file(const std::string& source, bool impersonate) const {
    // The JSON is joined from raw pieces without escaping, so `source` must already be valid JSON.
    // The audience holds a space on purpose: it lets the exchange test see how form encoding
    // treats one.
    std::string text = R"({"type":"external_account","audience":"//iam.googleapis.com/pools/p 1",)"
                       R"("subject_token_type":"urn:ietf:params:oauth:token-type:jwt","token_url":")" +
                       server.url("/v1/token") + "\"";
    // Leaving this key out is what ends the flow at the exchange, whose token is then the one sent
    // to the model endpoint.
    if (impersonate) text += R"(,"service_account_impersonation_url":")" + server.url("/v1/sa:generateAccessToken") + "\"";
    return text + R"(,"credential_source":)" + source + "}";
  }
  std::shared_ptr<const GcpWorkloadIdentitySource> source(const std::string& text) {
    auto built = gcp_external_account_from_json(text, clock);
    EXPECT_TRUE(built) << built.error().to_string();
    return *built;
  }
  // Returns copies of the requests received so far whose target equals `path` exactly. The result
  // is a snapshot, so callers ask again after each further mint instead of reusing an earlier
  // vector.
  std::vector<net::testing::RecordedRequest> to(const std::string& path) const {
    std::vector<net::testing::RecordedRequest> out;
    for (auto& r : server.requests()) {
      if (r.target == path) out.push_back(r);
    }
    return out;
  }
};

// Follows one source through four mints: the first use, the expiry margin, and two with a zero
// lifetime. The running count of token requests shows which `apply` calls were served from the
// cache.
TEST(GcpWorkloadIdentity, FileSubjectTokenExchange) {
  Federation fx;
  const auto capture = common::log::CaptureSink::install();
  // The trailing newline must not reach the exchange: the body checked below has `subject-jwt-1`
  // directly followed by the next field.
  const std::string token_file = fx.scratch.write("subject", "subject-jwt-1\n");
  // A file wins over a URL, which is never fetched.
  const auto source = fx.source(fx.file(R"({"file":")" + token_file + R"(","url":")" + fx.server.url("/subject") +
                                            R"("})",
                                        false));
  fx.server.route("/v1/token", json_reply(200, R"({"access_token":"sts-tok-1","issued_token_type":"x"})"));
  auto applied = run(source->apply(vertex_request()));
  ASSERT_TRUE(applied) << applied.error().to_string();
  EXPECT_EQ(header_of(*applied, "Authorization"), "Bearer sts-tok-1");
  const auto exchanges = fx.to("/v1/token");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_TRUE(fx.to("/subject").empty());
  EXPECT_EQ(exchanges[0].method, "POST");
  EXPECT_EQ(exchanges[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // Comparing the whole body pins the order of the fields as well as their encoding. For the
  // audience, `//` becomes `%2F%2F` and the space in `p 1` becomes `+`, while dots and hyphens
  // stay as they are.
  EXPECT_EQ(exchanges[0].body,
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Atoken-exchange"
            "&requested_token_type=urn%3Aietf%3Aparams%3Aoauth%3Atoken-type%3Aaccess_token"
            "&audience=%2F%2Fiam.googleapis.com%2Fpools%2Fp+1"
            "&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcloud-platform"
            "&subject_token=subject-jwt-1"
            "&subject_token_type=urn%3Aietf%3Aparams%3Aoauth%3Atoken-type%3Ajwt");
  // No expires_in: an hour; 60.5 s left is reused, 60 s replaced.
  fx.clock.advance(3600s - 60500ms);
  ASSERT_TRUE(run(source->apply(vertex_request())));
  EXPECT_EQ(fx.to("/v1/token").size(), 1u);
  // Moves the clock from 3539.5 s to 3540 s after the mint, leaving exactly 60 s. A token needs
  // more than 60 s left to be reused, so this half second tips the next call into a mint.
  fx.clock.advance(500ms);
  // The file rewritten by its owner is read at the next mint.
  fx.scratch.write("subject", "subject-jwt-2");
  ASSERT_TRUE(run(source->apply(vertex_request())));
  ASSERT_EQ(fx.to("/v1/token").size(), 2u);
  // The closing `&` in the search text makes sure the token ends there.
  EXPECT_NE(fx.to("/v1/token")[1].body.find("subject_token=subject-jwt-2&"), std::string::npos);
  // expires_in 0: every request mints again; invalidate likewise.
  fx.server.route("/v1/token", json_reply(200, R"({"access_token":"sts-tok-0","expires_in":0})"));
  // The second token was minted at the current clock time and has a full hour left. Without this
  // call the next `apply` would reuse it and never see the new reply.
  ASSERT_TRUE(run(source->invalidate()));
  ASSERT_TRUE(run(source->apply(vertex_request())));
  ASSERT_TRUE(run(source->apply(vertex_request())));
  EXPECT_EQ(fx.to("/v1/token").size(), 4u);

  EXPECT_EQ(capture->find("auth.gcp_workload_identity.mint.start").size(), 4u);
  const auto oks = capture->find("auth.gcp_workload_identity.mint.ok");
  ASSERT_EQ(oks.size(), 4u);
  // The whole map is compared, so an extra field on the success event fails the test. Latency is
  // exactly 0 because the manual clock does not move during a mint.
  EXPECT_EQ(fields_of(oks[0]), (std::map<std::string, std::string>{{"auth_strategy_kind", "gcp_workload_identity"},
                                                                   {"latency_ms", "0"}}));
  // The needles are prefixes, so `subject-jwt` and `sts-tok` each cover every variant used above.
  // The path of the token file counts as a secret too.
  expect_no_secret(*capture, {}, {"subject-jwt", "sts-tok", token_file});
}

// Calls `mint` directly to see the token with its expiry. Repeated calls reach the endpoints each
// time, even with a fresh token and an unmoved clock, which lets the later parts swap the reply
// and look at the new result.
TEST(GcpWorkloadIdentity, UrlSubjectTokenAndImpersonation) {
  Federation fx;
  const auto capture = common::log::CaptureSink::install();
  const auto source = fx.source(fx.file(R"({"url":")" + fx.server.url("/subject") +
                                            R"(","headers":{"Metadata":"True","X-Key":"idp-key"},)"
                                            R"("format":{"type":"json","subject_token_field_name":"id_token"}})",
                                        true));
  fx.server.route("/subject", json_reply(200, R"({"id_token":"idp-subject","other":1})"));
  // The long lifetime is a decoy. If it leaked into the result, the fallback expiry below would be
  // 99999 s ahead, not 3600 s.
  fx.server.route("/v1/token", json_reply(200, R"({"access_token":"sts-tok","expires_in":99999})"));
  fx.server.route("/v1/sa:generateAccessToken",
                  json_reply(200, R"({"accessToken":"imp-tok","expireTime":"2026-01-01T00:00:00.75Z"})"));
  auto minted = run(source->mint());
  ASSERT_TRUE(minted) << minted.error().to_string();
  EXPECT_EQ(minted->token.get(), "imp-tok");
  // The fraction in `00:00:00.75Z` is dropped, leaving whole seconds: 1'767'225'600 is midnight
  // UTC on 2026-01-01.
  EXPECT_EQ(minted->expiry, common::async::SystemTime{std::chrono::seconds(1'767'225'600)});
  const auto subject = fx.to("/subject");
  ASSERT_EQ(subject.size(), 1u);
  EXPECT_EQ(subject[0].method, "GET");
  EXPECT_EQ(subject[0].header("Metadata"), "True");
  EXPECT_EQ(subject[0].header("X-Key"), "idp-key");
  EXPECT_NE(fx.to("/v1/token")[0].body.find("&subject_token=idp-subject&"), std::string::npos);
  const auto imp = fx.to("/v1/sa:generateAccessToken");
  ASSERT_EQ(imp.size(), 1u);
  EXPECT_EQ(imp[0].method, "POST");
  // The exchanged token serves only as the bearer for this call; the caller gets `imp-tok`.
  EXPECT_EQ(imp[0].header("Authorization"), "Bearer sts-tok");
  EXPECT_EQ(imp[0].header("Content-Type"), "application/json");
  EXPECT_EQ(imp[0].body, R"({"lifetime":"3600s","scope":["https://www.googleapis.com/auth/cloud-platform"]})");

  // An unusable expireTime: an hour from now, whatever the exchange said.
  for (const char* answer : {R"({"accessToken":"imp-tok"})", R"({"accessToken":"imp-tok","expireTime":null})",
                             R"({"accessToken":"imp-tok","expireTime":"tomorrow"})",
                             R"({"accessToken":"imp-tok","expireTime":"1970-01-01T00:00:00.9Z"})",
                             R"({"accessToken":"imp-tok","expireTime":"1969-12-31T23:00:00Z"})"}) {
    // The replies cover a missing, a null and an unreadable time, then two that parse but are not
    // after the epoch: `00:00:00.9` truncates to 0 seconds and 23:00 the day before is -3600.
    fx.server.route("/v1/sa:generateAccessToken", json_reply(200, answer));
    auto fallback = run(source->mint());
    ASSERT_TRUE(fallback) << answer;
    EXPECT_EQ(fallback->expiry, kNow + 3600s) << answer;
  }
  // An offset is converted to UTC.
  fx.server.route("/v1/sa:generateAccessToken",
                  json_reply(200, R"({"accessToken":"imp-tok","expireTime":"2026-01-01T01:00:00+01:00"})"));
  auto offset = run(source->mint());
  ASSERT_TRUE(offset);
  // 01:00 at +01:00 is midnight UTC, so the result equals the first expiry.
  EXPECT_EQ(offset->expiry, common::async::SystemTime{std::chrono::seconds(1'767'225'600)});
  expect_no_secret(*capture, {}, {"idp-subject", "idp-key", "sts-tok", "imp-tok"});
}

// Each row breaks one step of the flow and expects that step's own code. The number of token
// requests shows how far the mint got: 0 when the subject token fails, 1 when the exchange or the
// impersonation does.
TEST(GcpWorkloadIdentity, StepFailures) {
  Federation fx;
  net::testing::ClosedPort closed;
  const std::string closed_url = "http://127.0.0.1:" + std::to_string(closed.port());
  const std::string subject_url = fx.server.url("/subject");
  struct Case {
    const char* name;
    std::string source;  // the credential_source object
    bool impersonate;
    // Replies to install before the row runs. Rows that should fail before any request is answered
    // leave this empty.
    std::vector<std::pair<std::string, Reply>> routes;
    const char* code;
    std::size_t exchanges;  // requests the token service gets
  };
  const std::string file_source = R"({"file":")" + fx.scratch.write("ok", "subject-jwt") + R"("})";
  const std::string ok_sts = R"({"access_token":"sts-tok"})";
  // Null is treated differently by the two services: `expires_in` null is refused, though a
  // missing one means an hour, while `expireTime` null falls back to an hour and only a number
  // there is refused. A format type of `JSON` in capitals is read as text, so its blank body gets
  // the blank-text code.
  const std::vector<Case> cases = {
      {"missing file", R"({"file":")" + fx.scratch.dir + R"(/none"})", false, {}, "840f8e13", 0},
      {"directory", R"({"file":")" + fx.scratch.dir + R"("})", false, {}, "840f8e13", 0},
      {"not UTF-8", R"({"file":")" + fx.scratch.write("latin", "\xff\xfe") + R"("})", false, {}, "840f8e13", 0},
      {"blank file", R"({"file":")" + fx.scratch.write("blank", " \n\t ") + R"("})", false, {}, "2e189190", 0},
      {"JSON array", R"({"url":")" + subject_url + R"(","format":{"type":"json"}})", false,
       {{"/subject", json_reply(200, R"(["subject-jwt"])")}}, "9d91a0ad", 0},
      {"JSON trailing", R"({"url":")" + subject_url + R"(","format":{"type":"json"}})", false,
       {{"/subject", json_reply(200, R"({"access_token":"subject-jwt"}])")}}, "b739c033", 0},
      {"upper-case JSON is text", R"({"url":")" + subject_url + R"(","format":{"type":"JSON"}})", false,
       {{"/subject", json_reply(200, "  ")}}, "2e189190", 0},
      {"subject 404", R"({"url":")" + subject_url + R"("})", false, {{"/subject", json_reply(404, "subject-jwt")}},
       "96771f3d", 0},
      {"subject unreachable", R"({"url":")" + closed_url + R"(/s"})", false, {}, "851d0733", 0},
      {"header with a line break", R"({"url":")" + subject_url + R"(","headers":{"X":"a\r\nInjected: 1"}})", false,
       {}, "851d0733", 0},
      {"exchange refused", file_source, false, {{"/v1/token", json_reply(400, R"({"error":"sts-secret"})")}},
       "2ca878b1", 1},
      {"exchange without token", file_source, false, {{"/v1/token", json_reply(200, R"({"expires_in":5})")}},
       "23bb851a", 1},
      {"exchange null lifetime", file_source, false,
       {{"/v1/token", json_reply(200, R"({"access_token":"sts-tok","expires_in":null})")}}, "23bb851a", 1},
      {"impersonation refused", file_source, true,
       {{"/v1/token", json_reply(200, ok_sts)}, {"/v1/sa:generateAccessToken", json_reply(403, "denied")}},
       "00d98509", 1},
      {"impersonation without token", file_source, true,
       {{"/v1/token", json_reply(200, ok_sts)},
        {"/v1/sa:generateAccessToken", json_reply(200, R"({"expireTime":"2026-01-01T00:00:00Z"})")}},
       "092538d2", 1},
      {"impersonation numeric expiry", file_source, true,
       {{"/v1/token", json_reply(200, ok_sts)},
        {"/v1/sa:generateAccessToken", json_reply(200, R"({"accessToken":"imp-tok","expireTime":5})")}},
       "092538d2", 1},
  };
  const auto capture = common::log::CaptureSink::install();
  std::vector<std::string> messages;
  for (const Case& c : cases) {
    capture->clear();
    // Routes stay on the shared server from row to row, so a row must set each one it depends on.
    // The line-break row still finds the 404 left at `/subject`, and its different code shows that
    // this answer was not what failed it.
    for (const auto& [path, reply] : c.routes) fx.server.route(path, reply);
    // A new source for each row, so no cached token can hide a failing step.
    const auto source = fx.source(fx.file(c.source, c.impersonate));
    // The server keeps the requests of earlier rows, hence the difference rather than the total.
    const std::size_t before = fx.to("/v1/token").size();
    auto refused = run(source->apply(vertex_request()));
    ASSERT_FALSE(refused) << c.name;
    messages.push_back(refused.error().to_string());
    EXPECT_EQ(messages.back(), rejected_text("gcp_workload_identity", c.code)) << c.name;
    EXPECT_EQ(fx.to("/v1/token").size() - before, c.exchanges) << c.name;
    const auto errors = capture->find("auth.gcp_workload_identity.mint.error");
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_EQ(fields_of(errors[0]).count("latency_ms"), 1u);
    // Holds even for the rows where a server did answer with 404, 400 or 403.
    EXPECT_EQ(fields_of(errors[0]).count("upstream_status"), 0u);
  }
  // Unreachable token service and impersonation endpoint.
  const auto unreachable = [&](bool impersonate) {
    // Written out by hand because `Federation::file` can only point at the fake. With
    // impersonation the exchange goes to the fake and succeeds, so the closed port is first met at
    // the second step.
    std::string text = R"({"type":"external_account","audience":"a","subject_token_type":"t","token_url":")" +
                       (impersonate ? fx.server.url("/v1/token") : closed_url + "/t") + "\"";
    if (impersonate) text += R"(,"service_account_impersonation_url":")" + closed_url + "/i\"";
    return fx.source(text + R"(,"credential_source":)" + file_source + "}");
  };
  // Only the impersonating source reaches this route; the other one has its token URL on the
  // closed port.
  fx.server.route("/v1/token", json_reply(200, ok_sts));
  auto no_sts = run(unreachable(false)->apply(vertex_request()));
  ASSERT_FALSE(no_sts);
  EXPECT_EQ(no_sts.error().to_string(), rejected_text("gcp_workload_identity", "6672808f"));
  auto no_imp = run(unreachable(true)->apply(vertex_request()));
  ASSERT_FALSE(no_imp);
  EXPECT_EQ(no_imp.error().to_string(), rejected_text("gcp_workload_identity", "9a1ae357"));
  messages.push_back(no_sts.error().to_string());
  messages.push_back(no_imp.error().to_string());
  // Here the error messages are searched along with the captured events. `sts-secret` comes from
  // the body of the refused exchange, so an upstream answer must not be quoted, nor may the
  // scratch directory's path.
  expect_no_secret(*capture, messages, {"subject-jwt", "sts-tok", "sts-secret", "imp-tok", fx.scratch.dir});
}

}  // namespace
}  // namespace quorvel::tamrix::deployment
