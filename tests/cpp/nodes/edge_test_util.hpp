// What the edge node tests share: reading a type's declared ports and tags
// as one line of names each.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/node/param.hpp"

namespace quorvel::nodes::testing {

// The names of `params` joined by spaces, each row checked on the way: a
// description exactly when `described` (the instance's rows, not the
// registration record's), no default, and only "operation" required.
inline std::string port_names(const std::vector<core::ParamDef>& params, bool described) {
  std::string out;
  for (const auto& p : params) {
    EXPECT_EQ(p.description.has_value(), described) << p.name.view();
    EXPECT_FALSE(p.default_value.has_value()) << p.name.view();
    EXPECT_EQ(p.required, p.name.view() == "operation") << p.name.view();
    out += (out.empty() ? "" : " ") + p.name.str();
  }
  return out;
}

// The tags joined by spaces.
inline std::string joined_tags(const std::vector<std::string>& tags) {
  std::string out;
  for (const auto& t : tags) out += (out.empty() ? "" : " ") + t;
  return out;
}

}  // namespace quorvel::nodes::testing
