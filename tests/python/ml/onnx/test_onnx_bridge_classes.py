"""OnnxBridge and OnnxMetadata from Python: what an export writes and
returns, every refusal as ValueError "onnx export: ..." with nothing made
on disk, the artifact dict's keys and conversions, the target behind a
symbolic link replaced rather than written through, and the metadata
record's getters, dict and text form."""
import json
import os

import pytest

import quorvel.ml as ml

PREFIX = "onnx export: invalid input: onnx export: "
TRAVERSAL = PREFIX + "output_path resolves outside the allowlist (path traversal blocked)"
ARTIFACT = {"algorithm_name": "LinearRegression", "n_samples": 10, "n_features": 3}


@pytest.fixture
def root(tmp_path):
    models = tmp_path / "models"
    models.mkdir()
    return models


def export(name, n_features, opset, path, roots):
    return ml.OnnxBridge.export_to_onnx_metadata(name, n_features, opset, str(path), [str(r) for r in roots])


def test_metadata_export_writes_the_signature_only_model(root):
    meta = export("m", 4, 17, root / "m.onnx", [root])
    assert type(meta) is ml.OnnxMetadata
    assert meta.to_dict() == {"model_name": "m", "model_version": 1, "producer": "quorvel-ml", "opset_version": 17}
    assert list(meta.to_dict()) == ["model_name", "model_version", "producer", "opset_version"]
    assert (meta.model_name, meta.model_version, meta.producer, meta.opset_version) == ("m", 1, "quorvel-ml", 17)
    text = (root / "m.onnx").read_text()
    assert '"X"' in text and '"DOUBLE"' in text and '"output"' in text
    doc = json.loads(text)
    assert list(find_shapes(doc)) == [[-1, 4], [-1, 1]]
    assert repr(meta) == 'OnnxMetadata(model_name="m", model_version=1, producer="quorvel-ml", opset_version=17)'


def test_input_width_and_missing_directories(root):
    export("w", 0, 1, root / "a" / "b" / "w.qmlx", [root])
    doc = json.loads((root / "a" / "b" / "w.qmlx").read_text())
    assert [-1, 0] in list(find_shapes(doc))
    meta = export("upper", 2, 5, root / "m.ONNX", [root])
    assert meta.opset_version == 5 and (root / "m.ONNX").exists()


def find_shapes(node):
    if isinstance(node, dict):
        for k, v in node.items():
            if k == "shape":
                yield v
            else:
                yield from find_shapes(v)
    elif isinstance(node, list):
        for v in node:
            yield from find_shapes(v)


def refusal(call):
    with pytest.raises(ValueError) as info:
        call()
    return str(info.value)


