/*
 * Adds the serving classes, then the diagnostics, payload functions and backend probe, to a Python
 * module through one chain of calls that each report success as a bool.
 */
#include "align_serving/register.hpp"

#include "align_serving/alignment_diagnostics.hpp"
#include "align_serving/serving_classes.hpp"

namespace quorvel::python {

bool register_align_serving(PyObject* module) {
  using namespace align_serving;
  // The && chain fixes the order and stops at the first failure, leaving that step's Python error
  // in place. Names added before it are not removed from the module again.
  return frame::add_class<InferenceEngineClass>(module) && frame::add_class<SamplingParamsClass>(module) &&
         frame::add_class<InferenceResponseClass>(module) && frame::add_class<ModelInfoClass>(module) &&
         frame::add_class<AdapterMetadataClass>(module) && frame::add_class<InferenceRequestClass>(module) &&
         frame::add_class<EngineConfigClass>(module) && frame::add_class<ModelParamsClass>(module) &&
         frame::add_class<AdapterIdClass>(module) && frame::add_class<AdapterInfoClass>(module) &&
         frame::add_class<InferenceTimingClass>(module) && frame::add_class<InferenceFinishReasonClass>(module) &&
         frame::add_class<StreamTokenClass>(module) && frame::add_class<TrainingMethodClass>(module) &&
         frame::add_class<DefaultAdapterManagerClass>(module) && frame::add_class<InFlightCounterClass>(module) &&
         add_alignment_diagnostics(module) && add_payload_functions(module) && add_backend_probe(module);
}

}  // namespace quorvel::python
