"""What Python sees of the text, feature-selection, splitter and ONNX
classes, from one table: the class docstring's first line, exactly the
public members each has with their text signatures, final types without a
__dict__, and module quorvel.ml."""
import numpy as np
import pytest

import quorvel.ml as ml

# (class, first docstring line, {member: text signature, or None for an attribute})
CLASSES = [
    (ml.CountVectorizer, "CountVectorizer: converts text to a matrix of token counts.",
     {"fit": "($self, corpus)", "transform": "($self, corpus)", "fit_transform": "($self, corpus)",
      "get_vocabulary": "($self)", "get_feature_names_out": "($self)"}),
    (ml.TfidfVectorizer, "TfidfVectorizer: combines CountVectorizer + TfidfTransformer.",
     {"fit": "($self, corpus)", "transform": "($self, corpus)", "fit_transform": "($self, corpus)",
      "get_feature_names_out": "($self)"}),
    (ml.TfidfTransformer, "TfidfTransformer: applies TF-IDF weighting to a count matrix.",
     {"fit": "($self, x)", "transform": "($self, x)"}),
    (ml.HashingVectorizer, "HashingVectorizer: stateless text vectorizer using feature hashing.",
     {"transform": "($self, corpus)", "fit": "($self, _corpus)", "fit_transform": "($self, corpus)"}),
    (ml.SelectKBest, "Select K features with the highest scores.",
     {"fit": "($self, x, y)", "transform": "($self, x)", "scores_": None, "pvalues_": None}),
    (ml.RFE, "Recursive Feature Elimination.", {}),
    (ml.KFold, "K-Fold cross-validation splitter.", {"split": "($self, n_samples)"}),
    (ml.StratifiedKFold, "Stratified K-Fold: preserves class proportions.", {"split": "($self, y)"}),
    (ml.GroupKFold, "Group K-Fold: no group appears in both train and test.",
     {"split": "($self, n_samples, groups)"}),
    (ml.TimeSeriesSplit, "Time-series cross-validation with expanding training window.",
     {"split": "($self, n_samples)"}),
    (ml.OnnxBridge, "Cross-language ONNX export bridge.",
     {"export_to_onnx_metadata": "(model_name, n_features, opset_version, output_path, allowed_roots)",
      "export_from_artifact_dict": "(artifact, opset_version, output_path, allowed_roots)"}),
    (ml.OnnxMetadata, "Cross-SDK metadata returned by an ONNX export.",
     {"model_name": None, "model_version": None, "producer": None, "opset_version": None,
      "to_dict": "($self)"}),
]
ROWS = pytest.mark.parametrize("cls, doc, members", CLASSES, ids=lambda v: getattr(v, "__name__", None))


@ROWS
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


def test_instances_have_no_dict_and_fit_returns_none():
    made = [ml.CountVectorizer(), ml.TfidfVectorizer(), ml.TfidfTransformer(), ml.HashingVectorizer(),
            ml.SelectKBest(k=1), ml.RFE(1), ml.KFold(), ml.StratifiedKFold(), ml.GroupKFold(),
            ml.TimeSeriesSplit(), ml.OnnxBridge()]
    for obj in made:
        with pytest.raises(AttributeError):
            obj.anything = 1
    assert ml.CountVectorizer().fit(corpus=["aa"]) is None
    assert ml.TfidfVectorizer().fit(corpus=["aa"]) is None
    assert ml.TfidfTransformer().fit(x=np.ones((1, 1))) is None
    assert ml.HashingVectorizer().fit(_corpus=["aa"]) is None
    assert ml.SelectKBest(k=1).fit(x=np.eye(3), y=np.array([0.0, 1.0, 1.0])) is None
    with pytest.raises(TypeError):
        ml.HashingVectorizer().fit(corpus=["aa"])
