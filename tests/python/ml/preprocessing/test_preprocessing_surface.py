"""What Python sees of the eighteen preprocessing and kernel-map classes,
from one table: the class signature and docstring, exactly the methods each
has (text signatures and docs), fit returning None, the argument `x` or
`y` taken by position or keyword and refused when it is not a float64
ndarray of the right dimensions, final types without a __dict__."""
import inspect

import numpy as np
import pytest

import quorvel.ml as ml

X = np.arange(1.0, 13.0).reshape(4, 3)
Y = np.array([1.0, 2.0, 1.0, 3.0])

FIT_TRANSFORM_PARAMS = ("fit", "transform", "fit_transform", "get_params")
FIT_TRANSFORM_BOTH = ("fit", "transform", "fit_transform")
FIT_TRANSFORM = ("fit", "transform")

# (class, class signature, first docstring line, methods in table order, argument)
CLASSES = [
    (ml.RBFSampler, "(gamma=1.0, n_components=100, random_state=None)",
     "Random Fourier features for approximating the RBF kernel.", FIT_TRANSFORM_PARAMS, "x"),
    (ml.Nystroem, "(n_components=100, random_state=None)", "Nystroem kernel approximation.",
     FIT_TRANSFORM_PARAMS, "x"),
    (ml.StandardScaler, "(with_mean=True, with_std=True)", "StandardScaler: zero mean, unit variance.",
     FIT_TRANSFORM_PARAMS, "x"),
    (ml.MinMaxScaler, "(feature_range_min=0.0, feature_range_max=1.0)",
     "MinMaxScaler: scales features to a given range.", FIT_TRANSFORM_PARAMS, "x"),
    (ml.RobustScaler, "(with_centering=True, with_scaling=True, quantile_range_low=25.0, quantile_range_high=75.0)",
     "RobustScaler: scales using median and interquartile range (IQR).", FIT_TRANSFORM_PARAMS, "x"),
    (ml.MaxAbsScaler, "()", "MaxAbsScaler: scales each feature by its maximum absolute value.",
     FIT_TRANSFORM_BOTH, "x"),
    (ml.Normalizer, '(norm="l2")', "Normalizer: normalizes samples individually to unit norm.",
     FIT_TRANSFORM_BOTH, "x"),
    (ml.OneHotEncoder, "()", "OneHotEncoder: encodes categorical features as one-hot arrays.", FIT_TRANSFORM, "x"),
    (ml.LabelEncoder, "()", "LabelEncoder: encodes target labels as integers.",
     ("fit", "transform", "inverse_transform"), "y"),
    (ml.OrdinalEncoder, "()", "OrdinalEncoder: encodes categorical features as ordinal integers.",
     FIT_TRANSFORM, "x"),
    (ml.LabelBinarizer, "()", "LabelBinarizer: binarizes labels in a one-vs-all fashion.", FIT_TRANSFORM, "y"),
    (ml.SimpleImputer, '(strategy="mean", fill_value=0.0)', "SimpleImputer: replaces missing values using a strategy.",
     FIT_TRANSFORM, "x"),
    (ml.KNNImputer, "(n_neighbors=5)", "KNNImputer: imputes missing values using K nearest neighbors.",
     FIT_TRANSFORM, "x"),
    (ml.IterativeImputer, "(max_iter=10, tol=1e-3)",
     "IterativeImputer: multivariate imputation using the MICE algorithm.", FIT_TRANSFORM, "x"),
    (ml.Binarizer, "(threshold=0.0)", "Binarizer: thresholds features to 0/1.", FIT_TRANSFORM, "x"),
    (ml.PolynomialFeatures, "(degree=2, interaction_only=False, include_bias=True)",
     "PolynomialFeatures: generates polynomial and interaction features.", FIT_TRANSFORM, "x"),
    (ml.PowerTransformer, '(method="yeo-johnson", standardize=True)',
     "PowerTransformer: makes data more Gaussian-like.", FIT_TRANSFORM, "x"),
    (ml.QuantileTransformer, '(n_quantiles=1000, output_distribution="uniform")',
     "QuantileTransformer: transforms features to follow a uniform or normal distribution.", FIT_TRANSFORM, "x"),
]
ROWS = pytest.mark.parametrize("cls, signature, doc, methods, arg", CLASSES, ids=lambda v: getattr(v, "__name__", None))
ALL_METHODS = {"fit", "transform", "fit_transform", "inverse_transform", "get_params", "fit_predict", "predict",
               "set_params", "partial_fit", "score"}