def test_refusals_touch_nothing(root, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (root / "link").symlink_to(outside, target_is_directory=True)
    cases = [
        (lambda: export("m", 1, 0, root / "m.onnx", [root]), PREFIX + "opset_version must be > 0, got 0"),
        (lambda: export("m", 1, -3, root / "m.onnx", [root]), PREFIX + "opset_version must be > 0, got -3"),
        (lambda: export("m", 1, 1, root / "m.onnx", []),
         PREFIX + "allowed_roots must contain at least one path (fail-closed; passing an empty allowlist would "
                  "permit export anywhere on disk)"),
        (lambda: export("m", 1, 1, root / ("x" * 256) / "m.onnx", [root]),
         PREFIX + "path component exceeds 255 bytes"),
        (lambda: export("m", 1, 1, root / "m.json", [root]), PREFIX + "output_path must end in .qmlx or .onnx"),
        (lambda: export("m", 1, 1, root / "new" / ".." / ".." / "escape" / "m.onnx", [root]), TRAVERSAL),
        (lambda: export("m", 1, 1, root / "link" / "deeper" / "m.onnx", [root]), TRAVERSAL),
        (lambda: export("m", 1, 1, root / "m.onnx", [tmp_path / "absent"]),
         PREFIX + "none of the allowed_roots could be canonicalized (do they exist?)"),
    ]
    before = sorted(p.relative_to(tmp_path) for p in tmp_path.rglob("*"))
    for call, text in cases:
        assert refusal(call) == text
    assert sorted(p.relative_to(tmp_path) for p in tmp_path.rglob("*")) == before
    assert refusal(lambda: export("m", 1, 1, root, [root])).startswith("onnx export: ")


def test_a_symbolic_link_at_the_target_is_replaced_not_written_through(root, tmp_path):
    victim = tmp_path / "victim.onnx"
    victim.write_text("keep me")
    (root / "m.onnx").symlink_to(victim)
    export("m", 2, 3, root / "m.onnx", [root])
    assert victim.read_text() == "keep me"
    assert not (root / "m.onnx").is_symlink()
    assert json.loads((root / "m.onnx").read_text())
    leftovers = [p.name for p in root.iterdir() if p.name != "m.onnx"]
    assert leftovers == []


def test_artifact_export_writes_what_the_metadata_export_writes(root):
    meta = ml.OnnxBridge.export_from_artifact_dict(ARTIFACT, 9, str(root / "a.onnx"), [str(root)])
    assert meta.to_dict() == {"model_name": "LinearRegression", "model_version": 1, "producer": "quorvel-ml",
                              "opset_version": 9}
    export("LinearRegression", 3, 9, root / "b.onnx", [root])
    assert (root / "a.onnx").read_bytes() == (root / "b.onnx").read_bytes()
    richer = dict(ARTIFACT, n_samples=99, fit_time_secs=2, n_iterations=7, feature_names=("a", "b", "c"), extra=1)

    class Artifact(dict):
        pass

    ml.OnnxBridge.export_from_artifact_dict(artifact=Artifact(richer), opset_version=9,
                                            output_path=str(root / "c.onnx"), allowed_roots=[str(root)])
    assert (root / "c.onnx").read_bytes() == (root / "a.onnx").read_bytes()


ARTIFACT_REFUSALS = [
    ({}, KeyError, "artifact missing 'algorithm_name'"),
    ({"algorithm_name": "m"}, KeyError, "artifact missing 'n_samples'"),
    ({"algorithm_name": "m", "n_features": 2}, KeyError, "artifact missing 'n_samples'"),
    ({"algorithm_name": "m", "n_samples": 1}, KeyError, "artifact missing 'n_features'"),
    (dict(ARTIFACT, fit_time_secs=None), TypeError, None),
    (dict(ARTIFACT, algorithm_name=None), TypeError, None),
    (dict(ARTIFACT, n_samples=-1), OverflowError, None),
    (dict(ARTIFACT, n_features="3"), TypeError, None),
    (dict(ARTIFACT, n_features=2**63), OverflowError, None),
    (dict(ARTIFACT, n_iterations=None), TypeError, None),
    (dict(ARTIFACT, feature_names="abc"), TypeError, None),
]


@pytest.mark.parametrize("artifact, kind, text", ARTIFACT_REFUSALS, ids=[repr(c[0]) for c in ARTIFACT_REFUSALS])
def test_artifact_refusals_come_before_any_file_work(root, artifact, kind, text):
    with pytest.raises(kind) as info:
        ml.OnnxBridge.export_from_artifact_dict(artifact, 1, str(root / "x" / "m.onnx"), [str(root)])
    if text is not None:
        assert info.value.args[0] == text
    assert list(root.iterdir()) == []


ARGUMENT_REFUSALS = [
    (lambda r: ml.OnnxBridge.export_from_artifact_dict([ARTIFACT], 1, str(r / "m.onnx"), [str(r)]), "artifact"),
    (lambda r: ml.OnnxBridge.export_to_onnx_metadata(1, 1, 1, str(r / "m.onnx"), [str(r)]), "model_name"),
    (lambda r: ml.OnnxBridge.export_to_onnx_metadata("m", -1, 1, str(r / "m.onnx"), [str(r)]), "n_features"),
    (lambda r: ml.OnnxBridge.export_to_onnx_metadata("m", 1, 2**63, str(r / "m.onnx"), [str(r)]), "opset_version"),
    (lambda r: ml.OnnxBridge.export_to_onnx_metadata("m", 1, 1, r / "m.onnx", [str(r)]), "output_path"),
    (lambda r: ml.OnnxBridge.export_to_onnx_metadata("m", 1, 1, str(r / "m.onnx"), str(r)), "allowed_roots"),
]


@pytest.mark.parametrize("call, param", ARGUMENT_REFUSALS, ids=[c[1] for c in ARGUMENT_REFUSALS])
def test_argument_refusals_name_the_argument(root, call, param):
    with pytest.raises((TypeError, OverflowError)) as info:
        call(root)
    assert info.value.__notes__ == [f"while processing '{param}'"]
    assert list(root.iterdir()) == []


def test_metadata_text_form_quotes_its_texts(root):
    meta = export('say "hi"\nthere \u00e9', 1, 17, root / "q.onnx", [root])
    assert meta.model_name == 'say "hi"\nthere \u00e9'
    assert repr(meta) == ('OnnxMetadata(model_name="say \\"hi\\"\\nthere \u00e9", model_version=1, '
                          'producer="quorvel-ml", opset_version=17)')


def test_classes_and_their_construction(root):
    with pytest.raises(TypeError):
        ml.OnnxMetadata()
    bridge = ml.OnnxBridge()
    assert repr(bridge).startswith("<quorvel.ml.OnnxBridge object at ")
    assert bridge.export_to_onnx_metadata("i", 1, 1, str(root / "i.onnx"), [str(root)]).model_name == "i"
    meta = export("m", 1, 1, root / "m.onnx", [root])
    for name in ("model_name", "model_version", "producer", "opset_version"):
        with pytest.raises(AttributeError):
            setattr(meta, name, 1)
    assert ml.OnnxMetadata.__module__ == ml.OnnxBridge.__module__ == "quorvel.ml"
    assert os.path.exists(root / "m.onnx")
