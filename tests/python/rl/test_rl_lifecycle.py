"""RlLifecycleProtocol: train, evaluate, save and load of the bandit policy,
its argument conversion, its errors leaving the state alone, and its binding
to the thread that made it."""
import gc
import json
import os
import re
import sys
import threading

import pytest

from quorvel import _quorvel as q


def counting_env(step_answer=None, n_actions=4):
    """A callable environment recording every call made to it."""
    seen = []

    def reset(seed):
        seen.append(("reset", seed))
        return (0, None)

    def step(action):
        seen.append(("step", action))
        return step_answer if step_answer is not None else {"observation": 0, "reward": float(action)}

    return q.callable_environment(reset, step, 4, n_actions), seen


def body(path, n_arms=2, values=(0.5, 0.25, 1.0), counts=(1, 0, 0), epsilon=0.2, seed=None):
    with open(path, "w") as f:
        json.dump({"algorithm": "epsilon-greedy-bandit", "n_arms": n_arms, "values": list(values),
                   "counts": list(counts), "epsilon": epsilon, "seed": seed}, f)
    return q._rl_policy_artifact(str(path), n_arms=n_arms)


def test_surface():
    life = q.RlLifecycleProtocol()
    assert (life.algorithm, life.framework) == ("epsilon-greedy-bandit", "quorvel-rl-native")
    assert q.RlLifecycleProtocol.__text_signature__ == "(tenant_id=None)"
    assert q.RlLifecycleProtocol.__doc__.startswith(
        "Cross-SDK RL lifecycle protocol \u2014 `train / evaluate / save / load`.")
    sigs = {name: getattr(q.RlLifecycleProtocol, name).__text_signature__
            for name in ("train", "evaluate", "save", "load")}
    assert sigs == {"train": "($self, env, artifact_root, total_timesteps, seed=42, hyperparameters=None)",
                    "evaluate": "($self, env, n_episodes)", "save": "($self, path)", "load": "($self, artifact)"}
    with pytest.raises(AttributeError):
        life.algorithm = "x"
    with pytest.raises(TypeError):
        q.RlLifecycleProtocol(tenant_id=3)


def test_train_writes_a_sealed_policy(tmp_path):
    life = q.RlLifecycleProtocol(tenant_id="acme")
    ref = life.train(q.cliff_walking(), str(tmp_path), 100, seed=42)
    assert re.fullmatch(re.escape(str(tmp_path / "native-bandit")) + r"/[0-9a-f]{16}\.json", ref.path)
    assert ref.verify() is None
    assert ref.tenant_id == "acme"
    doc = json.loads(ref.to_canonical_json())
    assert doc["metadata"] == {"epsilon": 0.1, "n_arms": 4, "seed": 42}
    text = ref.to_canonical_json()
    assert text.startswith('{"algorithm":"epsilon-greedy-bandit","created_at":') and text.endswith('"version":"1"}')
    with open(ref.path) as f:
        raw = f.read()
    stored = json.loads(raw)
    assert list(stored) == ["algorithm", "n_arms", "values", "counts", "epsilon", "seed"]
    assert " " not in raw
    assert sum(stored["counts"]) == 100 and stored["n_arms"] == 4 and stored["seed"] == 42
    # The same seed trains the same policy.
    again = q.RlLifecycleProtocol().train(q.cliff_walking(), str(tmp_path / "b"), 100, seed=42)
    with open(again.path) as f:
        assert json.load(f)["counts"] == stored["counts"]
    # No seed: null in the file and no "seed" in the record.
    unseeded = q.RlLifecycleProtocol().train(q.cliff_walking(), str(tmp_path / "c"), 10, seed=None)
    assert json.loads(unseeded.to_canonical_json())["metadata"] == {"epsilon": 0.1, "n_arms": 4}


@pytest.mark.parametrize("hyper, epsilon", [
    ({"epsilon": True}, 1.0),
    ({"epsilon": "0.3"}, 0.1),
    ({"epsilon": 0}, 0.0),
    ({"epsilon": 0.5, "other": "x", "flag": False}, 0.5),
    ({"epsilon": float("nan")}, 0.1),  # null is not a number: the default
    ({}, 0.1),
    (None, 0.1),
])
def test_hyperparameter_epsilon(tmp_path, hyper, epsilon):
    ref = q.RlLifecycleProtocol().train(q.cliff_walking(), str(tmp_path), 20, hyperparameters=hyper)
    assert json.loads(ref.to_canonical_json())["metadata"]["epsilon"] == epsilon


