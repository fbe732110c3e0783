// The text family's four transformer registrations, pushed by
// register_text_transformers (a row of ml::register_all's table) in the
// order CountVectorizer, HashingVectorizer, TfidfTransformer,
// TfidfVectorizer. Each constructor gives the defaults for an empty map and
// the defaults through with_params otherwise; only TfidfTransformer's can
// fail (the "norm" error). Their default-parameter functions give an empty
// map.
#pragma once

#include "ml/core/registration.hpp"

namespace quorvel::ml::text {

extern const TransformerRegistration kCountVectorizerRegistration;
extern const TransformerRegistration kHashingVectorizerRegistration;
extern const TransformerRegistration kTfidfTransformerRegistration;
extern const TransformerRegistration kTfidfVectorizerRegistration;

void register_text_transformers();

}  // namespace quorvel::ml::text
