// A metric label: one name/value pair of a sample's label set.
#pragma once

#include <string>

namespace quorvel::common::metrics {

struct Label {
  std::string name;
  std::string value;

  friend bool operator==(const Label&, const Label&) = default;
};

}  // namespace quorvel::common::metrics