@pytest.mark.parametrize("args, kwargs, error, message", [
    ((0,), {}, RuntimeError, "algorithm error: TrainingConfig.total_timesteps must be > 0"),
    ((10,), {"hyperparameters": {"epsilon": 1.5}}, RuntimeError, "algorithm error: epsilon must be in [0, 1], got 1.5"),
    ((10,), {"hyperparameters": {"x": [1]}}, ValueError, "hyperparameter x must be float, str, or bool"),
    ((10,), {"hyperparameters": {"x": None}}, ValueError, "hyperparameter x must be float, str, or bool"),
    ((10,), {"hyperparameters": {1: 0.5}}, TypeError, None),
    ((10,), {"hyperparameters": [("epsilon", 0.5)]}, TypeError, None),
    ((-1,), {}, OverflowError, None),
    ((10,), {"seed": -1}, OverflowError, None),
])
def test_train_refusals_touch_nothing(tmp_path, args, kwargs, error, message):
    life = q.RlLifecycleProtocol()
    env, seen = counting_env()
    with pytest.raises(error) as info:
        life.train(env, str(tmp_path), *args, **kwargs)
    if message is not None:
        assert str(info.value) == message
    if error is not RuntimeError:
        assert seen == []  # refused before the environment was touched
    assert not (tmp_path / "native-bandit").exists() or not os.listdir(tmp_path / "native-bandit")
    with pytest.raises(RuntimeError, match="no policy in memory"):
        life.save(str(tmp_path / "p.json"))


def test_train_argument_types(tmp_path):
    life = q.RlLifecycleProtocol()
    with pytest.raises(TypeError):
        life.train("not an env", str(tmp_path), 10)
    with pytest.raises(TypeError):
        life.train(q.cliff_walking(), tmp_path, 10)  # a path object is refused
    with pytest.raises(TypeError):
        life.train(q.cliff_walking(), str(tmp_path), 10, 42, {}, 1)


def test_evaluate(tmp_path):
    life = q.RlLifecycleProtocol()
    with pytest.raises(RuntimeError) as info:
        life.evaluate(q.cliff_walking(), 0)
    assert str(info.value) == "algorithm error: n_episodes must be > 0"
    with pytest.raises(RuntimeError) as info:
        life.evaluate(q.cliff_walking(), 1)
    assert str(info.value) == ("algorithm error: evaluate() called before train()/load() \u2014 no policy in memory")
    with pytest.raises(OverflowError):
        life.evaluate(q.cliff_walking(), 2 ** 32)
    # Arm 3 pays most, so the greedy policy plays it in every episode.
    env, seen = counting_env()
    life.train(env, str(tmp_path), 200, seed=1)
    seen.clear()
    result = life.evaluate(env, 3)
    assert list(result) == ["n_episodes", "episode_reward_mean", "episode_reward_std", "episode_length_mean",
                            "n_terminated"]
    # The episode never ends: stopped after 1000 steps, each paying 3.
    assert result == {"n_episodes": 3, "episode_reward_mean": 3000.0, "episode_reward_std": 0.0,
                      "episode_length_mean": 1000.0, "n_terminated": 0}
    assert [s for s in seen if s[0] == "reset"] == [("reset", 0), ("reset", 1), ("reset", 2)]
    assert {s for s in seen if s[0] == "step"} == {("step", 3)}
    ending, _ = counting_env(step_answer={"observation": 0, "reward": 2.0, "terminated": True})
    assert life.evaluate(ending, 2) == {"n_episodes": 2, "episode_reward_mean": 2.0, "episode_reward_std": 0.0,
                                        "episode_length_mean": 1.0, "n_terminated": 2}


def test_save_and_load_round_trip(tmp_path):
    life = q.RlLifecycleProtocol()
    with pytest.raises(RuntimeError) as info:
        life.save(str(tmp_path / "x.json"))
    assert str(info.value) == "algorithm error: save() called before train()/load() \u2014 no policy in memory"
    trained = life.train(q.cliff_walking(), str(tmp_path), 300, seed=7, hyperparameters={"epsilon": 1.0})
    saved = life.save(str(tmp_path / "deep" / "dir" / "p.json"))
    assert saved.verify() is None and saved.path == str(tmp_path / "deep" / "dir" / "p.json")
    with open(trained.path) as f:
        first = json.load(f)
    with open(saved.path) as f:
        second = json.load(f)
    # save writes the lifecycle's epsilon, not the rate the policy trained with.
    assert second["epsilon"] == 0.1 and first["epsilon"] == 1.0
    assert (second["values"], second["counts"], second["seed"]) == (first["values"], first["counts"], 7)
    other = q.RlLifecycleProtocol()
    other.load(trained)
    again = other.save(str(tmp_path / "again.json"))
    with open(again.path) as f:
        third = json.load(f)
    assert third == first  # the loaded epsilon becomes the lifecycle's


def test_load_bodies(tmp_path):
    life = q.RlLifecycleProtocol()
    out_of_range = body(tmp_path / "a.json", counts=(0, 0, 5))
    with pytest.raises(RuntimeError) as info:
        life.load(out_of_range)
    assert str(info.value) == "algorithm error: arm index 2 out of range for 2-armed bandit"
    with pytest.raises(RuntimeError, match="no policy in memory"):
        life.save(str(tmp_path / "none.json"))  # the failed load left nothing behind
    life.load(body(tmp_path / "b.json", counts=(1, 0, 0), seed=9))
    with open(life.save(str(tmp_path / "out.json")).path) as f:
        loaded = json.load(f)
    assert loaded == {"algorithm": "epsilon-greedy-bandit", "n_arms": 2, "values": [0.5, 0.0], "counts": [1, 0],
                      "epsilon": 0.2, "seed": 9}
    # Counts near 2^64 load at once, not by replaying updates.
    life.load(body(tmp_path / "c.json", counts=(2 ** 64 - 1, 2 ** 64 - 2)))
    with open(life.save(str(tmp_path / "big.json")).path) as f:
        assert json.load(f)["counts"] == [2 ** 64 - 1, 2 ** 64 - 2]
    with pytest.raises(TypeError):
        life.load(str(tmp_path / "b.json"))


