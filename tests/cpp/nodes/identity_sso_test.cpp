// The identity family's OAuth2 and single sign-on helpers, the step-list
// arithmetic, and the in-process directory: filters, scope, projection,
// groups and the directory node over a seeded backend (nothing in a
// workflow writes to the directory, so only here can it hold entries).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/watch.hpp"
#include "core/node/node_registry.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/value/json.hpp"
#include "nodes/identity/auth_flow_node.hpp"
#include "nodes/identity/directory_integration_node.hpp"
#include "nodes/identity/identity_nodes.hpp"
#include "nodes/identity/ldap_backend.hpp"
#include "nodes/identity/oauth2_node.hpp"
#include "node_runner.hpp"

namespace {

namespace asio = boost::asio;
namespace core = quorvel::core;
namespace common = quorvel::common;
using core::Array;
using core::NodeError;
using core::Value;
using core::ValueMap;
using namespace quorvel::nodes::identity;

using NodeOutcome = quorvel::Result<ValueMap, NodeError>;

using Runner = quorvel::nodes::testing::NodeRunner;

// --- PKCE, state, scopes and the query builder -------------------------------

TEST(OAuth2Helpers, ChallengeIsTheS256TransformAndVerifiersAreFresh) {
  // Checked beside Python's hashlib and base64.urlsafe_b64encode.
  EXPECT_EQ(pkce_code_challenge("dBjftJeZ4CVP-mJ92K27uhbUJU1p1r_wWv6p3OuEm7w"),
            "3JIHJ5B5ah5td7T7IvcJovRDpf3aBebSkiFzaofPhZg");
  // The expected text carries '-' and '_' where plain base64 would have '+' and '/', and no '=' at
  // the end, so this line also pins the URL-safe alphabet and the dropped padding.
  EXPECT_EQ(pkce_code_challenge(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string v = pkce_code_verifier();
    // 43 characters is the shortest verifier PKCE allows, so one character fewer would be refused
    // by a conforming server.
    ASSERT_EQ(v.size(), 43u);
    // The cast to unsigned char is needed because std::isalnum is undefined for negative values,
    // which a plain char can hold. PKCE would also permit '.' and '~', but the base64url alphabet
    // has neither, so they fail here.
    EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; })) << v;
    seen.insert(v);
  }
  // The set drops repeats, so a size of 50 after 50 insertions means that no verifier came up
  // twice.
  EXPECT_EQ(seen.size(), 50u);
  // A null pointer means the caller gave no state, and a fresh one of 22 characters is made.
  EXPECT_EQ(oauth_state(nullptr).size(), 22u);
  const Value given("");
  // A given string is handed back unchanged even when it is empty. Only an absent or non-string
  // value, such as the integer 5 below, leads to a generated state.
  EXPECT_EQ(oauth_state(&given), "");
  const Value not_text(std::int64_t{5});
  EXPECT_EQ(oauth_state(&not_text).size(), 22u);
}

