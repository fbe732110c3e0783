// Sort and unique of ArrayOperationsNode.
//
// Both have a generic form over Values (SortOrder; duplicates by text form)
// and a typed form for arrays of numbers only, which runs on plain 64-bit
// data and gives exactly the result of the generic form:
// - sort: integers before floats (the variant rank), integers by value,
//   floats by value with -0.0 and 0.0 equivalent and kept in input order,
//   every NaN last in input order, each NaN keeping its bits;
// - unique: an integer's and a float's text forms never coincide, and two
//   floats share a text form exactly when they are both NaN or have the same
//   bits (0.0 and -0.0 print differently), so the typed form keys integers
//   by value and floats by bits with one key for every NaN.
// sort_values/unique_values take the typed form when every element is a
// number; the *_generic forms are kept for arrays of other kinds and for
// tests that hold the two against each other.
#pragma once

#include "core/value/value.hpp"

namespace quorvel::core::nodes {

Array sort_values(Array items);
Array sort_values_generic(Array items);

Array unique_values(Array items);
Array unique_values_generic(Array items);

}  // namespace quorvel::core::nodes