def test_load_refusals_keep_the_policy(tmp_path):
    life = q.RlLifecycleProtocol()
    life.load(body(tmp_path / "keep.json", counts=(3, 0, 0), seed=1))
    (tmp_path / "bad.json").write_text("{not json")
    huge = tmp_path / "huge.json"
    huge.write_text(json.dumps({"algorithm": "epsilon-greedy-bandit", "n_arms": 10 ** 18, "values": [],
                                "counts": [], "epsilon": 0.1}))
    for ref, pattern in [
        (q._rl_policy_artifact(str(tmp_path / "missing.json")), "failed to read artifact"),
        (q._rl_policy_artifact(str(tmp_path / "bad.json")), "failed to parse artifact"),
        (q._rl_policy_artifact(str(huge)), "allocate|arm"),
    ]:
        with pytest.raises(RuntimeError, match=pattern):
            life.load(ref)
    with open(life.save(str(tmp_path / "still.json")).path) as f:
        assert json.load(f)["counts"] == [3, 0]


def test_another_thread_is_refused(tmp_path):
    life = q.RlLifecycleProtocol()
    ref = life.train(q.cliff_walking(), str(tmp_path), 50, seed=3)
    caught = []

    def run():
        for call in (lambda: life.algorithm, lambda: life.framework,
                     lambda: life.train(q.cliff_walking(), str(tmp_path / "t"), 10),
                     lambda: life.evaluate(q.cliff_walking(), 1), lambda: life.save(str(tmp_path / "t.json")),
                     lambda: life.load(ref)):
            try:
                call()
                caught.append(None)
            except BaseException as e:  # the frame's panic is a BaseException
                caught.append(e.with_traceback(None))

    t = threading.Thread(target=run)
    t.start()
    t.join()
    assert len(caught) == 6
    for error in caught:
        assert type(error).__name__ == "PanicException" and not isinstance(error, Exception)
        assert str(error) == "RlLifecycleProtocol is unsendable, but sent to another thread"
    assert not (tmp_path / "t").exists() and not (tmp_path / "t.json").exists()
    with open(life.save(str(tmp_path / "s.json")).path) as f, open(ref.path) as g:
        assert json.load(f)["counts"] == json.load(g)["counts"]


def test_two_objects_train_in_two_threads(tmp_path):
    results, errors = {}, []

    def run(k):
        try:
            life = q.RlLifecycleProtocol()
            ref = life.train(q.cliff_walking(), str(tmp_path / str(k)), 20_000, seed=11)
            with open(ref.path) as f:
                results[k] = json.load(f)["counts"]
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert results[0] == results[1] and sum(results[0]) == 20_000


def test_callback_reentering_its_lifecycle_is_refused(tmp_path):
    life = q.RlLifecycleProtocol()
    seen = []

    def step(action):
        try:
            life.algorithm
        except RuntimeError as e:
            seen.append(str(e))
        return {"observation": 0, "reward": 1.0}

    env = q.callable_environment(lambda s: (0, None), step, 4, 2)
    life.train(env, str(tmp_path), 3)
    assert seen == ["Already mutably borrowed"] * 3


def test_released_on_another_thread_is_kept_and_reported():
    # Garbage of earlier tests (objects of this thread caught in cycles)
    # is collected here first, or a collection in the other thread would
    # drop it there and report it too.
    gc.collect()
    box = [q.RlLifecycleProtocol(tenant_id="t")]
    reports = []
    hook, sys.unraisablehook = sys.unraisablehook, reports.append
    try:
        t = threading.Thread(target=box.clear)
        t.start()
        t.join()
    finally:
        sys.unraisablehook = hook
    assert len(reports) == 1 and reports[0].exc_type is RuntimeWarning
    assert str(reports[0].exc_value) == "RlLifecycleProtocol is unsendable, but is being dropped on another thread"


def test_a_value_changing_the_dict_while_converted(tmp_path):
    hyper = {}

    class Shrinks:
        def __float__(self):
            hyper.clear()
            return 0.5

    hyper.update({"a": Shrinks(), "epsilon": 0.75, "b": Shrinks()})
    ref = q.RlLifecycleProtocol().train(q.cliff_walking(), str(tmp_path), 5, hyperparameters=hyper)
    # The items were taken before any value ran: epsilon is still seen.
    assert json.loads(ref.to_canonical_json())["metadata"]["epsilon"] == 0.75
