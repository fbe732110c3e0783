// Column readers of the provenance store's rows (maps from column name to
// Value, as the express listing gives them). A refusal is QueryBuild naming
// the model and the column; the refused value shows only as its kind
// (refused_value_text), never its content, since event rows carry agent and
// session identities.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/error/error.hpp"

namespace quorvel::zantoria::provenance {

// "Null" for a null, otherwise the kind alone: "<bool>", "<integer>",
// "<float>", "<string>", "<bytes>", "<array>", "<object>".
std::string_view refused_value_text(const core::Value& value) noexcept;
// "None" for a missing column, else "Some(" + refused_value_text + ")".
std::string refused_column_text(const core::Value* value);

// A present text column; QueryBuild "<model>: column `<column>` expected a
// non-null string, got <refused_column_text>".
Result<std::string, ZantoriaError> non_null_string_column(const core::ValueMap& row, std::string_view column,
                                                          std::string_view model);
// A text, or none for a missing or null column; QueryBuild "<model>: column
// `<column>` expected a string or null, got <refused_value_text>".
Result<std::optional<std::string>, ZantoriaError> nullable_string_column(const core::ValueMap& row,
                                                                         std::string_view column,
                                                                         std::string_view model);

}  // namespace quorvel::zantoria::provenance
