// The id a caller passes for a model's key, brought to the key field's type
// before it is bound: a text id of an Integer key parsed, an integer id of a
// Text key written in decimal, an integer id of a Uuid key refused.
//
//   coerce_primary_key(users, Value("+42"))  -> Value(42)
//   coerce_primary_key(users, Value("4 2"))  -> QueryBuild "primary key 'id'
//       expects Integer but received string '4 2' which cannot be parsed as
//       i64 (model: 'User')"
//
// The key field is the first primary-key field, else the field named "id";
// a model with neither, and a Null id, give the id unchanged. Pure;
// thread-safe.
#pragma once

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/error.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::express {

Result<core::Value, ZantoriaError> coerce_primary_key(const ModelDefinition& model, const core::Value& id);

}  // namespace quorvel::zantoria::express