STANDARD_DOCS = {"fit": "Fit the scaler on training data.", "transform": "Transform data using the fitted scaler.",
                 "fit_transform": "Fit and transform in one step."}
LABEL_DOCS = {"fit": "Fit on 1D label array.", "transform": "Transform labels to integers.",
              "inverse_transform": "Inverse transform integers back to labels."}


def data_for(arg):
    return Y if arg == "y" else X


def made(cls):
    """An instance whose answers repeat: seeded maps, neighbours the data has."""
    if cls in (ml.RBFSampler, ml.Nystroem):
        return cls(random_state=0)
    return cls(2) if cls is ml.KNNImputer else cls()


@ROWS
def test_declaration(cls, signature, doc, methods, arg):
    assert cls.__text_signature__ == signature
    assert cls.__doc__.split("\n")[0] == doc
    assert cls.__module__ == "quorvel.ml"
    assert str(inspect.signature(cls)) == signature.replace("1e-3", "0.001").replace('"', "'")
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    obj = cls()
    with pytest.raises(AttributeError):
        obj.anything = 1


@ROWS
def test_exactly_the_listed_methods(cls, signature, doc, methods, arg):
    present = [m for m in ALL_METHODS if hasattr(cls, m)]
    assert sorted(present) == sorted(methods)
    declared = [name for name in cls.__dict__ if callable(getattr(cls, name)) and not name.startswith("__")]
    assert declared == list(methods)  # table order
    docs = STANDARD_DOCS if cls is ml.StandardScaler else LABEL_DOCS if cls is ml.LabelEncoder else {}
    for m in methods:
        fn = getattr(cls, m)
        want = "($self)" if m == "get_params" else f"($self, {arg})"
        assert fn.__text_signature__ == want
        assert (fn.__doc__ or "") == docs.get(m, "")


@ROWS
def test_the_argument_by_position_or_keyword(cls, signature, doc, methods, arg):
    data = data_for(arg)
    obj = made(cls)
    assert obj.fit(data) is None
    assert obj.fit(**{arg: data}) is None
    name = cls.__name__
    for m in methods:
        if m == "get_params":
            assert type(obj.get_params()) is dict
            continue
        bound = getattr(obj, m)
        probe = np.array([0.0, 1.0]) if m == "inverse_transform" else data
        first = bound(probe)
        if m == "fit":
            assert first is None
        else:
            np.testing.assert_array_equal(bound(**{arg: probe}), first)
            assert isinstance(first, np.ndarray) and first.dtype == np.float64
        for args, kwargs, text in [
            ((), {}, f"{name}.{m}() missing 1 required positional argument: '{arg}'"),
            ((probe, probe), {}, f"{name}.{m}() takes 1 positional arguments but 2 were given"),
            ((), {arg.upper(): probe}, f"{name}.{m}() got an unexpected keyword argument '{arg.upper()}'"),
        ]:
            with pytest.raises(TypeError) as info:
                bound(*args, **kwargs)
            assert str(info.value) == text


@ROWS
def test_a_wrong_argument_is_refused_before_the_fitted_state_is_read(cls, signature, doc, methods, arg):
    data = data_for(arg)
    wrong_dims = data[:, None] if arg == "y" else data[:, 0].copy()
    for obj in (cls(), cls()):
        for m in methods:
            if m == "get_params":
                continue
            for bad in (data.tolist(), None, data.astype(np.float32), data.astype(np.int64), wrong_dims):
                with pytest.raises(TypeError) as info:
                    getattr(obj, m)(bad)
                assert info.value.__notes__ == [f"while processing '{arg}'"]
        if cls is ml.KNNImputer:
            obj = cls(1)
        obj.fit(data)


@ROWS
def test_transform_before_fit_names_the_class(cls, signature, doc, methods, arg):
    obj = cls()
    for m in methods:
        if m in ("transform", "inverse_transform"):
            with pytest.raises(RuntimeError) as info:
                getattr(obj, m)(data_for(arg))
            assert str(info.value) == f"{cls.__name__} is not fitted yet -- call fit() first"
    assert repr(obj).endswith("unfitted)")


@ROWS
def test_results_are_new_arrays_not_views_of_the_input(cls, signature, doc, methods, arg):
    data = data_for(arg).copy()
    obj = made(cls)
    obj.fit(data)
    out = obj.transform(data)
    again = out.copy()
    keep = data.copy()
    assert out.flags.c_contiguous and out.flags.writeable and not np.shares_memory(out, data)
    out[...] = -7.0
    np.testing.assert_array_equal(data, keep)
    np.testing.assert_array_equal(obj.transform(data), again)  # the record is not the output's memory
