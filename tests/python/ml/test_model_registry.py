"""ModelRegistry: numbering per back end, the artifact reading and its
refusals, the entry dict, stages, tags, the JSON conversion's limits, hostile
names and the ONNX export's fail-closed checks."""
import json
import os

import numpy as np
import pytest

import quorvel.ml as ml


def artifact(**over):
    a = {"algorithm_name": "Ridge", "version": 3,
         "metadata": {"n_samples": 10, "n_features": 2, "fit_time_secs": 0.5},
         "model_bytes": b"\x00\xff"}
    a.update(over)
    return a


@pytest.fixture(params=["memory", "dir"])
def reg(request, tmp_path):
    return ml.ModelRegistry() if request.param == "memory" else ml.ModelRegistry(str(tmp_path / "reg"))


def test_numbering_per_back_end(tmp_path):
    mem, disk = ml.ModelRegistry(), ml.ModelRegistry(str(tmp_path / "r"))
    for r in (mem, disk):
        assert [r.register("m", artifact()), r.register("m", artifact())] == [1, 2]
        assert r.list_versions("m") == [1, 2] and r.list() == [("m", 2)]
        r.delete("m", 2)
    assert mem.register("m", artifact()) == 3
    assert disk.register("m", artifact()) == 2
    mem.delete("m", 3)
    with pytest.raises(RuntimeError, match=r"^invalid input: model 'm' version 3 not found$"):
        mem.get("m")
    assert mem.get("m", 1)["version"] == 1
    disk.delete("m", 2)
    assert disk.get("m")["version"] == 1 and disk.get("m", 0)["version"] == 1
    assert repr(mem) == "ModelRegistry(models=1)"
    assert ml.ModelRegistry(str(tmp_path / "r")).list() == [("m", 1)]


