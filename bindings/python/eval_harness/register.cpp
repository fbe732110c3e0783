/*
 * Chains the area's registration steps with &&, so a failed step skips the later ones and returns
 * false.
 */
#include "eval_harness/register.hpp"

#include "eval_harness/eval_classes.hpp"

namespace quorvel::python {

bool register_eval_harness(PyObject* module) {
  return eval_harness::add_eval_runner_class(module) && eval_harness::add_probe_harness_class(module) &&
         eval_harness::add_probe_seeder_class(module) &&
         eval_harness::add_rag_metric_names(module);
}

}  // namespace quorvel::python
