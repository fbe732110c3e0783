// The ensemble kit: what the random forests, extremely randomised trees,
// bagging and the other tree ensembles share.
//
//   labels.hpp         truncated_label, ClassList (truncated labels in
//                      bit-pattern order, matched by exact bits),
//                      later_wins_argmax, accuracy, rounded_count,
//                      sqrt_columns, member_seeds, draw_row
//   member_runner.hpp  run_members: member tasks on the shared pool, results
//                      in member order
#pragma once

#include "ml/ensemble/kit/labels.hpp"
#include "ml/ensemble/kit/member_runner.hpp"