def test_an_empty_dir_is_the_working_directory(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    r = ml.ModelRegistry("")
    r.register("m", artifact())
    assert ml.ModelRegistry(str(tmp_path)).list() == [("m", 1)]


def test_the_entry_dict(reg):
    v = reg.register("m", artifact())
    e = reg.get("m", v)
    assert list(e) == ["version", "stage", "tags", "artifact"]
    assert (e["version"], e["stage"], e["tags"]) == (1, "Development", [])
    a = e["artifact"]
    assert list(a) == ["algorithm_name", "metadata", "model_bytes", "version"]
    assert a["model_bytes"] == [0, 255] and a["version"] == 3
    assert a["metadata"] == {"feature_importances": None, "feature_names": None, "fit_time_secs": 0.5,
                             "n_features": 2, "n_iterations": None, "n_samples": 10}
    assert list(a["metadata"]) == sorted(a["metadata"])
    full = artifact(metadata={"n_samples": 2**64 - 1, "n_features": 1, "fit_time_secs": 1, "n_iterations": 7,
                              "feature_importances": [0.25, 1], "feature_names": ["a"]},
                    model_bytes=[1, 2, 3], extra={"ignored": True})
    m = reg.get("m", reg.register("m", full))["artifact"]["metadata"]
    assert m["n_samples"] == 2**64 - 1 and m["fit_time_secs"] == 1.0 and m["feature_importances"] == [0.25, 1.0]
    listed = ["Ridge", 1, [1, 2, 3.0, None, None, None], bytearray(b"\x07")]
    assert reg.get("m", reg.register("m", listed))["artifact"]["model_bytes"] == [7]


@pytest.mark.parametrize("bad,kind,text", [
    (artifact(version=True), ValueError, "invalid model artifact: invalid type: boolean `true`, expected u32"),
    (artifact(version=1.0), ValueError, "invalid model artifact: "),
    (artifact(version=-1), ValueError, "invalid model artifact: invalid value: integer `-1`, expected u32"),
    (artifact(version=2**32), ValueError, "invalid model artifact: "),
    (artifact(model_bytes=[256]), ValueError, "invalid model artifact: "),
    ({"algorithm_name": "x", "version": 1, "metadata": {}}, ValueError,
     "invalid model artifact: missing field `n_samples`"),
    ({"version": 1}, ValueError, "invalid model artifact: missing field `algorithm_name`"),
    (["a", 1, [1, 2, 3.0, None, None, None]], ValueError,
     "invalid model artifact: invalid length 3, expected struct ModelArtifact with 4 elements"),
    (["a", 1, [1, 2, 3.0, None, None, None], b"", 5], ValueError,
     "invalid model artifact: invalid length 5, expected fewer elements in array"),
    (["a", 1, [1, 2, 3.0], b""], ValueError,
     "invalid model artifact: invalid length 3, expected struct TrainingMetadata with 6 elements"),
    ("text", ValueError, "invalid model artifact: invalid type: string"),
    (artifact(extra=float("nan")), ValueError, "non-finite float cannot be JSON-encoded"),
    (artifact(extra={1, 2}), TypeError, "unsupported value type for JSON conversion: set"),
    (artifact(extra=np.zeros(2)), TypeError, "unsupported value type for JSON conversion: ndarray"),
    (artifact(extra={1: 2}), TypeError, "dict keys must be str, not int"),
])
def test_artifact_refusals(bad, kind, text):
    r = ml.ModelRegistry()
    with pytest.raises(kind) as e:
        r.register("m", bad)
    assert str(e.value).startswith(text)
    assert r.list() == []


def test_name_checks_come_after_the_artifact():
    r = ml.ModelRegistry()
    with pytest.raises(RuntimeError, match="^invalid input: model name must not be empty$"):
        r.register("", artifact())
    with pytest.raises(ValueError, match="^invalid model artifact"):
        r.register("", artifact(version=-1))


def test_nesting_and_changing_dicts():
    r = ml.ModelRegistry()
    deep = []
    for _ in range(200):
        deep = [deep]
    cyc = []
    cyc.append(cyc)
    for value in (deep, cyc):
        with pytest.raises(ValueError, match=r"^value nested too deeply for JSON conversion \(limit 127\)$"):
            r.register("m", artifact(extra=value))
    ok = []
    for _ in range(120):
        ok = [ok]
    assert r.register("m", artifact(extra=ok)) == 1

    class Grow:
        def __init__(self, d, change):
            self.d, self.change = d, change

        def __index__(self):
            self.change(self.d)
            return 1

    for change, text in [(lambda d: d.__setitem__("zz", 1), "dictionary changed size during iteration"),
                         (lambda d: (d.pop("b"), d.__setitem__("c", 1)), "dictionary keys changed during iteration")]:
        d = {"a": 0, "b": 0}
        d["a"] = Grow(d, change)
        with pytest.raises(RuntimeError, match=f"^{text}$"):
            r.register("m", artifact(extra=d))


def test_stages(reg):
    reg.register("m", artifact())
    with pytest.raises(RuntimeError) as e:
        reg.set_stage("m", 1, "PROD")
    assert str(e.value) == ('invalid input: invalid stage transition: Development -> Production '
                            '(valid: ["Staging", "Archived"])')
    reg.set_stage("m", 1, "Staging")
    reg.set_stage("m", 1, "prod")
    assert reg.get("m")["stage"] == "Production"
    reg.set_stage("m", 1, "archived")
    with pytest.raises(RuntimeError, match=r"Archived -> Staging \(valid: \[\]\)"):
        reg.set_stage("m", 1, "staging")
    for call in (lambda: reg.set_stage("nope", 1, "live"), lambda: reg.get_by_stage("nope", "live")):
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == "invalid input: unknown model stage: expected development|staging|production|archived"
    reg.register("m", artifact())
    reg.register("m", artifact())
    reg.set_stage("m", 2, "staging")
    reg.set_stage("m", 3, "staging")
    assert reg.get_by_stage("m", "STAGING")["version"] == 3
    assert reg.get_by_stage("m", "production") is None


def test_tags_and_compare(reg):
    reg.register("m", artifact())
    for t in "baa":
        reg.add_tag("m", 1, t)
    reg.remove_tag("m", 1, "zz")
    assert reg.get("m")["tags"] == ["a", "b"]
    with pytest.raises(RuntimeError, match="^invalid input: tag must not be empty$"):
        reg.add_tag("m", 1, "")
    reg.register("m", artifact())
    assert [e["version"] for e in reg.compare_versions("m")] == [1, 2]
    with pytest.raises(RuntimeError, match="^invalid input: model 'never' not found in registry$"):
        reg.compare_versions("never")


def test_compare_after_every_version_went():
    r = ml.ModelRegistry()
    r.register("m", artifact())
    r.delete("m", 1)
    assert r.compare_versions("m") == []


def test_hostile_names_in_a_directory_registry(tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "x").write_text("keep")
    r = ml.ModelRegistry(str(tmp_path / "reg"))
    before = sorted(os.listdir(tmp_path))
    for name in [".", "..", "a/b", "../outside", "x\0y", "a\\b", "/abs", "n" * 300, "\udcff"]:
        for call in (lambda: r.register(name, artifact()), lambda: r.get(name), lambda: r.list_versions(name),
                     lambda: r.delete(name, 1), lambda: r.add_tag(name, 1, "t"), lambda: r.set_stage(name, 1, "dev"),
                     lambda: r.get_by_stage(name, "dev"), lambda: r.compare_versions(name)):
            with pytest.raises((RuntimeError, UnicodeError)):
                call()
    assert sorted(os.listdir(tmp_path)) == before
    assert (outside / "x").read_text() == "keep" and os.listdir(outside) == ["x"]
    assert r.list() == []
    (tmp_path / "file").write_text("x")
    with pytest.raises(RuntimeError, match="^I/O error: "):
        ml.ModelRegistry(str(tmp_path / "file" / "sub"))


def test_export_to_onnx(tmp_path, reg):
    reg.register("m", artifact())
    out = tmp_path / "out"
    out.mkdir()
    with pytest.raises(RuntimeError) as e:
        reg.export_to_onnx("m", str(out / "m.onnx"), [])
    assert str(e.value) == ("invalid input: onnx export: allowed_roots must contain at least one path (fail-closed; "
                            "passing an empty allowlist would permit export anywhere on disk)")
    with pytest.raises(RuntimeError, match=r"^invalid input: onnx export: opset_version must be > 0, got 0$"):
        reg.export_to_onnx("m", str(out / "m.onnx"), [], opset_version=0)
    with pytest.raises(RuntimeError, match="not found"):
        reg.export_to_onnx("never", str(out / "m.onnx"), [], opset_version=0)
    with pytest.raises(TypeError):
        reg.export_to_onnx("m", str(out / "m.onnx"), str(out))
    with pytest.raises(TypeError):
        reg.export_to_onnx("m", str(out / "m.onnx"), [str(out)], opset_version=None)
    meta = reg.export_to_onnx("m", str(out / "m.onnx"), [str(out)])
    assert meta == {"model_name": "Ridge", "model_version": 1, "opset_version": 17, "producer": "quorvel-ml"}
    assert list(meta) == ["model_name", "model_version", "opset_version", "producer"]
    doc = json.loads((out / "m.onnx").read_text())
    assert doc["metadata"]["producer"] == "quorvel-ml"
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    os.symlink(elsewhere, out / "link")
    for path in [str(out / "link" / "m.onnx"), str(out / ".." / "elsewhere" / "m.onnx"), str(out / "m.txt")]:
        with pytest.raises(RuntimeError, match="^invalid input: onnx export: "):
            reg.export_to_onnx("m", path, [str(out)])
    assert os.listdir(elsewhere) == []
