"""Environment handles: the grid worlds, Python-callback environments and
the conversions of observations, actions, spaces and info maps."""
import pytest

from quorvel import _quorvel as q


def play(env, actions):
    return [env.step(a) for a in actions]


@pytest.mark.parametrize("make,actions,cells,rewards,last_terminated", [
    (lambda: q.frozen_lake(), [1, 1, 2, 2, 1, 2], [4, 8, 9, 10, 14, 15], [0.0] * 5 + [1.0], True),
    (lambda: q.frozen_lake(), [2], [1], [0.0], False),
    (lambda: q.frozen_lake(slippery=False), [1, 2], [4, 5], [0.0, 0.0], True),
    (lambda: q.frozen_lake(), [True, 0], [4, 4], [0.0, 0.0], False),
    (q.cliff_walking, [1], [36], [-100.0], True),
    (q.cliff_walking, [0], [24], [-1.0], False),
    (q.cliff_walking, [0] + [1] * 11 + [2], [24] + list(range(25, 36)) + [47], [-1.0] * 13, True),
])
def test_walks(make, actions, cells, rewards, last_terminated):
    env = make()
    obs, info = env.reset()
    assert (obs, info) == (36 if env.observation_space()["n"] == 48 else 0, {})
    steps = play(env, actions)
    assert [s["observation"] for s in steps] == cells
    assert [s["reward"] for s in steps] == rewards
    assert steps[-1]["terminated"] is last_terminated
    assert all(list(s) == ["observation", "reward", "terminated", "truncated", "info"] for s in steps)
    assert all(s["info"] == {} and s["truncated"] is False for s in steps)


@pytest.mark.parametrize("make,action,limit", [(q.frozen_lake, 3, 160), (q.cliff_walking, 0, 500)])
def test_step_limits_truncate(make, action, limit):
    env = make()
    env.reset()
    flags = [env.step(action)["truncated"] for _ in range(limit + 2)]
    assert flags == [False] * (limit - 1) + [True] * 3


@pytest.mark.parametrize("make,action,error,message", [
    (q.frozen_lake, 7, ValueError, "FrozenLake action must be 0-3, got 7"),
    (q.frozen_lake, [0.5, 1], ValueError, "FrozenLake requires a Discrete action (0-3)"),
    (q.cliff_walking, 4, ValueError, "CliffWalking action must be 0-3, got 4"),
    (q.cliff_walking, (1.0,), ValueError, "CliffWalking requires a Discrete action (0-3)"),
    (q.frozen_lake, -1, ValueError, "expected int (discrete) or list[float] (box), got int"),
    (q.frozen_lake, 2.0, ValueError, "expected int (discrete) or list[float] (box), got float"),
    (q.frozen_lake, "1", ValueError, "expected int (discrete) or list[float] (box), got str"),
    (q.frozen_lake, [1, "a"], ValueError, "expected int (discrete) or list[float] (box), got list"),
    (q.frozen_lake, 2 ** 64, ValueError, "expected int (discrete) or list[float] (box), got int"),
])
def test_bad_actions(make, action, error, message):
    env = make()
    env.reset()
    before = env.render()
    with pytest.raises(error) as info:
        env.step(action)
    assert str(info.value) == message
    assert env.render() == before


def test_spaces_renders_and_seeds():
    lake, cliff = q.frozen_lake(), q.cliff_walking()
    assert lake.observation_space() == {"kind": "discrete", "n": 16}
    assert lake.action_space() == {"kind": "discrete", "n": 4}
    assert lake.observation_space() is not lake.observation_space()
    assert cliff.observation_space() == {"kind": "discrete", "n": 48}
    assert lake.render() == "XFFF\nFHFH\nFFFH\nHFFG\n"
    assert cliff.render() == "............\n" * 3 + "XCCCCCCCCCCG\n"
    with pytest.raises(TypeError):
        q.EnvHandle()
    with pytest.raises(TypeError):
        q.frozen_lake(slippery=1)
    with pytest.raises(OverflowError) as info:
        lake.reset(seed=-1)
    assert "while processing 'seed'" in getattr(info.value, "__notes__", [])

    def trace(env, seed):
        env.reset(seed)
        return [env.step(i % 4)["observation"] for i in range(60)]

    a, b = q.frozen_lake(slippery=True), q.frozen_lake(slippery=True)
    assert trace(a, 3) == trace(b, 3)
    assert trace(a, 3) != trace(a, 4)
    # Without a seed the stream runs on instead of starting again.
    first = trace(a, 11)
    a.reset()
    again = [a.step(i % 4)["observation"] for i in range(60)]
    assert again != first


