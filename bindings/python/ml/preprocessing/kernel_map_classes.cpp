/*
 * Publishes two engine kernel maps as Python types. For each, a signature, a constructor and a
 * method table are built here, and spec() passes them with the doc string to unsupervised_spec.
 * The engine record that holds the settings also supplies the transform the tables call, so no
 * numeric work is done here. Constructor arguments are tied to record fields purely by position.
 */
#include "ml/preprocessing/kernel_map_classes.hpp"

#include <string>

namespace quorvel::python::ml {

namespace {

namespace dc = quorvel::ml::decomposition;

// fit, transform, fit_transform, get_params, none documented.
template <class Def>
PyMethodDef* kernel_map_methods() {
  using Params = typename Def::Params;
  // A PyMethodDef table has to outlive the type that points at it, so it is allocated and not
  // freed here. Five slots are the four entries plus the terminator.
  return new PyMethodDef[5]{
      fit_entry<Def>(),
      apply_entry<Def, kTransformName, &Params::transform>(),
      fit_derive_entry<Def, kFitTransformName, &Params::transform>(),
      get_params_entry<Def>(),
      frame::end_of_methods(),
  };
}

constexpr frame::Param kRbfParams[] = {
    {"gamma", false, "1.0"}, {"n_components", false, "100"}, {"random_state", false}};
constexpr frame::Signature kRbfSig{"RBFSampler.__new__()", kRbfParams, 3};
// The member pointers follow kRbfParams: position 0 is gamma, 1 is n_components, 2 is
// random_state. Reordering one list alone would send values to the wrong field.
constexpr auto rbf_new = &construct<RBFSamplerClass, kRbfSig, &dc::RBFSampler::gamma, &dc::RBFSampler::n_components,
                                    &dc::RBFSampler::random_state>;

constexpr frame::Param kNystroemParams[] = {{"n_components", false, "100"}, {"random_state", false}};
constexpr frame::Signature kNystroemSig{"Nystroem.__new__()", kNystroemParams, 2};
constexpr auto nystroem_new =
    &construct<NystroemClass, kNystroemSig, &dc::Nystroem::n_components, &dc::Nystroem::random_state>;

// The trailing separator lets more text follow: 100 gives "n_components=100, ".
std::string components_field(std::int64_t n) { return "n_components=" + std::to_string(n) + ", "; }

}  // namespace

frame::ClassSpec RBFSamplerClass::spec() {
  // The last argument is null because there are no attributes to list.
  return unsupervised_spec<RBFSamplerClass, rbf_new>(kRbfSig,
                                                     "Random Fourier features for approximating the RBF kernel.\n\n"
                                                     "Args:\n"
                                                     "    gamma: Kernel bandwidth (default 1.0).\n"
                                                     "    n_components: Number of random features (default 100).\n"
                                                     "    random_state: Random seed.",
                                                     kernel_map_methods<RBFSamplerClass>(), nullptr);
}
std::string RBFSamplerClass::repr_fields(const Params& p) { return components_field(p.n_components); }

frame::ClassSpec NystroemClass::spec() {
  return unsupervised_spec<NystroemClass, nystroem_new>(kNystroemSig,
                                                        "Nystroem kernel approximation.\n\n"
                                                        "Args:\n"
                                                        "    n_components: Number of components (default 100).\n"
                                                        "    random_state: Random seed.",
                                                        kernel_map_methods<NystroemClass>(), nullptr);
}
std::string NystroemClass::repr_fields(const Params& p) { return components_field(p.n_components); }

}  // namespace quorvel::python::ml
