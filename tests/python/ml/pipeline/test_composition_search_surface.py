"""What Python sees of the composition and search classes, from one table:
the class docstring's first line, exactly the public members each has with
their text signatures (no get_params, no set_params), final types without a
__dict__, module quorvel.ml, and fit returning None."""
import numpy as np
import pytest

import quorvel.ml as ml

CLASSES = [
    (ml.Pipeline, "ML Pipeline: chain transformers with a final estimator.",
     {"fit": "($self, x, y=None)", "predict": "($self, x)", "transform": "($self, x)", "steps": None}),
    (ml.ColumnTransformer, "Apply different transformers to different column subsets.",
     {"fit_transform": "($self, x)", "transform": "($self, x)"}),
    (ml.FeatureUnion, "Concatenate outputs of multiple transformers.",
     {"fit_transform": "($self, x)", "transform": "($self, x)"}),
    (ml.GridSearchCV, "Exhaustive grid search with cross-validation.",
     {"fit": "($self, x, y)", "predict": "($self, x)", "best_params_": None, "best_score_": None,
      "cv_results_": None}),
    (ml.RandomizedSearchCV, "Randomized hyperparameter search with cross-validation.",
     {"fit": "($self, x, y)", "predict": "($self, x)", "best_params_": None, "best_score_": None}),
]


@pytest.mark.parametrize("cls, doc, members", CLASSES, ids=lambda v: getattr(v, "__name__", None))
def test_declaration(cls, doc, members):
    assert cls.__module__ == "quorvel.ml"
    assert cls.__doc__.split("\n")[0] == doc
    public = [name for name in vars(cls) if not name.startswith("__")]
    assert sorted(public) == sorted(members)
    for name, signature in members.items():
        member = getattr(cls, name)
        if signature is None:
            assert type(member).__name__ == "getset_descriptor"
        else:
            assert member.__text_signature__ == signature, name
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_method_docs():
    assert ml.Pipeline.fit.__doc__.startswith("Fit the pipeline.\n\nArgs:\n    X: Training features")
    assert ml.Pipeline.steps.__doc__ == "Return step names."
    assert ml.GridSearchCV.fit.__doc__ == "Run the grid search."
    assert ml.GridSearchCV.cv_results_.__doc__ == "Cross-validation results as a list of dicts."
    assert ml.RandomizedSearchCV.best_score_.__doc__ is None


def test_instances_have_no_dict_and_fit_returns_none():
    x = np.arange(20.0).reshape(10, 2)
    y = x[:, 0] * 2.0
    made = [ml.Pipeline([]), ml.ColumnTransformer([]), ml.FeatureUnion([]),
            ml.GridSearchCV(ml.Ridge(), {}, cv=2), ml.RandomizedSearchCV(ml.Ridge(), {}, n_iter=1, cv=2)]
    for obj in made:
        with pytest.raises(AttributeError):
            obj.anything = 1
    assert made[0].fit(x) is None
    assert made[3].fit(x, y) is None and made[4].fit(x, y) is None
