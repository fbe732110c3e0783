"""The JSON readers under hostile input and the writers read back: seeded
mutations of valid action, result, message and schema texts raise only
ValueError or TypeError; every variant of every class reads back what it
wrote; and one message read from many threads at once shows one value."""
import itertools
import random
import threading

import pytest

from quorvel import _quorvel as q

A, R = q.OrchRecompositionAction, q.OrchRecompositionResult
D, E, C = q.OrchDelegationMessage, q.OrchEscalationMessage, q.OrchClarificationMessage
TRICKY = 'q"b\\s/\n\t\x01\x1f\x7f \u00e9\u2028\U0001f600'

ACTION_MAKERS = [
    lambda t: A.retry_node(t),
    lambda t: A.replace_node(t, t + "2", [t, ""]),
    lambda t: A.skip_node(t, t),
    lambda t: A.add_node(t, [], [t, t]),
    lambda t: A.remove_node(t),
    lambda t: A.abort_plan(t),
]
STRATEGIES = ["retry", "replace", "skip", "restructure", "abort"]


def every_record():
    """One object per variant, enumeration member and optional field of each class."""
    out = [make(t) for make in ACTION_MAKERS for t in ("", "n", TRICKY)]
    actions = [make("x") for make in ACTION_MAKERS]
    out += [R(s, TRICKY, actions[i:] + actions[:i]) for i, s in enumerate(STRATEGIES)]
    out += [R("Abort", "", [])]
    out += [D(TRICKY, [TRICKY, ""], p, deadline) for p in ("low", "normal", "high", "critical")
            for deadline in (None, "", TRICKY)]
    out += [E(s, TRICKY, [TRICKY], a, detail) for s, a in zip(("low", "medium", "high", "critical"),
                                                                ("retry", "recompose", "escalate_further", "abandon"))
            for detail in (None, TRICKY)]
    out += [C(TRICKY, b, r, o) for b, r in itertools.product((False, True), repeat=2)
            for o in (None, [], [TRICKY, "b"])]
    out += [q.OrchDesignedAgentSpec(TRICKY, "d", [TRICKY], tools, prompt, novel)
            for tools, prompt, novel in [(None, None, False), (["t"], TRICKY, True), ([], "", True)]]
    out += [q.OrchResearchResult([TRICKY], [], ""), q.OrchResearchResult([], [TRICKY, "f"], TRICKY)]
    return out


RECORDS = every_record()


@pytest.mark.parametrize("index", range(len(RECORDS)))
def test_every_record_reads_back_what_it_wrote(index):
    x = RECORDS[index]
    text = x.to_json()
    back = type(x).from_json(text)
    assert type(back) is type(x) and back.to_json() == text
    assert back is not x and repr(back) == repr(x)


def seeds():
    """(reader, valid text) pairs the mutations start from."""
    schema = '{"type":"object","properties":{"n":{"type":"integer","maximum":18446744073709551615}},"x":[1.5,null]}'
    return [
        (A.from_json, RECORDS[5].to_json()),
        (A.from_json, '["add_node","d",["c"],["a","b"]]'),
        (R.from_json, RECORDS[18].to_json()),
        (R.from_json, '["RETRY","d",[["skip_node","a","r"]]]'),
        (D.from_json, D("t", ["k"], "high", "fri").to_json()),
        (E.from_json, E("low", "p", ["m"], "abandon", "d").to_json()),
        (C.from_json, C("c", True, False, ["a"]).to_json()),
        (lambda text: q.OrchStructuredRequest("u", text), schema),
        (lambda text: q.OrchDelegationResult(True, text, text), '{"b":[1,{"c":-0.5e3}],"a":"\u00e9"}'),
    ]


ALPHABET = '{}[]",:0123456789-+.eE\\/ntruefalsbu \t\n\x00\x1f\u00e9\u2028\ud800\U0001f600'


def mutate(rng, text):
    chars = list(text)
    for _ in range(rng.randint(1, 5)):
        op = rng.randrange(4)
        i = rng.randrange(len(chars) + 1)
        if op == 0 and chars:
            del chars[min(i, len(chars) - 1)]
        elif op == 1:
            chars.insert(i, rng.choice(ALPHABET))
        elif op == 2 and chars:
            chars[min(i, len(chars) - 1)] = rng.choice(ALPHABET)
        else:
            j = rng.randrange(len(chars) + 1)
            chars[i:i] = chars[min(i, j):max(i, j)]  # a slice doubled: keys and values repeat
    return "".join(chars)


def test_mutated_texts_raise_only_value_or_type_errors():
    rng = random.Random(20_000)
    cases = seeds()
    accepted = refused = 0
    for n in range(20_000):
        read, seed = cases[n % len(cases)]
        text = mutate(rng, seed)
        try:
            obj = read(text)
        except (ValueError, TypeError):
            refused += 1
            continue
        accepted += 1
        # Whatever was accepted writes a text that reads back to itself.
        if hasattr(obj, "to_json"):
            again = type(obj).from_json(obj.to_json())
            assert again.to_json() == obj.to_json(), text
    assert refused > 1_000 and accepted > 100


def test_one_message_read_by_eight_threads_shows_one_value():
    m = E("high", TRICKY, [str(i) for i in range(50)], "escalate_further", TRICKY)
    expected = (m.to_json(), m.severity.name, m.problem, m.attempted_mitigations, m.recommended_action.name,
                m.detail, repr(m))
    barrier = threading.Barrier(8)
    seen, errors = [], []

    def reader():
        try:
            barrier.wait()
            mine = set()
            for _ in range(300):
                mine.add((m.to_json(), m.severity.name, m.problem, tuple(m.attempted_mitigations),
                          m.recommended_action.name, m.detail, repr(m)))
            seen.append(mine)
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=reader) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    want = expected[:3] + (tuple(expected[3]),) + expected[4:]
    assert len(seen) == 8 and all(s == {want} for s in seen)