def make_callable(reset_answer=(0, None), step_answer=None, seen=None):
    def reset(seed):
        if seen is not None:
            seen.append(seed)
        if isinstance(reset_answer, Exception):
            raise reset_answer
        return reset_answer

    def step(action):
        if seen is not None:
            seen.append(action)
        if isinstance(step_answer, Exception):
            raise step_answer
        return step_answer

    return q.callable_environment(reset, step, 16, 4)


class BadStr:
    def __str__(self):
        raise KeyError("no text")


@pytest.mark.parametrize("answer,message", [
    ((0, None, 1), "reset() must return a 2-tuple (obs, info), got len=3"),
    ([0, None], "reset() must return (obs, info) tuple: 'list' object is not an instance of 'tuple'"),
    (None, "reset() must return (obs, info) tuple: 'None' is not an instance of 'tuple'"),
    (("x", None), "reset() observation conversion: ValueError: expected int (discrete) or list[float] (box), got str"),
    ((0, [1]), "reset() info must be dict or None: 'list' object is not an instance of 'dict'"),
    ((0, {1: 2}), "reset() info key: TypeError: 'int' object is not an instance of 'str'"),
    ((0, {"k": BadStr()}), "reset() info value: KeyError: 'no text'"),
    (ValueError("bad"), "reset() callback raised: ValueError: bad"),
])
def test_callable_reset_contract(answer, message):
    env = make_callable(reset_answer=answer)
    with pytest.raises(ValueError) as info:
        env.reset()
    assert str(info.value) == message


@pytest.mark.parametrize("answer,message", [
    ({"observation": 3}, "step() dict missing 'reward'"),
    ({"reward": 1.0}, "step() dict missing 'observation'"),
    ({}, "step() dict missing 'observation'"),
    ([3], "step() must return a dict: 'list' object is not an instance of 'dict'"),
    (None, "step() must return a dict: 'None' is not an instance of 'dict'"),
    ({"observation": "s", "reward": "x"},
     "step() observation conversion: ValueError: expected int (discrete) or list[float] (box), got str"),
    ({"observation": 1, "reward": "x"}, "step() reward must be float: TypeError: must be real number, not str"),
    (ValueError("bad"), "step() callback raised: ValueError: bad"),
    (TypeError("t"), "step() callback raised: TypeError: t"),
])
def test_callable_step_contract(answer, message):
    env = make_callable(step_answer=answer)
    with pytest.raises(ValueError) as info:
        env.step(1)
    assert str(info.value) == message


@pytest.mark.parametrize("answer,expected", [
    ({"observation": 3, "reward": 1}, (3, 1.0, False, False)),
    ({"observation": 100, "reward": 0.5, "terminated": 1}, (100, 0.5, False, False)),
    ({"observation": 3, "reward": 0, "terminated": True, "truncated": False}, (3, 0.0, True, False)),
    ({"observation": [0.25, 1], "reward": 0.0, "truncated": True, "info": {"x": 1}}, ([0.25, 1.0], 0.0, False, True)),
])
def test_callable_step_answers(answer, expected):
    got = make_callable(step_answer=answer).step(2)
    assert (got["observation"], got["reward"], got["terminated"], got["truncated"]) == expected
    assert got["info"] == {}


def test_callable_arguments_info_and_construction():
    seen = []
    env = make_callable(reset_answer=(0, {"k": 5, "s": 'a"b'}), step_answer={"observation": 1, "reward": 0}, seen=seen)
    assert env.reset() == (0, {"k": '"5"', "s": '"a\\"b"'})
    env.reset(7)
    env.reset(2 ** 63)
    env.step(3)
    env.step([0.5, 2])
    assert seen == [-1, 7, -(2 ** 63), 3, [0.5, 2.0]]
    assert env.render() is None
    assert env.action_space() == {"kind": "discrete", "n": 4}
    for args, message in [((0, 0), "observation_space_n must be > 0 (discrete)"),
                          ((1, 0), "action_space_n must be > 0 (discrete)")]:
        with pytest.raises(ValueError) as info:
            q.callable_environment(None, None, *args)
        assert str(info.value) == message
    with pytest.raises(OverflowError):
        q.callable_environment(None, None, -1, 1)
    # Nothing checks callability until the first call.
    lazy = q.callable_environment(None, None, 2, 2)
    with pytest.raises(ValueError) as info:
        lazy.reset()
    assert str(info.value).startswith("reset() callback raised: TypeError: ")
