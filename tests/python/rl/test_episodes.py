"""The native episode loop and training runs, and how they hold up against
callbacks that misbehave and threads that share an environment."""
import random
import sys
import threading
import time

import pytest

from quorvel import _quorvel as q


def greedy(cls=q.QLearning, seed=0):
    return cls(0.5, 0.9, q.EpsilonSchedule(0.0, 0.0, 1), seed=seed)


def scripted_env(episodes):
    """Each episode: a list of (reward, terminated, truncated) steps."""
    state = {"episode": -1, "step": 0}

    def reset(seed):
        state["episode"] += 1
        state["step"] = 0
        return (0, None)

    def step(action):
        reward, terminated, truncated = episodes[state["episode"]][state["step"]]
        state["step"] += 1
        return {"observation": state["step"], "reward": reward, "terminated": terminated, "truncated": truncated}

    return q.callable_environment(reset, step, 8, 2)


@pytest.mark.parametrize("cls", [q.QLearning, q.Sarsa])
def test_greedy_walks(cls):
    cliff = q.run_tabular_episode(q.cliff_walking(), greedy(cls))
    assert (cliff.steps, cliff.total_reward, cliff.terminated) == (5, -104.0, True)
    assert repr(cliff) == "EpisodeStats(total_reward=-104.000, steps=5, terminated=true)"
    lake = q.run_tabular_episode(q.frozen_lake(), greedy(cls))
    assert (lake.steps, lake.total_reward, lake.terminated) == (160, 0.0, False)


def test_training_statistics():
    env = scripted_env([[(0.0, False, False), (1.0, True, False)], [(0.0, True, False)], [(1.0, False, True)]])
    stats = q.train_tabular(env, greedy(), 3, seed=7)
    assert len(stats) == 3
    assert stats.episode_rewards == [1.0, 0.0, 1.0]
    assert stats.episode_lengths == [2, 1, 1]
    assert [e.terminated for e in stats.episodes] == [True, True, False]
    assert stats.mean_reward() == pytest.approx(2 / 3)
    assert stats.success_rate() == pytest.approx(1 / 3)
    assert stats.mean_length() == pytest.approx(4 / 3)
    assert repr(stats) == "TrainingStats(episodes=3, mean_reward=0.667, success_rate=0.333)"
    rewards = stats.episode_rewards
    rewards.append(5.0)
    assert stats.episode_rewards == [1.0, 0.0, 1.0]


def test_seeds_and_reproducibility():
    seen = []

    def reset(seed):
        seen.append(seed)
        return (0, None)

    env = q.callable_environment(reset, lambda a: {"observation": 0, "reward": 0.0, "terminated": True}, 2, 2)
    q.train_tabular(env, greedy(), 3, seed=7)
    q.train_tabular(env, greedy(), 2, seed=2 ** 64 - 1)
    q.train_tabular(env, greedy(), 2)
    assert seen == [7, 8, 9, -1, 0, -1, -1]

    def run():
        agent = q.QLearning(0.1, 0.95, q.EpsilonSchedule(1.0, 0.05, 2000), seed=11)
        return q.train_tabular(q.frozen_lake(slippery=True), agent, 300, seed=5)

    a, b = run(), run()
    assert a.episode_rewards == b.episode_rewards and a.episode_lengths == b.episode_lengths
    learned = q.QLearning(0.1, 0.99, q.EpsilonSchedule(1.0, 0.01, 20000), seed=1)
    trained = q.train_tabular(q.frozen_lake(), learned, 3000, seed=0)
    assert sum(trained.episode_rewards[-200:]) > 150  # the deterministic lake is learned


@pytest.mark.parametrize("agent", [None, 3, q.TabularExperience(0, 0, 0.0, 0, False, 1), q.EpsilonSchedule(0, 0, 1)])
def test_agent_must_be_a_learner(agent):
    for call in (lambda: q.run_tabular_episode(q.frozen_lake(), agent),
                 lambda: q.train_tabular(q.frozen_lake(), agent, 0)):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == "agent must be a QLearning or Sarsa instance"


def test_argument_and_environment_errors():
    with pytest.raises(TypeError) as info:
        q.run_tabular_episode(greedy(), greedy())
    assert "while processing 'env'" in info.value.__notes__
    with pytest.raises(OverflowError):
        q.train_tabular(q.frozen_lake(), greedy(), -1)
    boxed = q.callable_environment(lambda s: ([0.5], None), lambda a: {}, 2, 2)
    with pytest.raises(ValueError) as info:
        q.run_tabular_episode(boxed, greedy())
    assert str(info.value) == "TabularTrainer requires Discrete observations, got Box([0.5])"
    failing = q.callable_environment(lambda s: (0, None), lambda a: 1 / 0, 2, 2)
    with pytest.raises(ValueError) as info:
        q.train_tabular(failing, greedy(), 5)
    assert str(info.value) == "step() callback raised: ZeroDivisionError: division by zero"


