"""One LlmClient under many Python threads: the mock's controls and
recorders stay exact while other threads embed through a fake, and each
call lets the others run."""
import threading

from net_kit import Reply
from quorvel import _quorvel as q

THREADS = 16
ROUNDS = 25


def run_all(targets):
    errors = []

    def guard(fn):
        def body():
            try:
                fn()
            except BaseException as e:  # noqa: BLE001 (reported below)
                errors.append(e)
        return body

    threads = [threading.Thread(target=guard(t)) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not any(t.is_alive() for t in threads)
    assert errors == []


def test_mock_controls_and_recorders_under_threads_beside_embeddings(openai):
    openai.script([Reply(200, {"data": [{"index": 0, "embedding": [1.0, 2.0]}]})])
    mock = q.LlmClient.mock()
    real = q.LlmClient.from_env()
    seen = []

    def completer(n):
        def body():
            for i in range(ROUNDS):
                mock.add_response(f"r{n}-{i}")
                text, _ = q._llm_complete(mock, f"p{n}-{i}")
                seen.append(text)
                assert mock.call_count >= 1 and mock.is_mock
                assert mock.last_prompt is not None
                assert len(mock.prompt_history) >= 1
        return body

    def embedder():
        for _ in range(ROUNDS):
            assert real.embed(["x"], "openai") == [[1.0, 2.0]]

    run_all([completer(n) for n in range(THREADS)] + [embedder] * 4)
    assert mock.call_count == THREADS * ROUNDS
    history = mock.prompt_history
    assert sorted(history) == sorted(f"p{n}-{i}" for n in range(THREADS) for i in range(ROUNDS))
    # Every queued response is served exactly once, whichever thread took it.
    assert sorted(seen) == sorted(f"r{n}-{i}" for n in range(THREADS) for i in range(ROUNDS))
    assert len(openai.requests) == 4 * ROUNDS
    assert q._tamrix_tasks_on_row() == 0


def test_one_deployment_raced_by_two_threads_is_consumed_once():
    for _ in range(50):
        d = q._llm_deployment("openai", "sk-race")
        start = threading.Barrier(2)
        won, lost = [], []

        def take():
            start.wait()
            try:
                won.append(q.LlmClient.from_deployment(d, ungoverned=True))
            except RuntimeError as e:
                lost.append(str(e))

        run_all([take, take])
        assert len(won) == 1
        assert lost == ["LlmDeployment already consumed by LlmClient.from_deployment()"]


def test_an_embedding_wait_lets_other_threads_run(openai):
    openai.script([Reply(200, {"data": [{"index": 0, "embedding": [0.0]}]}, delay=0.5)])
    client = q.LlmClient.from_env()
    ticks = []
    done = threading.Event()

    def ticker():
        while not done.is_set():
            ticks.append(1)
            done.wait(0.01)

    t = threading.Thread(target=ticker)
    t.start()
    try:
        assert client.embed(["x"], "openai") == [[0.0]]
    finally:
        done.set()
        t.join()
    assert len(ticks) >= 10
