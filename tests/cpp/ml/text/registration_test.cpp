/*
 * Checks how the text transformers reach the registry and how their registrations build them.
 * Registering puts the four entries into a shared list that is read newest first. Each
 * registration's constructor turns a parameter map into a transformer or an error, and the tests
 * cast the result back to its concrete type to see which settings arrived.
 */
#include "ml/text/registration.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ml/registry/register_all.hpp"
#include "ml/text/count.hpp"
#include "ml/text/hashing.hpp"
#include "ml/text/tfidf.hpp"
#include "text_test_support.hpp"

namespace quorvel::ml::text {
namespace {

using testing::error_text;

TEST(TextRegistrations, RegisterAllPushesTheFourInOrder) {
  register_all();
  register_all();  // a second call adds nothing
  std::vector<std::string_view> text_names;
  for (const std::string_view name : transformer_list().names()) {
    // The list can hold other transformers as well, so only the four text names are kept before
    // the order is compared.
    if (name == "CountVectorizer" || name == "HashingVectorizer" || name == "TfidfTransformer" ||
        name == "TfidfVectorizer") {
      text_names.push_back(name);
    }
  }
  // Newest first: the reverse of the push order.
  EXPECT_EQ(text_names, (std::vector<std::string_view>{"TfidfVectorizer", "TfidfTransformer", "HashingVectorizer",
                                                       "CountVectorizer"}));
  // The addresses are compared: find must return the registration constant itself, not a copy.
  EXPECT_EQ(transformer_list().find("CountVectorizer"), &kCountVectorizerRegistration);
}

TEST(TextRegistrations, ConstructorsApplyTheMap) {
  for (const auto* r : {&kCountVectorizerRegistration, &kHashingVectorizerRegistration,
                        &kTfidfTransformerRegistration, &kTfidfVectorizerRegistration}) {
    EXPECT_TRUE(r->default_params().empty()) << r->name;
    auto made = r->constructor({});
    ASSERT_TRUE(made.ok()) << r->name << ": " << error_text(made);
    ASSERT_NE(made->get(), nullptr);
  }
  auto count = kCountVectorizerRegistration.constructor({{"binary", ParamValue::boolean(true)}});
  ASSERT_TRUE(count.ok());
  // The first star unwraps the result and the second the pointer in it. Casting to a reference
  // throws std::bad_cast on a wrong type, which fails the test.
  EXPECT_TRUE(dynamic_cast<const CountVectorizer&>(**count).params().binary);

  auto hashing = kHashingVectorizerRegistration.constructor({{"n_features", ParamValue::integer(-3)}});
  ASSERT_TRUE(hashing.ok());  // kept as given; prepare refuses it
  EXPECT_EQ(error_text(dynamic_cast<const HashingVectorizer&>(**hashing).prepare()),
            "invalid parameter `n_features`: must be >= 1, got -3");

  auto vectorizer = kTfidfVectorizerRegistration.constructor({{"sublinear_tf", ParamValue::boolean(true)}});
  ASSERT_TRUE(vectorizer.ok());
  EXPECT_TRUE(dynamic_cast<const TfidfVectorizer&>(**vectorizer).params().sublinear_tf);

  // Unlike n_features above, the norm text is checked during construction. The match is
  // case-sensitive: 'l1' is accepted and 'L2' refused.
  auto l1 = kTfidfTransformerRegistration.constructor({{"norm", ParamValue::text("l1")}});
  ASSERT_TRUE(l1.ok());
  EXPECT_EQ(dynamic_cast<const TfidfTransformer&>(**l1).params().norm, Norm::L1);
  EXPECT_EQ(error_text(kTfidfTransformerRegistration.constructor({{"norm", ParamValue::text("L2")}})),
            "invalid parameter `norm`: expected 'l1', 'l2', or 'none', got 'L2'");
}

}  // namespace
}  // namespace quorvel::ml::text