def test_callbacks_that_reenter_or_misuse():
    holder = {}
    agent = greedy()

    def reenter(action):
        holder["env"].step(0)

    def use_agent(action):
        agent.act(0, 2)

    def drop_handle(action):
        holder.pop("env", None)
        return {"observation": 0, "reward": 0.0, "terminated": True}

    def train_inside(action):
        q.train_tabular(holder["env"], greedy(), 1)

    cases = [
        (reenter, "step() callback raised: RuntimeError: environment is already in use by this thread "
                  "(re-entrant call from a callback)"),
        (use_agent, "step() callback raised: RuntimeError: Already borrowed"),
        (train_inside, "step() callback raised: RuntimeError: environment is already in use by this thread "
                       "(re-entrant call from a callback)"),
    ]
    for step, message in cases:
        holder["env"] = q.callable_environment(lambda s: (0, None), step, 2, 2)
        with pytest.raises(ValueError) as info:
            q.run_tabular_episode(holder["env"], agent)
        assert str(info.value) == message
    holder["env"] = q.callable_environment(lambda s: (0, None), drop_handle, 2, 2)
    assert q.run_tabular_episode(holder["env"], agent).steps == 1
    assert "env" not in holder
    # The handle's own step re-entering through reset.
    env = q.callable_environment(lambda s: (env.step(0), None), lambda a: {}, 2, 2)
    with pytest.raises(ValueError) as info:
        env.reset()
    assert "re-entrant call from a callback" in str(info.value)
    assert agent.act(0, 2) in (0, 1)  # the borrow was given back


def test_fuzzed_actions_and_answers_raise_value_or_type_errors():
    rng = random.Random(1234)
    pool = [0, 1, 3, 4, -5, 2 ** 70, 1.5, "x", None, [], [1, "a"], (2.0,), {1: 2}, object(), True, b"ab", [[1]]]
    answers = pool + [{"observation": rng.choice(pool), "reward": rng.choice(pool)} for _ in range(40)]
    for _ in range(300):
        answer = rng.choice(answers)
        env = q.callable_environment(lambda s, a=answer: (a, None), lambda x, a=answer: a, 4, 4)
        for call in (lambda: env.reset(), lambda: env.step(rng.choice(pool)), lambda: q.frozen_lake().step(rng.choice(pool)),
                     lambda: q.run_tabular_episode(env, greedy())):
            try:
                call()
            except (ValueError, TypeError):
                pass


def test_loop_lets_other_threads_run():
    ticks = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks[0] += 1

    counter = threading.Thread(target=count)
    counter.start()
    try:
        before = ticks[0]
        agent = q.QLearning(0.1, 0.99, q.EpsilonSchedule(1.0, 0.1, 10000), seed=0)
        q.train_tabular(q.frozen_lake(slippery=True), agent, 20000, seed=0)
        during = ticks[0] - before
    finally:
        stop.set()
        counter.join()
    assert during > 1000


def test_threads_on_one_environment_are_serialised():
    inside = [0]
    overlap = [False]

    def reset(seed):
        return (0, None)

    def step(action):
        inside[0] += 1
        if inside[0] > 1:
            overlap[0] = True
        # A sleep gives up the interpreter lock: without the environment's own
        # lock another thread's step would run inside this one.
        time.sleep(0.001)
        inside[0] -= 1
        return {"observation": 0, "reward": 0.0, "truncated": True}

    env = q.callable_environment(reset, step, 2, 2)
    errors = []

    def worker(seed):
        try:
            for _ in range(5):
                q.train_tabular(env, q.Sarsa(0.5, 0.9, q.EpsilonSchedule(0.5, 0.5, 1), seed=seed), 200)
                env.step(0)
        except Exception as e:  # noqa: BLE001 - recorded for the assert
            errors.append(e)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in threads)
    assert errors == [] and overlap == [False]


def test_reference_counts_are_kept():
    reset = lambda s: (0, {"k": 1})  # noqa: E731
    step = lambda a: {"observation": 1, "reward": 1.0, "terminated": True}  # noqa: E731
    env = q.callable_environment(reset, step, 2, 2)
    agent = greedy()
    before = (sys.getrefcount(reset), sys.getrefcount(step), sys.getrefcount(agent), sys.getrefcount(env))
    for _ in range(200):
        q.train_tabular(env, agent, 3)
        env.reset()
        env.step(1)
        try:
            q.run_tabular_episode(env, None)
        except ValueError:
            pass
    assert (sys.getrefcount(reset), sys.getrefcount(step), sys.getrefcount(agent), sys.getrefcount(env)) == before
