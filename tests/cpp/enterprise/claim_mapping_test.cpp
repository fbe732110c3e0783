/*
 * Checks how claims from an identity provider become a user. Dotted paths are looked up in a claim
 * set and turned into text, and the mapping then applies such paths to each user field. A required
 * field that cannot be resolved fails the whole mapping with its path in the message, while
 * optional fields, roles and custom attributes are left out quietly. The claim sets are written as
 * JSON and read by the `claims` helper.
 */
#include "enterprise/sso/claim_mapping.hpp"

#include <gtest/gtest.h>

#include "core/value/json.hpp"

namespace quorvel::enterprise::sso {
namespace {

// Records a bad literal with ADD_FAILURE because the ASSERT macros cannot be used in a function
// that returns a value.
ClaimSet claims(std::string_view json) {
  auto map = core::json::read_map(json);
  if (!map) ADD_FAILURE() << map.error().to_string();
  return std::move(map).value();
}

TEST(ClaimMapping, PathsReachIntoObjectsAndNameWhatIsMissing) {
  const ClaimSet set = claims(R"({"sub":"u-1","org":{"dept":"eng","n":7,"deep":{"x":true}},"s":"text","a":{"b":3},
                                  "":{"":"empty"},"num":42,"flag":true,"nil":null,"big":1e300,"list":[1]})");
  struct Case {
    const char* path;
    std::string want;  // the text, or the error after "!"
  };
  // A missing first name is reported alone, a missing inner one together with the whole path.
  // Empty names are real names: "." splits into two of them and finds "empty", while "org." looks
  // for an empty name inside org and fails. Null counts as present but has no text, and names are
  // case-sensitive, so "Sub" is not found.
  const Case cases[] = {
      {"org.dept", "eng"},
      {"org.n", "7"},
      {"org.deep.x", "true"},
      {"num", "42"},
      {"flag", "true"},
      {"big", "1e300"},
      {".", "empty"},
      {"missing", "!claim not found: missing"},
      {"missing.x", "!claim not found: missing"},
      {"s.dept", "!expected object at 's' but got string"},
      {"a.b.c", "!expected object at 'a' but got number"},
      {"nil.x", "!expected object at 'nil' but got null"},
      {"flag.x", "!expected object at 'flag' but got bool"},
      {"list.x", "!expected object at 'list' but got array"},
      {"org.none", "!nested claim not found: none in path org.none"},
      {"org.", "!nested claim not found:  in path org."},
      {"nil", "!claim value is null"},
      {"list", "!expected string, got array"},
      {"org", "!expected string, got object"},
      {"Sub", "!claim not found: Sub"},
  };
  for (const Case& c : cases) {
    auto got = claim_as_string(set, c.path);
    if (c.want.starts_with("!")) {
      // The marker "!" is dropped before comparing, so the error has to match in full and not just
      // by prefix.
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error(), c.want.substr(1)) << c.path;
    } else {
      ASSERT_TRUE(got) << c.path << ": " << got.error();
      EXPECT_EQ(*got, c.want) << c.path;
    }
  }
}

