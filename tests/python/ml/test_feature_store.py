"""FeatureStore: numbering, the metadata dict, shapes and layouts, the
directory scan, hostile names and concurrent saves on one store."""
import os
import threading

import numpy as np
import pytest

import quorvel.ml as ml


def tree(root):
    out = {}
    for base, dirs, files in os.walk(root):
        for name in dirs + files:
            p = os.path.join(base, name)
            out[os.path.relpath(p, root)] = open(p, "rb").read() if os.path.isfile(p) else "dir"
    return out


X = np.arange(12.0).reshape(4, 3)
NAMES = ["a", "b", "c"]


@pytest.fixture(params=["memory", "dir"])
def store(request, tmp_path):
    return ml.FeatureStore() if request.param == "memory" else ml.FeatureStore(str(tmp_path / "fs"))


def test_an_empty_store():
    s = ml.FeatureStore(dir=None)
    assert s.list() == [] and s.latest_version("x") is None and repr(s) == "FeatureStore(feature_sets=0)"
    with pytest.raises(RuntimeError, match="^invalid input: feature set 'x' does not exist$"):
        s.load("x")


def test_numbering(store):
    assert [store.save("f", X, NAMES) for _ in range(3)] == [1, 2, 3]
    store.delete("f", 2)
    assert store.save("f", X, NAMES) == 4
    store.delete("f", 4)
    assert store.save("f", X, NAMES) == 4
    assert store.save("z", X, NAMES, version=0) == 0 and store.save("z", X, NAMES) == 1
    with pytest.raises(RuntimeError, match="^invalid input: feature set 'z' version 1 already exists$"):
        store.save("z", X * 2, NAMES, version=1)
    np.testing.assert_array_equal(store.load("z", 1)[0], X)
    assert repr(store) == "FeatureStore(feature_sets=5)"
    store.delete("f")
    assert store.latest_version("f") is None and [e["name"] for e in store.list()] == ["z", "z"]
    for call, text in [(lambda: store.load("f"), "feature set 'f' does not exist"),
                       (lambda: store.load("z", 9), "feature set 'z' version 9 does not exist"),
                       (lambda: store.delete("z", 9), "feature set 'z' version 9 does not exist")]:
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == "invalid input: " + text


def test_refusals_store_nothing(store):
    for call, kind, text in [
        (lambda: store.save("f", X, ["a", "b"]), RuntimeError,
         "dimension mismatch: expected 3 feature names, got 2 feature names"),
        (lambda: store.save("", X, NAMES), RuntimeError, "invalid input: feature set name must not be empty"),
        (lambda: store.save("f", X, "abc"), TypeError, None),
        (lambda: store.save("f", X.tolist(), NAMES), TypeError, None),
        (lambda: store.save("f", X.astype(np.float32), NAMES), TypeError, None),
        (lambda: store.save("f", X, NAMES, version=-1), OverflowError, None),
    ]:
        with pytest.raises(kind) as e:
            call()
        if text:
            assert str(e.value) == text
    assert store.list() == []


def test_metadata_and_layouts(store):
    f = np.asfortranarray(np.arange(20.0).reshape(4, 5))
    sliced = np.arange(40.0).reshape(4, 10)[:, ::2]
    for i, arr in enumerate([f, sliced]):
        v = store.save("f", arr, list("abcde"), source="s" if i else None, pipeline_hash="h" if i else None)
        got, meta = store.load("f", v)
        np.testing.assert_array_equal(got, arr)
        assert got.flags.c_contiguous and got.dtype == np.float64
        assert list(meta) == ["col_count", "created_at", "feature_names", "pipeline_hash", "row_count", "source"]
        assert (meta["row_count"], meta["col_count"], meta["feature_names"]) == (4, 5, list("abcde"))
        assert (meta["source"], meta["pipeline_hash"]) == (("s", "h") if i else (None, None))
        assert list(meta["created_at"]) == ["nanos_since_epoch", "secs_since_epoch"]
    entry = store.list()[0]
    assert list(entry) == ["metadata", "name", "version"] and entry["version"] == 1


def test_the_scan(tmp_path):
    root = tmp_path / "fs"
    first = ml.FeatureStore(str(root))
    first.save("f", X, NAMES)
    first.save("f", X, NAMES)
    os.makedirs(root / "only_file")
    (root / "only_file" / "plain").write_text("x")
    (root / "loose").write_text("x")
    for item in ["v", "vx", "v-1", "v18446744073709551616"]:
        os.makedirs(root / "g" / item)
    os.makedirs(root / "h" / "v7")
    os.makedirs(root / "h" / "v+8")
    os.makedirs(root / "k" / "v1")
    os.makedirs(root / "k" / "v01")
    again = ml.FeatureStore(str(root))
    assert again.latest_version("f") == 2 and again.save("f", X, NAMES) == 3
    assert again.latest_version("g") is None and again.latest_version("only_file") is None
    assert again.latest_version("h") == 8
    assert again.save("k", X, NAMES) == 2
    (tmp_path / "file").write_text("x")
    with pytest.raises(RuntimeError, match="^I/O error: "):
        ml.FeatureStore(str(tmp_path / "file"))


def test_hostile_names_create_nothing(tmp_path):
    root = tmp_path / "fs"
    s = ml.FeatureStore(str(root))
    outside = tmp_path / "outside"
    outside.mkdir()
    os.symlink(outside, root / "link")
    before_out, before_root = tree(outside), tree(root)
    for name in ["", ".", "..", "a/b", "../outside", "x\0y", "/abs", "n" * 300, "\udcff"]:
        with pytest.raises((RuntimeError, UnicodeError)):
            s.save(name, X, NAMES)
        for call in (lambda: s.load(name), lambda: s.delete(name)):
            with pytest.raises((RuntimeError, UnicodeError)):
                call()
        if name != "\udcff":
            assert s.latest_version(name) is None
    assert tree(outside) == before_out and tree(root) == before_root


def test_concurrent_saves_get_distinct_versions(store):
    got = []

    def work():
        for _ in range(25):
            got.append(store.save("f", X, NAMES))

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(got) == list(range(1, 201))
    assert len(store.list()) == 200
