"""Exploration schedules, tabular experiences, the two learners, the replay
buffer and the statistics records."""
import math

import pytest

from quorvel import _quorvel as q


def test_schedule_decays_and_prints():
    s = q.EpsilonSchedule(1.0, 0.1, 10)
    assert repr(s) == "EpsilonSchedule(current=1.0000)"
    got = [s.get_and_step() for _ in range(12)]
    assert got[:4] == pytest.approx([1.0, 0.91, 0.82, 0.73])
    assert got[10] == got[11] == 0.09999999999999998
    s.reset()
    assert s.current() == s.current() == 1.0
    for _ in range(5):
        s.get_and_step()
    assert repr(s) == "EpsilonSchedule(current=0.5500)"
    assert q.EpsilonSchedule(1.0, 0.1, 0).current() == 0.09999999999999998
    assert q.EpsilonSchedule(0.0, 1.0, 2).get_and_step() == 0.0
    with pytest.raises(OverflowError):
        q.EpsilonSchedule(1.0, 0.1, -1)
    with pytest.raises(TypeError):
        q.EpsilonSchedule("a", 0.1, 1)


def test_experience_fields_and_checks():
    e = q.TabularExperience(1, 2, 1.0, 3, True, 4)
    assert repr(e) == "TabularExperience(state=1, action=2, reward=1, next_state=3, done=true)"
    assert (e.state, e.action, e.reward, e.next_state, e.done, e.num_actions, e.next_action) == (1, 2, 1.0, 3, True,
                                                                                                 4, None)
    assert q.TabularExperience(0, 0, 0.25, 1, False, 4, next_action=2).next_action == 2
    with pytest.raises(TypeError):
        q.TabularExperience(0, 0, 0.5, 1, 1, 4)
    with pytest.raises(OverflowError):
        q.TabularExperience(-1, 0, 0.5, 1, False, 4)
    with pytest.raises(AttributeError):
        e.state = 3


@pytest.mark.parametrize("cls", [q.QLearning, q.Sarsa])
def test_learner_basics(cls):
    greedy = cls(0.5, 0.9, q.EpsilonSchedule(0.0, 0.0, 1), seed=1)
    assert repr(greedy) == f"{cls.__name__}(entries=0)"
    assert greedy.best_action(0, 4) == 3
    assert greedy.best_action(0, 0) == 0
    assert [greedy.act(5, 4) for _ in range(5)] == [3] * 5
    with pytest.raises(RuntimeError) as info:
        greedy.act(0, 0)
    assert str(info.value) == "algorithm error: act requires num_actions > 0"
    exp = q.TabularExperience(0, 1, 1.0, 2, False, 4)
    greedy.update(exp)
    assert greedy.q_value(0, 1) == 0.5
    greedy.update(exp)
    assert greedy.q_value(0, 1) == 0.75
    assert greedy.q_value(9, 9) == 0.0
    assert greedy.q_table() == {(0, 1): 0.75}
    assert repr(greedy) == f"{cls.__name__}(entries=1)"
    greedy.update(q.TabularExperience(3, 1, 0.5, 0, True, 3))
    greedy.update(q.TabularExperience(3, 2, 0.5, 0, True, 3))
    assert greedy.best_action(3, 3) == 2
    assert greedy.best_action(True, 3) == 3 - 1
    with pytest.raises(TypeError):
        greedy.update((0, 1, 1.0, 2, False, 4))
    with pytest.raises(OverflowError):
        greedy.q_value(-1, 0)
    with pytest.raises(TypeError):
        cls(0.5, 0.9, "schedule")

    a = cls(0.5, 0.9, q.EpsilonSchedule(0.5, 0.5, 1), seed=42)
    b = cls(0.5, 0.9, q.EpsilonSchedule(0.5, 0.5, 1), seed=42)
    assert [a.act(i % 5, 6) for i in range(200)] == [b.act(i % 5, 6) for i in range(200)]
    explorer = cls(0.5, 0.9, q.EpsilonSchedule(1.0, 1.0, 1), seed=3)
    picks = {explorer.act(0, 4) for _ in range(200)}
    assert picks == {0, 1, 2, 3}
    assert explorer.act(0, 1) == 0