TEST(ClaimMapping, RequiredClaimsFailTheMappingWithTheirPath) {
  AttributeMapping mapping;  // user_id "sub", email "email"
  auto missing = map_claims_to_user("idp", mapping, claims(R"({"email":"a@b"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "SSO attribute mapping error: required claim 'sub' (user_id): claim not found: sub");
  EXPECT_EQ(map_claims_to_user("idp", mapping, claims(R"({"sub":null,"email":"a@b"})")).error().message(),
            "required claim 'sub' (user_id): claim value is null");
  // A list is refused even for a field that could take its first entry; no element is picked.
  EXPECT_EQ(map_claims_to_user("idp", mapping, claims(R"({"sub":"x","email":["a","b"]})")).error().message(),
            "required claim 'email' (email): expected string, got array");

  // Scalars are accepted for required fields and written as text, so 42 becomes "42" and true
  // becomes "true".
  auto numeric = map_claims_to_user("idp", mapping, claims(R"({"sub":42,"email":true})"));
  ASSERT_TRUE(numeric);
  EXPECT_EQ(numeric->user_id, "42");
  EXPECT_EQ(numeric->email, "true");
  EXPECT_EQ(numeric->provider, "idp");
  EXPECT_TRUE(numeric->roles.empty());
  EXPECT_EQ(numeric->name, std::nullopt);
}

TEST(ClaimMapping, OptionalFieldsDegradeWithoutError) {
  AttributeMapping mapping;
  mapping.name = "profile.name";
  mapping.roles = "roles";
  // Of the five entries only "dept" and "n" give an attribute. "gone" has no claim, "nil" is null
  // and "arr" is an array, and each is dropped without failing the others.
  mapping.custom = {{"dept", "org.dept"}, {"gone", "nothing"}, {"nil", "nil"}, {"arr", "groups"}, {"n", "level"}};
  const std::string base = R"("sub":"u","email":"e@x","org":{"dept":"eng"},"nil":null,"groups":["g"],"level":3)";

  struct Case {
    std::string roles_json;
    std::vector<std::string> want;
  };
  // A string is split at commas, each piece trimmed and empty ones dropped; the trimming covers
  // Unicode space too, as the piece holding only U+3000 vanishes. In an array only the strings are
  // kept, and an object or a number gives no roles.
  const Case cases[] = {
      {R"(" admin , ,ops,\u3000, ")", {"admin", "ops"}},
      {R"(["admin",7,"ops",null,["x"]])", {"admin", "ops"}},
      {R"({"admin":true})", {}},
      {"12", {}},
      {R"("")", {}},
  };
  for (const Case& c : cases) {
    auto user = map_claims_to_user("idp", mapping, claims("{" + base + R"(,"roles":)" + c.roles_json + "}"));
    ASSERT_TRUE(user) << c.roles_json;
    EXPECT_EQ(user->roles, c.want) << c.roles_json;
    EXPECT_EQ(user->name, std::nullopt);  // profile is missing
    const std::map<std::string, std::string> attrs = {{"dept", "eng"}, {"n", "3"}};
    EXPECT_EQ(user->attributes, attrs);
  }
  auto no_roles = map_claims_to_user("idp", mapping, claims(R"({"sub":"u","email":"e","profile":{"name":"Ann"}})"));
  ASSERT_TRUE(no_roles);
  EXPECT_TRUE(no_roles->roles.empty());
  EXPECT_EQ(no_roles->name, "Ann");
}

// SAML attributes: one value is a string, several an array; a name with
// full stops is split like any path.
TEST(ClaimMapping, SamlStyleAttributes) {
  const ClaimSet set = claims(R"({"nameId":"n-1","mail":"m@x","groups":["a","b"],"urn:oid:0.9.2342":"v"})");
  AttributeMapping mapping;
  // Points a single-valued field at a multi-valued attribute to show that several values do not
  // collapse into one.
  mapping.user_id = "groups";
  mapping.email = "mail";
  EXPECT_EQ(map_claims_to_user("s", mapping, set).error().message(),
            "required claim 'groups' (user_id): expected string, got array");
  mapping.user_id = "nameId";
  mapping.roles = "groups";
  // The path splits into "urn:oid:0", "9" and "2342", so the claim stored under the full name is
  // not reached and the attribute is left out; the direct lookup at the end shows the error behind
  // it.
  mapping.custom = {{"oid", "urn:oid:0.9.2342"}};
  auto user = map_claims_to_user("s", mapping, set);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->roles, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(user->attributes.empty());
  EXPECT_EQ(lookup_claim(set, "urn:oid:0.9.2342").error(), "claim not found: urn:oid:0");
}

}  // namespace
}  // namespace quorvel::enterprise::sso
