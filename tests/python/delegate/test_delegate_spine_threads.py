"""Eight threads reading and writing one spine text agree with a single
thread: the wrappers share no state of their own."""

import json
import threading

from quorvel import _quorvel as q

import delegate_spine_data as data


def test_eight_threads_agree_with_one():
    text = json.dumps(dict(data.MESSAGE, payload={"k": [1.5, "\u00e9", None], "b": {"z": 1, "a": 2}}))
    expected = q.DelegateMessage.from_json(text).to_json()
    shared = q.DelegateMessage.from_json(text)
    results = [None] * 8
    start = threading.Barrier(8)

    def work(slot):
        start.wait()
        texts = set()
        for _ in range(5000):
            texts.add(q.DelegateMessage.from_json(text).to_json())
            texts.add(shared.to_json())
        results[slot] = texts

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [{expected}] * 8


def test_eight_threads_over_the_governance_wrappers_agree_with_one():
    import delegate_governance_data as g

    records = [(getattr(q, name), json.dumps(obj)) for name, obj in g.FILLED + g.MINIMAL]
    expected = [(cls.from_json(text).to_json(), repr(cls.from_json(text))) for cls, text in records]
    shared = [cls.from_json(text) for cls, text in records]
    results = [None] * 8
    start = threading.Barrier(8)

    def work(slot):
        start.wait()
        seen = []
        for _ in range(200):
            seen = [(cls.from_json(text).to_json(), repr(value)) for (cls, text), value in zip(records, shared)]
            if seen != expected:
                break
        results[slot] = seen

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * 8
