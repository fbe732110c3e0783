// The tenant scope proof over statement texts, the scope check of a REST
// source URL, and the fail-closed bypass decision with the authority and
// observer carried in the call's context.
#include <gtest/gtest.h>

#include <thread>

#include "common/log.hpp"
#include "zantoria/express/tenant_scope.hpp"
#include "zantoria/tenancy/bypass.hpp"
#include "zantoria/tenancy/tenant_scope.hpp"

namespace quorvel::zantoria {
namespace {

namespace bp = tenancy::bypass;

// The proof looks for the column as a whole name, qualified or quoted if need be and in any letter
// case, directly compared with = or IN in the WHERE clause. Text in literals and comments does not
// count, and an unclosed comment runs to the end. In 'it''s and tenant_id = 1' the doubled quote
// stays inside the literal, so the name after it is still plain text.
TEST(TenantScopeProof, AcceptsAndRefuses) {
  struct Case {
    std::string sql;
    bool proved;
  };
  const std::vector<Case> cases = {
      {"select * from t where tenant_id = ?", true},
      {"SELECT * FROM t WHERE t.tenant_id IN (1, 2)", true},
      {"SELECT * FROM t WHERE a = 1 AND \"tenant_id\"=$1", true},
      {"SELECT * FROM t WHERE a = 1 OR (tenant_id = 'a')", true},
      {"SELECT * FROM t WHERE \"t\".`tenant_id` in(1)", true},
      {"SELECT * FROM t WHERE\n\tTENANT_ID\n= :t", true},
      {"SELECT * FROM t WHERE tenant_id <> ?", false},
      {"SELECT * FROM t WHERE xtenant_id = ?", false},
      {"SELECT * FROM t WHERE tenant_id_old = ?", false},
      {"SELECT * FROM t WHERE a = 'and tenant_id = 1'", false},
      {"SELECT * FROM t -- where tenant_id = 1", false},
      {"SELECT * FROM t /* where tenant_id = 1 */", false},
      {"SELECT * FROM t /* where tenant_id = 1", false},
      {"SELECT * FROM t WHERE lower(tenant_id) = ?", false},
      {"SELECT tenant_id FROM t", false},
      {"SELECT * FROM t WHERE tenant_id", false},
      // A longer column that starts with the name, followed by IN.
      {"SELECT * FROM t WHERE tenant_idin (1, 2)", false},
      {"SELECT * FROM t WHERE a = 'it''s and tenant_id = 1'", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tenant_scope::query_constrains_column(c.sql, "tenant_id"), c.proved) << c.sql;
  // An empty column name proves nothing, even for a statement that has a WHERE.
  EXPECT_FALSE(tenant_scope::query_constrains_column("select * from t where x = 1", ""));
  // Letter case is ignored on both sides, in the statement and in the column argument.
  EXPECT_TRUE(tenant_scope::sql_constrains_column("SELECT * FROM t WHERE Tenant_Id = 1", "TENANT_ID"));
}

// Passing true as the third argument asks for an upper bound: < or <= followed by a number or a
// placeholder. Equality does not pass in this form, and neither does a comparison with another
// column such as x, which sets no fixed limit.
TEST(TenantScopeProof, UpperBoundForm) {
  struct Case {
    std::string sql;
    bool proved;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM t WHERE a = 1 AND level <= 3", true},
      {"SELECT * FROM t WHERE a = 1 AND level < ?", true},
      {"SELECT * FROM t WHERE level <\f$2", true},
      {"SELECT * FROM t WHERE a = 1 AND level <= x", false},
      {"SELECT * FROM t WHERE level = 3", false},
      {"SELECT * FROM t WHERE level <", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tenant_scope::query_constrains_column(c.sql, "level", true), c.proved) << c.sql;
}

TEST(TenantScopeProof, SourceUrl) {
  // The value contains a space, so a URL can match it only after percent-decoding.
  const express::TenantScope ctx{"tenant", "acme co"};
  struct Case {
    std::string url;
    bool ok;
  };
  // Only the query counts, from "?" up to "#"; the same text in the path or the fragment proves
  // nothing. Names are decoded as well as values, so te%6Eant is read as tenant. Name and value
  // must belong to the same parameter, which is why tenant=other&x=acme%20co fails.
  const std::vector<Case> cases = {
      {"https://api.example/rows?tenant=acme%20co", true},
      {"https://api.example/rows?x=1&tenant=acme%20co&y", true},
      {"https://api.example/rows?te%6Eant=acme%20co#frag", true},
      {"https://api.example/rows?tenant=acme", false},
      {"https://api.example/rows?tenant=other&x=acme%20co", false},
      {"https://api.example/tenant=acme%20co", false},
      {"https://api.example/rows?x=1#tenant=acme%20co", false},
  };
  for (const auto& c : cases) {
    auto r = express::prove_tenant_scope("rows", true, &ctx, c.url, express::ScopeProofKind::Url);
    EXPECT_EQ(r.ok(), c.ok) << c.url;
    if (!c.ok) {
      const auto* e = r.error().get<ZantoriaError::TenantScopeUnproven>();
      ASSERT_NE(e, nullptr) << c.url;
      EXPECT_EQ(e->source_name, "rows");
      EXPECT_EQ(e->column, "tenant");
    }
  }
  // When the source does not require a tenant, neither a context nor a matching parameter is
  // needed.
  EXPECT_TRUE(express::prove_tenant_scope("rows", false, nullptr, "https://x/", express::ScopeProofKind::Url));
  // A required tenant with no context gives TenantRequired, not TenantScopeUnproven, although the
  // URL carries a tenant parameter: there is no value to compare it with.
  auto none = express::prove_tenant_scope("rows", true, nullptr, "https://x/?tenant=acme", express::ScopeProofKind::Url);
  ASSERT_FALSE(none);
  ASSERT_NE(none.error().get<ZantoriaError::TenantRequired>(), nullptr);
}

// Gives the same answer for any tenant. A reason grants the bypass and becomes the logged reason;
// an empty optional refuses it.
class FixedAuthority : public tenancy::BypassAuthority {
 public:
  explicit FixedAuthority(std::optional<std::string> reason) : reason_(std::move(reason)) {}
  std::optional<std::string> grant(const TenantContext&) const override { return reason_; }

 private:
  std::optional<std::string> reason_;
};

// Keeps both kinds of call in one list, so a test that compares the whole list also notices an
// extra or a wrong call.
class RecordingObserver : public tenancy::BypassObserver {
 public:
  void granted(const TenantContext& c, std::string_view reason) override {
    seen.push_back("granted " + c.tenant_id + " " + std::string(reason));
  }
  void denied(const TenantContext& c) override { seen.push_back("denied " + c.tenant_id); }
  std::vector<std::string> seen;
};

// Keeps only the events of the bypass target, so that other log output captured meanwhile cannot
// upset the counts in the tests.
std::vector<common::log::Event> bypass_events(const common::log::CaptureSink& sink) {
  std::vector<common::log::Event> out;
  for (auto& e : sink.events()) {
    if (e.target == bp::kTarget) out.push_back(e);
  }
  return out;
}

std::string field(const common::log::Event& e, std::string_view key) {
  for (const auto& f : e.fields) {
    if (f.key == key) return f.value;
  }
  // A visible marker, so an absent field does not look like one with an empty value.
  return "<missing>";
}

TEST(TenantBypass, DeniedWithoutAnAuthority) {
  auto sink = common::log::CaptureSink::install();
  // The true flag is not enough by itself: with no authority in the captured context the answer is
  // still a denial, logged once as a warning.
  const TenantContext ctx{"acme", "tenant_id", true};
  EXPECT_FALSE(bp::authorize(ctx, bp::capture_bypass_context()));
  const auto events = bypass_events(*sink);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, common::log::Level::Warn);
  EXPECT_EQ(events[0].message, bp::kDeniedMessage);
  EXPECT_EQ(field(events[0], "tenant_id"), "acme");
  EXPECT_EQ(field(events[0], "decision"), "denied");
  EXPECT_EQ(field(events[0], "reason"), "no_signed_bypass_authority");
}

TEST(TenantBypass, AuthorityDecidesAndObserverHears) {
  const TenantContext ctx{"acme", "tenant_id", true};
  struct Case {
    std::optional<std::string> answer;
    bool granted;
    std::string observed;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"ticket 7", true, "granted acme ticket 7", "ticket 7"},
      {std::nullopt, false, "denied acme", "no_signed_bypass_authority"},
  };
  for (const auto& c : cases) {
    // A new sink for each round, so the count of one event does not include the round before.
    auto sink = common::log::CaptureSink::install();
    auto observer = std::make_shared<RecordingObserver>();
    // Must be alive when the context is captured, because the capture takes what is installed on
    // this thread at that moment. A refusing authority logs the same reason as a missing one.
    bp::BypassScope scope(std::make_shared<FixedAuthority>(c.answer), observer);
    EXPECT_EQ(bp::authorize(ctx, bp::capture_bypass_context()), c.granted);
    EXPECT_EQ(observer->seen, std::vector<std::string>{c.observed});
    const auto events = bypass_events(*sink);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, c.granted ? bp::kGrantedMessage : bp::kDeniedMessage);
    EXPECT_EQ(field(events[0], "decision"), c.granted ? "granted" : "denied");
    EXPECT_EQ(field(events[0], "reason"), c.reason);
  }
  // The scope is gone: the thread is back to denying.
  EXPECT_FALSE(bp::authorize(ctx, bp::capture_bypass_context()));
}

// The authority travels with the call: a context captured on the caller's
// thread grants on a pool thread, and a pool thread's own slot (where some
// other call installed an authority) never grants for a call that has none.
TEST(TenantBypass, DecisionFollowsTheCallNotTheThread) {
  const TenantContext ctx{"acme", "tenant_id", true};
  bp::BypassContext captured;
  {
    bp::BypassScope scope(std::make_shared<FixedAuthority>("ticket 9"), nullptr);
    // Captured inside the block but used after it, so the context has to keep the authority alive
    // once the scope has ended.
    captured = bp::capture_bypass_context();
  }
  // Taken after the block, when this thread has no authority installed any more.
  const bp::BypassContext none = bp::capture_bypass_context();
  bool granted_elsewhere = false;
  bool denied_elsewhere = true;
  std::thread worker([&] {
    // Installs a granting authority on the worker itself. If authorize looked at the thread's slot
    // and not at its argument, the call with the empty context would be granted.
    bp::BypassScope other(std::make_shared<FixedAuthority>("someone else's"), nullptr);
    granted_elsewhere = bp::authorize(ctx, captured);
    denied_elsewhere = !bp::authorize(ctx, none);
  });
  // The results are read after the join, since the worker writes them by reference without a lock.
  worker.join();
  EXPECT_TRUE(granted_elsewhere);
  EXPECT_TRUE(denied_elsewhere);
}

}  // namespace
}  // namespace quorvel::zantoria
