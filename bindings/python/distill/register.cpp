#include "distill/register.hpp"

#include "distill/governed_distiller_class.hpp"
#include "distill/ranking_eval_class.hpp"

namespace quorvel::python {

bool register_distill(PyObject* module) {
  return distill_area::add_governed_distiller_class(module) && distill_area::add_ranking_eval_class(module);
}

}  // namespace quorvel::python