def test_update_rules_differ_on_the_next_value():
    ql = q.QLearning(1.0, 1.0, q.EpsilonSchedule(0.0, 0.0, 1), seed=0)
    sa = q.Sarsa(1.0, 1.0, q.EpsilonSchedule(0.0, 0.0, 1), seed=0)
    for agent in (ql, sa):
        agent.update(q.TabularExperience(2, 3, 5.0, 0, True, 4))  # Q(2, 3) = 5
        agent.update(q.TabularExperience(1, 0, 0.0, 2, False, 4))
        agent.update(q.TabularExperience(7, 0, 0.0, 2, False, 4, next_action=3))
    assert ql.q_value(1, 0) == 5.0  # the best of state 2
    assert sa.q_value(1, 0) == 0.0  # action 0 of state 2
    assert sa.q_value(7, 0) == 5.0
    inf = q.QLearning(0.5, 0.9, q.EpsilonSchedule(0.0, 0.0, 1), seed=0)
    inf.update(q.TabularExperience(0, 1, 1.0, 2, False, 0))
    assert inf.q_value(0, 1) == -math.inf
    # A schedule that has stepped carries its step into the learner; the
    # learner's own steps do not reach the Python object.
    sched = q.EpsilonSchedule(1.0, 0.0, 2)
    sched.get_and_step()
    learner = q.QLearning(0.5, 0.9, sched, seed=0)
    learner.update(q.TabularExperience(0, 0, 0.0, 1, False, 2))
    assert sched.current() == 0.5
    # At step 2 the rate is 0: always greedy.
    assert {learner.act(0, 2) for _ in range(50)} == {1}


def transition(i):
    return q.Transition(i, 0, float(i), [0.25, 1.0], False)


def test_transition_and_buffer():
    t = q.Transition(3, 1, 0.5, [0.25, 1.0], False)
    assert (t.state, t.action, t.reward, t.next_state, t.done) == (3, 1, 0.5, [0.25, 1.0], False)
    assert t.next_state is not t.next_state
    with pytest.raises(TypeError):
        q.Transition(3, 1, 0.5, 2, 1)
    with pytest.raises(ValueError) as info:
        q.Transition(-1, 1, 0.5, 2, False)
    assert str(info.value) == "expected int (discrete) or list[float] (box), got int"

    buf = q.ReplayBuffer(3, seed=5)
    assert buf.sample(0) == [] and buf.is_empty()
    for i in range(5):
        buf.push(transition(i))
    assert (len(buf), buf.is_full(), buf.capacity()) == (3, True, 3)
    batches = [[b.state for b in buf.sample(3)] for _ in range(60)]
    assert {s for batch in batches for s in batch} == {2, 3, 4}
    assert any(len(set(batch)) < 3 for batch in batches)  # drawn with replacement
    twin = q.ReplayBuffer(3, seed=5)
    for i in range(5):
        twin.push(transition(i))
    assert [[b.state for b in twin.sample(3)] for _ in range(60)] == batches
    buf.clear()
    assert buf.is_empty() and buf.capacity() == 3 and repr(buf) == "ReplayBuffer(len=0, capacity=3)"
    buf.push(transition(9))
    with pytest.raises(RuntimeError) as info:
        buf.sample(2)
    assert str(info.value) == "buffer error: requested batch_size=2 but buffer only has 1 transitions"
    with pytest.raises(RuntimeError) as info:
        q.ReplayBuffer(0, seed=1)
    assert str(info.value) == "buffer error: replay buffer capacity must be > 0"
    with pytest.raises(OverflowError) as info:
        q.ReplayBuffer(0, seed=-1)
    assert "while processing 'seed'" in info.value.__notes__
    with pytest.raises(TypeError):
        buf.push(q.TabularExperience(0, 0, 0.0, 0, False, 1))
    huge = q.ReplayBuffer(2 ** 64 - 1)
    huge.push(transition(1))
    assert len(huge) == 1


def test_statistics_records():
    stats = q.train_tabular(q.frozen_lake(), q.QLearning(0.5, 0.9, q.EpsilonSchedule(0.0, 0.0, 1), seed=0), 0)
    assert (len(stats), stats.episodes, stats.episode_rewards, stats.episode_lengths) == (0, [], [], [])
    assert (stats.mean_reward(), stats.success_rate(), stats.mean_length()) == (0.0, 0.0, 0.0)
    assert repr(stats) == "TrainingStats(episodes=0, mean_reward=0.000, success_rate=0.000)"
    for cls in (q.EpisodeStats, q.TrainingStats):
        with pytest.raises(TypeError):
            cls()
