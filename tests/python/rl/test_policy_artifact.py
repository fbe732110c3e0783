"""PolicyArtifactRef as Python sees it. No lifecycle object hands records
out in this build, so the tests make them with the module's test hook."""
import hashlib
import json
import threading

import pytest

from quorvel import _quorvel as q


def make(path="/tmp/policy.json", **kw):
    return q._rl_policy_artifact(path, **kw)


def placeholder_digest(ref):
    text = ref.to_canonical_json().replace(f'"sha":"{ref.sha}"', '"sha":"' + "0" * 64 + '"')
    return hashlib.sha256(text.encode()).hexdigest()


def test_record_attributes_and_fingerprint():
    ref = make(tenant_id="acme", seed=42, n_arms=3, created_secs=1, created_nanos=500_000_000)
    assert (ref.path, ref.algorithm, ref.policy_class, ref.version, ref.framework, ref.tenant_id) == (
        "/tmp/policy.json", "epsilon-greedy-bandit", "quorvel_rl::EpsilonGreedyBandit", "1", "quorvel-rl-native",
        "acme")
    assert ref.verify() is None
    assert len(ref.sha) == 64 and ref.sha == ref.sha.lower()
    assert placeholder_digest(ref) == ref.sha
    doc = json.loads(ref.to_canonical_json())
    assert doc["sha"] == ref.sha
    assert doc["created_at"] == "1970-01-01T00:00:01.500000+00:00"
    assert doc["metadata"] == {"epsilon": 0.1, "n_arms": 3, "seed": 42}


def test_canonical_text_order_and_nulls():
    text = make(n_arms=3, epsilon=0.1).to_canonical_json()
    assert text.startswith('{"algorithm":"epsilon-greedy-bandit","created_at":')
    assert text.endswith('"version":"1"}')
    assert '"tenant_id":null' in text
    assert '"metadata":{"epsilon":0.1,"n_arms":3}' in text
    assert " " not in text.replace("quorvel_rl::", "")
    keys = list(json.loads(text))
    assert keys == sorted(keys) and len(keys) == 9
    assert '"metadata":{"epsilon":1.0,"n_arms":2,"seed":7}' in make(n_arms=2, epsilon=1.0, seed=7).to_canonical_json()
    assert '"epsilon":null' in make(epsilon=float("nan")).to_canonical_json()
    assert '"created_at":"1970-01-01T00:00:00.000000+00:00"' in make(created_secs=-30).to_canonical_json()


@pytest.mark.parametrize("path, escaped", [
    ('dir/"quoted"\\back.json', r'"path":"dir/\"quoted\"\\back.json"'),
    ("tab\there\x1f.json", r'"path":"tab\there\u001f.json"'),
    ("caf\u00e9/\u2603.json", '"path":"caf\u00e9/\u2603.json"'),
])
def test_path_is_escaped_in_the_text_only(path, escaped):
    ref = make(path)
    assert ref.path == path
    assert escaped in ref.to_canonical_json()
    assert ref.verify() is None


def test_repr_shows_eight_digits_and_an_ellipsis():
    ref = make()
    assert repr(ref) == f"PolicyArtifactRef(algorithm=epsilon-greedy-bandit, framework=quorvel-rl-native, sha={ref.sha[:8]}\u2026)"


def test_record_is_read_only_and_not_constructible():
    ref = make()
    for name in ("path", "sha", "algorithm", "policy_class", "version", "framework", "tenant_id"):
        with pytest.raises(AttributeError):
            setattr(ref, name, "x")
    with pytest.raises(TypeError):
        q.PolicyArtifactRef()
    assert not hasattr(ref, "created_at") and not hasattr(ref, "metadata")
    assert q.PolicyArtifactRef.__doc__.startswith("Cross-SDK reference to a persisted RL policy artifact.")
    assert q.PolicyArtifactRef.verify.__text_signature__ == "($self)"
    assert q.PolicyArtifactRef.to_canonical_json.__text_signature__ == "($self)"


def test_records_are_read_from_many_threads():
    ref = make(seed=1)
    want = ref.to_canonical_json()
    seen = []

    def work():
        for _ in range(200):
            assert ref.verify() is None
            seen.append(ref.to_canonical_json() == want)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(seen) == 800 and all(seen)