// Only the string elements of an array are joined, with one space between them, so ["openid", 3,
// "email"] gives "openid email". An empty string still takes its place, which is why ["", "x"]
// gives " x" with a leading space. With no string element at all the result is nullopt, not an
// empty text, and a bare string is not taken as a list of one.
TEST(OAuth2Helpers, JoinScopeStrings) {
  struct Case {
    Value scopes;
    std::optional<std::string> joined;
  };
  const Case cases[] = {
      {Value(Array{Value("openid"), Value(std::int64_t{3}), Value("email")}), "openid email"},
      {Value(Array{Value(""), Value("x")}), " x"},
      {Value(Array{}), std::nullopt},
      {Value(Array{Value(true)}), std::nullopt},
      {Value("openid"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(join_scope_strings(&c.scopes), c.joined) << core::json::write(c.scopes);
  // A missing value is treated like an array without strings, so callers may pass the result of a
  // failed lookup straight in.
  EXPECT_EQ(join_scope_strings(nullptr), std::nullopt);
}

// The URL is parsed and written out again, not just extended as text. A bare host therefore gains
// its "/", scheme and host become lower case, the default port 443 goes, and "/a/../auth" shrinks
// to "/auth". The new pairs follow an existing query after '&', follow a lone '?' directly, and
// are placed before the fragment.
TEST(OAuth2Helpers, PairsFollowTheGivenQueryInWhatwgForm) {
  struct Case {
    const char* url;
    const char* expected;
  };
  const Case cases[] = {
      {"https://as.test", "https://as.test/?a=1+2&b=%3A%2F%26%3D%7E"},
      {"https://as.test/auth?x=1", "https://as.test/auth?x=1&a=1+2&b=%3A%2F%26%3D%7E"},
      {"https://as.test/auth?", "https://as.test/auth?a=1+2&b=%3A%2F%26%3D%7E"},
      {"HTTPS://AS.test:443/a/../auth#frag", "https://as.test/auth?a=1+2&b=%3A%2F%26%3D%7E#frag"},
  };
  for (const Case& c : cases) {
    // The second value holds characters that would break a query if left bare. Form encoding turns
    // the space into '+' and also escapes '~' as %7E, which ordinary percent-encoding of a URI
    // would leave alone.
    auto out = append_query_pairs(c.url, {{"a", "1 2"}, {"b", ":/&=~"}});
    ASSERT_TRUE(out) << c.url;
    EXPECT_EQ(*out, c.expected);
  }
  // No pairs are passed, so the failure can only come from the URL: neither text has a scheme, and
  // there is no base to resolve it against.
  EXPECT_FALSE(append_query_pairs("plain words", {}));
  EXPECT_FALSE(append_query_pairs("/relative", {}));
}

// The result is the first argument minus the second, modulo 2^64. kMax - (-1) steps past the top
// to kMin, and kMin - 1 steps past the bottom to kMax. For -3 - kMin the true answer, 2^63 - 3,
// fits and equals kMax - 2, but negating kMin on the way would overflow, so the subtraction can't
// be rewritten as adding a negated signed value.
TEST(AuthFlow, RemainingAttemptsWrapsInTwosComplement) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(remaining_attempts(5, 2), 3);
  EXPECT_EQ(remaining_attempts(kMax, -1), kMin);
  EXPECT_EQ(remaining_attempts(-3, kMin), kMax - 2);
  EXPECT_EQ(remaining_attempts(kMin, 1), kMax);
}

// --- filters ---------------------------------------------------------------------

LdapEntry entry(std::string dn, LdapAttributes attributes) {
  return LdapEntry{std::move(dn), std::move(attributes)};
}

// Values compare case-sensitively, and '*' is special only at the end of a value: "Jo*" takes John
// and Jo but not jo, while "J*n" and "*son" are literal text. Outer white space is trimmed,
// Unicode spaces included, and text between components is skipped. An empty AND is true for every
// entry and an empty OR for none. Negation and malformed filters match nothing and raise no error.
TEST(LdapFilter, MatchesAsTheSubsetReads) {
  const LdapEntry john = entry("uid=john,dc=x", {{"cn", {"John"}}, {"a", {"1"}}, {"b", {"2"}}, {"objectClass", {"person"}}});
  // objectClass is present here but has no values, so (objectClass=*) must fail: the presence test
  // asks for a value, not just for the key.
  const LdapEntry jo = entry("uid=jo,dc=x", {{"cn", {"Jo"}}, {"objectClass", {}}});
  // The value of star really begins with an asterisk, which lets (star=*son) show that a leading
  // '*' is compared as an ordinary character.
  const LdapEntry lower = entry("uid=l,dc=x", {{"cn", {"jo"}}, {"star", {"*son"}}});
  const LdapEntry bare = entry("uid=bare,dc=x", {});
  struct Case {
    const char* filter;
    bool john, jo, lower, bare;
  };
  const Case cases[] = {
      {"(cn=Jo*)", true, true, false, false},
      {"  (cn=Jo*)\u3000", true, true, false, false},
      {"(objectClass=*)", true, false, false, false},
      {"(star=*son)", false, false, true, false},
      {"(cn=*son)", false, false, false, false},
      {"(cn=J*n)", false, false, false, false},
      {"(&)", true, true, true, true},
      {"(|)", false, false, false, false},
      {"(&(a=1)junk(b=2))", true, false, false, false},
      {"(&(a=1)(b=3))", false, false, false, false},
      {"(|(cn=Jo)(cn=jo))", false, true, true, false},
      {"(|(&(a=1)(b=2))(cn=jo))", true, false, true, false},
      {"cn=John", false, false, false, false},
      {"(cn=John", false, false, false, false},
      {"(!(cn=John))", false, false, false, false},
      {"(cn John)", false, false, false, false},
      {"()", false, false, false, false},
      {"(cn=)", false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches_filter(john, c.filter), c.john) << c.filter;
    EXPECT_EQ(matches_filter(jo, c.filter), c.jo) << c.filter;
    EXPECT_EQ(matches_filter(lower, c.filter), c.lower) << c.filter;
    EXPECT_EQ(matches_filter(bare, c.filter), c.bare) << c.filter;
  }
}

TEST(LdapFilter, SplitsTopLevelGroups) {
  struct Case {
    const char* text;
    // The parts are views into the text that was split, so that text must outlive them. Here both
    // sides refer to string literals, and the comparison is by content.
    std::vector<std::string_view> parts;
  };
  const Case cases[] = {
      {"(a=1)junk(b=2)", {"(a=1)", "(b=2)"}},
      {"(&(a=1)(b=2))(c=3)", {"(&(a=1)(b=2))", "(c=3)"}},
      {"", {}},
      {"no groups", {}},
      // A surplus ')' takes the depth below zero, from where a '(' only
      // returns it to zero and starts nothing.
      {")(a=1)(b=2)", {}},
      {"(a=1))(b=2)(c=3)", {"(a=1)"}},
      {"(a=1", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_filter_components(c.text), c.parts) << c.text;
}

// Wraps one simple test in the given number of single-child ANDs; two levels give "(&(&(a=1)))".
// Such an AND is true exactly when its child is, so the nesting depth alone can change the answer.
std::string nested(std::size_t levels) {
  std::string f;
  for (std::size_t i = 0; i < levels; ++i) f += "(&";
  f += "(a=1)";
  for (std::size_t i = 0; i < levels; ++i) f += ")";
  return f;
}

TEST(LdapFilter, DeepNestingMatchesNothingInsteadOfExhaustingTheStack) {
  const LdapEntry e = entry("uid=a", {{"a", {"1"}}});
  // The innermost test holds for this entry, so the change from true to false between these two
  // lines comes from the depth limit and not from the data.
  EXPECT_TRUE(matches_filter(e, nested(kMaxFilterDepth - 1)));
  EXPECT_FALSE(matches_filter(e, nested(kMaxFilterDepth + 1)));
  // Far deeper than any stack would take at one frame per level.
  EXPECT_FALSE(matches_filter(e, nested(200'000)));
}

TEST(LdapScope, BaseAndSubtreeCaseInsensitively) {
  EXPECT_TRUE(dn_in_scope("uid=a,dc=example,dc=com", "DC=Example,DC=Com"));
  EXPECT_TRUE(dn_in_scope("DC=EXAMPLE,dc=com", "dc=example,dc=com"));
  // The DN does end with the base as text, but the character before it is 'x' and not a comma. A
  // plain suffix comparison would wrongly let this entry in.
  EXPECT_FALSE(dn_in_scope("uid=a,xdc=example,dc=com", "DC=Example,DC=Com"));
  // White space after a comma is not normalised away.
  EXPECT_FALSE(dn_in_scope("uid=a, dc=example,dc=com", "dc=example,dc=com"));
  // An empty base puts no limit on the scope, which the backend search below uses to reach all
  // entries.
  EXPECT_TRUE(dn_in_scope("anything", ""));
  // Full Unicode lower-casing, beyond ASCII.
  EXPECT_TRUE(dn_in_scope("cn=x,o=ÉCOLE", "o=école"));
  EXPECT_TRUE(dn_in_scope("cn=x,o=ΣΟΦΙΑ", "o=σοφια"));
}

// --- the backend ------------------------------------------------------------------

std::shared_ptr<InMemoryLdapBackend> seeded() {
  auto b = std::make_shared<InMemoryLdapBackend>();
  b->put_entry(entry("uid=a,dc=example,dc=com", {{"cn", {"John"}}, {"mail", {"a@x", "a2@x"}}, {"objectClass", {"person"}}}));
  b->put_entry(entry("uid=b,dc=example,dc=com", {{"cn", {"Jo"}}, {"objectClass", {"person"}}}));
  // This entry sits under xdc=example, so it must stay out of searches below dc=example: those
  // find two entries, and an unrestricted one finds three.
  b->put_entry(entry("uid=a,xdc=example,dc=com", {{"cn", {"John"}}, {"objectClass", {"person"}}}));
  b->set_password("uid=a,dc=example,dc=com", "s3cret");
  b->add_group_member("admins", "uid=a,dc=example,dc=com");
  b->add_group_member("staff", "uid=a,dc=example,dc=com");
  // The same membership is added twice on purpose; the group lookups must still list staff once.
  b->add_group_member("staff", "uid=a,dc=example,dc=com");
  b->add_group_member("staff", "uid=b,dc=example,dc=com");
  return b;
}

// Sorting keeps the expectations independent of the order in which the backend returns its
// entries.
std::vector<std::string> dns(const std::vector<LdapEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.dn);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(InMemoryLdap, AuthenticateSearchAndGroups) {
  const auto b = seeded();
  EXPECT_TRUE(b->authenticate_now("uid=a,dc=example,dc=com", "s3cret"));
  EXPECT_FALSE(b->authenticate_now("uid=a,dc=example,dc=com", "S3cret"));
  EXPECT_FALSE(b->authenticate_now("uid=a,dc=example,dc=com", "s3cret!"));
  // Signing in needs the DN exactly as stored, while the base of the search just below is matched
  // without regard to case.
  EXPECT_FALSE(b->authenticate_now("UID=a,dc=example,dc=com", "s3cret"));

  auto scoped = b->search_now("DC=Example,DC=Com", "(cn=Jo*)", {});
  ASSERT_TRUE(scoped);
  EXPECT_EQ(dns(*scoped), (std::vector<std::string>{"uid=a,dc=example,dc=com", "uid=b,dc=example,dc=com"}));
  auto all = b->search_now("", "(objectClass=*)", {});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);

  // The filter tests cn although cn is not requested, so it has to run on the full entry before
  // the attributes are cut down. A name requested twice appears once, and one the entry lacks is
  // left out instead of being returned empty.
  auto projected = b->search_now("uid=a,dc=example,dc=com", "(cn=John)", {"mail", "missing", "mail"});
  ASSERT_TRUE(projected);
  ASSERT_EQ(projected->size(), 1u);
  EXPECT_EQ((*projected)[0], entry("uid=a,dc=example,dc=com", {{"mail", {"a@x", "a2@x"}}}));

  for (const char* blank : {"", "  ", "\t\u2003"}) {
    // The backend is empty, so the refusal depends on the filter alone and is not confused with
    // finding nothing. White space, including the Unicode em space, counts as blank.
    auto refused = InMemoryLdapBackend().search_now("", blank, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "invalid input 'filter': expected a non-empty LDAP filter, e.g. \"(objectClass=*)\" (RFC 4515), got "
              "empty filter string");
  }

  auto groups = b->get_groups_now("uid=a,dc=example,dc=com");
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(groups, (std::vector<std::string>{"admins", "staff"}));
  // An unknown DN yields an empty list, and a difference in case is enough to make it unknown.
  EXPECT_TRUE(b->get_groups_now("uid=A,dc=example,dc=com").empty());
}

// --- the directory node over a seeded backend ----------------------------------------

TEST(DirectoryNode, OperationsOverASeededDirectory) {
  const auto factory = make_directory_integration_node_factory(seeded());
  auto node = factory->create(ValueMap{{"ignored", Value(true)}});
  ASSERT_TRUE(node);
  Runner r;
  auto auth = r.run(**node, {{"operation", Value("authenticate")},
                             {"dn", Value("uid=a,dc=example,dc=com")},
                             {"password", Value("s3cret")}});
  ASSERT_TRUE(auth);
  EXPECT_EQ(core::json::write(Value(*auth)), R"({"authenticated":true,"success":true})");

  auto sync = r.run(**node, {{"operation", Value("sync_user")}, {"user_dn", Value("uid=a,dc=example,dc=com")}});
  ASSERT_TRUE(sync);
  const Value* user = sync->get("user");
  ASSERT_NE(user, nullptr);
  // A copy is taken because the groups are removed from it further down, so that the rest can be
  // compared as fixed JSON while the group order stays open.
  ValueMap u = *user->as_object();
  Value* groups = u.get("groups");
  ASSERT_NE(groups, nullptr);
  std::vector<std::string> names;
  for (const Value& g : *groups->as_array()) names.push_back(g.as_string()->str());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"admins", "staff"}));
  // The groups pointer refers into this map and dangles after the erase, so the names had to be
  // copied out first.
  u.erase("groups");
  EXPECT_EQ(core::json::write(Value(u)),
            R"({"attributes":{"cn":["John"],"mail":["a@x","a2@x"],"objectClass":["person"]},"dn":"uid=a,dc=example,dc=com"})");
  EXPECT_EQ(sync->size(), 2u);

  // Only the exact DN is taken, though the scope test ignores case.
  auto other_case = r.run(**node, {{"operation", Value("sync_user")}, {"user_dn", Value("UID=a,dc=example,dc=com")}});
  // A user that isn't found is not a node error: the run succeeds, and the miss is reported in the
  // outputs as success false with a null user.
  ASSERT_TRUE(other_case);
  EXPECT_EQ(core::json::write(Value(*other_case)), R"({"success":false,"user":null})");

  // No filter is passed, yet the node lists both users below the base; the xdc entry stays
  // outside.
  auto search = r.run(**node, {{"operation", Value("search_users")}, {"base_dn", Value("dc=example,dc=com")}});
  ASSERT_TRUE(search);
  EXPECT_EQ(search->get("users")->as_array()->size(), 2u);
  auto groups_out = r.run(**node, {{"operation", Value("get_groups")}, {"user_dn", Value("uid=b,dc=example,dc=com")}});
  ASSERT_TRUE(groups_out);
  EXPECT_EQ(core::json::write(Value(*groups_out)), R"({"groups":["staff"],"success":true})");
}

// Compares the registry's metadata with the parameters of the created node. Names and tags are
// compared as vectors, so their order counts as well as their content.
TEST(IdentityRegistration, NewTypesReplaceTheirPlaceholders) {
  core::NodeRegistry registry;
  register_auth_nodes(registry);
  struct Expect {
    const char* type;
    std::vector<std::string> inputs;
    std::vector<std::string> tags;
  };
  const Expect expects[] = {
      {"OAuth2Node",
       {"mode", "client_id", "auth_url", "redirect_uri", "scopes", "state", "code", "code_verifier", "token_url",
        "client_secret"},
       {"auth", "oauth2", "pkce", "security"}},
      {"SSONode", {"provider", "client_id", "redirect_uri"}, {"auth", "sso", "oauth2", "github", "google", "azure"}},
      {"AuthFlowNode", {"steps", "stop_on_fail"}, {"auth", "flow", "orchestration", "security"}},
      {"DirectoryIntegrationNode",
       {"operation", "dn", "password", "base_dn", "filter", "user_dn"},
       {"ldap", "directory", "auth", "active-directory"}},
  };
  for (const Expect& e : expects) {
    const auto* meta = registry.get_metadata(e.type);
    ASSERT_NE(meta, nullptr) << e.type;
    std::vector<std::string> names;
    for (const auto& p : meta->inputs) {
      names.push_back(p.name.str());
      // The registry record carries no parameter descriptions, while the node's own parameters,
      // checked below, must each have one.
      EXPECT_FALSE(p.description.has_value()) << e.type;
    }
    EXPECT_EQ(names, e.inputs) << e.type;
    EXPECT_EQ(meta->tags, e.tags) << e.type;
    EXPECT_EQ(meta->category, "auth");
    // Creation has to succeed with an empty configuration for each of these types.
    auto node = registry.create(e.type, {});
    ASSERT_TRUE(node) << e.type;
    for (const auto& p : (*node)->input_params()) EXPECT_TRUE(p.description.has_value()) << e.type;
  }
  // The node lists every SSONode parameter, the record only three of each.
  auto sso = registry.create("SSONode", {});
  ASSERT_TRUE(sso);
  EXPECT_EQ((*sso)->input_params().size(), 7u);
  EXPECT_EQ((*sso)->output_params().size(), 6u);
  EXPECT_EQ(registry.get_metadata("SSONode")->outputs.size(), 3u);
}

}  // namespace
