"""RetrieverLeaderboard: pushing report dicts, the two rankings, the JSON
text and reading it back, and what a bad report or document gives."""
import json
import math
import random
import threading

import pytest

from quorvel.rag_diagnostics import QueryEval, RAGDiagnostics, RetrieverLeaderboard

KEYS = ["recall_at_k_mean", "precision_at_k_mean", "mrr", "ndcg_at_k_mean", "utilization_mean", "k", "query_count"]


def report(mrr=0.5, ndcg=0.5, **over):
    r = {"recall_at_k_mean": 0.5, "precision_at_k_mean": 0.25, "mrr": mrr, "ndcg_at_k_mean": ndcg,
         "utilization_mean": 1.0, "k": 3, "query_count": 2}
    r.update(over)
    return r


def board_of(*pairs):
    board = RetrieverLeaderboard()
    for label, r in pairs:
        board.push(label, r)
    return board


def labels(rows):
    return [row["retriever"] for row in rows]


def test_new_leaderboard_is_empty():
    board = RetrieverLeaderboard()
    assert (len(board), board.rows(), board.rank_by_mrr(), board.rank_by_ndcg()) == (0, [], [], [])
    assert board.to_json() == '{"rows":[]}'
    assert repr(board) == "RetrieverLeaderboard(rows=0)"


def test_rows_keep_push_order_while_ranking_sorts_a_copy():
    board = board_of(("bm25", report(mrr=0.5)), ("dense", report(mrr=1.0)))
    assert labels(board.rank_by_mrr()) == ["dense", "bm25"]
    assert labels(board.rows()) == ["bm25", "dense"]
    assert repr(board) == "RetrieverLeaderboard(rows=2)" and len(board) == 2
    row = board.rows()[0]
    assert list(row) == ["retriever", "report"] and list(row["report"]) == KEYS
    row["report"]["mrr"] = 9.0
    assert board.rows()[0]["report"]["mrr"] == 0.5


@pytest.mark.parametrize(
    "values, order",
    [
        ([0.5, 0.5, 0.7], ["r2", "r0", "r1"]),  # ties keep push order
        (["NaN", 0.0], ["r1", "r0"]),  # NaN after 0.0
        ([float("nan"), -float("nan"), 1.0, "NaN"], ["r2", "r0", "r1", "r3"]),  # NaNs of either sign last, stable
        ([-0.0, 0.0], ["r1", "r0"]),  # +0.0 ranks before -0.0
        ([1.0, float("inf"), -float("inf")], ["r1", "r0", "r2"]),
    ],
)
def test_rankings_are_descending_stable_and_nan_last(values, order):
    by_mrr = board_of(*[(f"r{i}", report(mrr=v)) for i, v in enumerate(values)])
    by_ndcg = board_of(*[(f"r{i}", report(ndcg=v)) for i, v in enumerate(values)])
    assert labels(by_mrr.rank_by_mrr()) == order
    assert labels(by_ndcg.rank_by_ndcg()) == order


def test_compute_reports_push_unchanged_and_nan_stays_a_string():
    empty = RAGDiagnostics(3).compute([])
    full = RAGDiagnostics(3).compute([QueryEval("q", ["a", "b"], ["a"])])
    board = board_of(("empty", empty), ("full", full))
    assert [row["report"] for row in board.rows()] == [empty, full]
    assert board.to_json() == (
        '{"rows":[{"retriever":"empty","report":{"recall_at_k_mean":"NaN","precision_at_k_mean":"NaN","mrr":"NaN",'
        '"ndcg_at_k_mean":"NaN","utilization_mean":"NaN","k":3,"query_count":0}},'
        '{"retriever":"full","report":{"recall_at_k_mean":1.0,"precision_at_k_mean":0.3333333333333333,"mrr":1.0,'
        '"ndcg_at_k_mean":"NaN","utilization_mean":"NaN","k":3,"query_count":1}}]}'
    )


@pytest.mark.parametrize(
    "value, written",
    [
        (1.0, "1.0"), (0.0, "0.0"), (-0.0, "-0.0"), (1, "1.0"), (True, "1.0"),
        (1e15, "1000000000000000.0"), (1e16, "1e+16"), (1e-5, "0.00001"), (1.5e-7, "1.5e-7"),
        (0.1, "0.1"), (123.456, "123.456"), (-2.5e20, "-2.5e+20"),
        (float("nan"), '"NaN"'), (float("inf"), "null"), (-float("inf"), "null"),
    ],
)
def test_to_json_writes_means_in_the_fixture_form(value, written):
    text = board_of(("r", report(mrr=value))).to_json()
    assert f'"mrr":{written},' in text


def test_mean_conversions():
    class Half:
        def __float__(self):
            return 0.5

    board = board_of(("a", report(mrr=1)), ("b", report(mrr=Half())), ("c", report(mrr="NaN")))
    got = [row["report"]["mrr"] for row in board.rows()]
    assert got == [1.0, 0.5, "NaN"] and isinstance(got[0], float)


@pytest.mark.parametrize(
    "bad, exc, message",
    [
        (report(mrr="nan"), ValueError, 'mrr: expected float or string "NaN", got "nan"'),
        (report(ndcg='say "x"'), ValueError, 'ndcg_at_k_mean: expected float or string "NaN", got "say \\"x\\""'),
        (report(mrr=None), TypeError, 'mrr: expected float or string "NaN"'),
        (report(mrr=[1.0]), TypeError, 'mrr: expected float or string "NaN"'),
        ({k: v for k, v in report().items() if k != "query_count"}, KeyError, 'missing key "query_count"'),
        ({}, KeyError, 'missing key "recall_at_k_mean"'),
        (report(k=-1), OverflowError, None),
        (report(query_count=1.5), TypeError, None),
    ],
)
def test_push_refuses_a_bad_report_and_appends_nothing(bad, exc, message):
    board = board_of(("good", report()))
    with pytest.raises(exc) as e:
        board.push("bad", bad)
    if message is not None:
        assert e.value.args[0] == message
    assert not getattr(e.value, "__notes__", None)  # the key, not an argument, is named
    assert labels(board.rows()) == ["good"]


def test_push_reads_members_in_order():
    # A bad mean before the missing key is what is reported.
    bad = report(recall_at_k_mean="x")
    del bad["query_count"]
    with pytest.raises(ValueError, match="recall_at_k_mean"):
        RetrieverLeaderboard().push("r", bad)


def test_push_argument_errors_and_extra_keys():
    board = RetrieverLeaderboard()
    with pytest.raises(TypeError) as e:
        board.push("r", [("mrr", 1.0)])
    assert e.value.__notes__ == ["while processing 'report'"]
    with pytest.raises(TypeError) as e:
        board.push(3, report())
    assert e.value.__notes__ == ["while processing 'retriever'"]

    class Report(dict):
        pass

    board.push("", Report(report(extra="kept?")))
    assert board.rows()[0]["retriever"] == "" and "extra" not in board.rows()[0]["report"]


def test_push_takes_the_exclusive_borrow_before_reading_the_report():
    board = RetrieverLeaderboard()

    class Sneaky:
        def __float__(self):
            # The board is held by push while its report is read.
            with pytest.raises(RuntimeError, match="Already mutably borrowed"):
                len(board)
            return 0.25

    board.push("r", report(mrr=Sneaky()))
    assert board.rows()[0]["report"]["mrr"] == 0.25


def test_round_trip_rebuilds_equal_rows():
    board = board_of(
        ("bm25", report(mrr=0.1, ndcg="NaN")),
        ('quote " and \n line', report(mrr=1e-7, ndcg=-0.0, k=0, query_count=2**64 - 1)),
        ("ütf \x01 ctl", report(mrr=1e300)),
    )
    text = board.to_json()
    assert '"quote \\" and \\n line"' in text and "\\u0001" in text
    again = RetrieverLeaderboard.from_json(text)
    assert again.rows() == board.rows()
    assert math.copysign(1, again.rows()[1]["report"]["ndcg_at_k_mean"]) == -1
    assert again.to_json() == text
    assert board.from_json('{"rows":[]}').rows() == []  # callable on an instance too
    assert json.loads(text)["rows"][0]["report"]["ndcg_at_k_mean"] == "NaN"


def test_from_json_accepts_array_forms_whitespace_and_extra_members():
    text = ('  { "meta" : {"x": [1, 2]},\n "rows" : [ ["r1", [1, 0.5, 2, "NaN", 0, 5, 7]],'
            ' {"report": {"query_count": 1, "k": 2, "utilization_mean": 0, "ndcg_at_k_mean": 0,'
            ' "mrr": 0, "precision_at_k_mean": 0, "recall_at_k_mean": 0, "other": null}, "retriever": "r2"} ] }\n')
    rows = RetrieverLeaderboard.from_json(text).rows()
    assert labels(rows) == ["r1", "r2"]
    assert rows[0]["report"] == dict(zip(KEYS, [1.0, 0.5, 2.0, "NaN", 0.0, 5, 7]))
    assert RetrieverLeaderboard.from_json('[[["r", [0, 0, 0, 0, 0, 0, 0]]]]').rows()[0]["retriever"] == "r"


def one_row(report_text):
    return '{"rows":[{"retriever":"r","report":' + report_text + "}]}"


GOOD = '{"recall_at_k_mean":0,"precision_at_k_mean":0,"mrr":0,"ndcg_at_k_mean":0,"utilization_mean":0,"k":1,"query_count":1}'


@pytest.mark.parametrize(
    "text, reason",
    [
        (one_row(GOOD.replace('"mrr":0,', "")), "missing field `mrr`"),
        ('{"rows":[]', "EOF while parsing"),
        ('{"rows":[],"rows":[]}', "duplicate field `rows`"),
        ("{}", "missing field `rows`"),
        (one_row(GOOD.replace('"k":1', '"k":1,"k":2')), "duplicate field `k`"),
        ('{"rows":[{"report":' + GOOD + "}]}", "missing field `retriever`"),
        (one_row(GOOD.replace('"mrr":0', '"mrr":"nan"')), 'expected f64 or \\"NaN\\", got \\"nan\\"'),
        (one_row(GOOD.replace('"mrr":0', '"mrr":null')), 'an f64 or the string \\"NaN\\"'),
        (one_row(GOOD.replace('"mrr":0', '"mrr":true')), 'an f64 or the string \\"NaN\\"'),
        (one_row(GOOD.replace('"k":1', '"k":-1')), "u64"),
        (one_row(GOOD.replace('"k":1', '"k":1.5')), "u64"),
        (one_row(GOOD.replace('"k":1', '"k":18446744073709551616')), "u64"),
        ("[]", "struct RetrieverLeaderboard with 1 element"),
        ('{"rows":[["r"]]}', "struct LeaderboardRow with 2 elements"),
        (one_row("[1, 2, 3]"), "struct RAGReport with 7 elements"),
        ('{"rows":[]} x', "trailing characters"),
        ('"rows"', "struct RetrieverLeaderboard"),
        ("", "EOF"),
    ],
)
def test_from_json_errors_name_the_fault_and_its_position(text, reason):
    with pytest.raises(ValueError) as e:
        RetrieverLeaderboard.from_json(text)
    message = str(e.value).replace('"', '\\"')
    assert message.startswith("invalid leaderboard JSON: ")
    assert reason in message
    assert " at line " in message and " column " in message


def test_from_json_missing_field_position():
    text = '{"rows":[\n{"retriever":"r","report":' + GOOD.replace('"mrr":0,', "") + "}]}"
    with pytest.raises(ValueError) as e:
        RetrieverLeaderboard.from_json(text)
    # Placed at the report's closing brace, the last character read.
    column = text.splitlines()[1].rindex("}}]}") + 1
    assert str(e.value) == f"invalid leaderboard JSON: missing field `mrr` at line 2 column {column}"


def test_infinite_mean_is_written_as_null_and_refused_on_reading():
    text = board_of(("r", report(mrr=float("inf")))).to_json()
    assert '"mrr":null' in text
    with pytest.raises(ValueError, match="invalid leaderboard JSON"):
        RetrieverLeaderboard.from_json(text)


def test_from_json_refuses_bytes():
    with pytest.raises(TypeError) as e:
        RetrieverLeaderboard.from_json(b'{"rows":[]}')
    assert e.value.__notes__ == ["while processing 'json'"]


def test_from_json_survives_deep_nesting_and_random_text():
    with pytest.raises(ValueError):
        RetrieverLeaderboard.from_json("[" * 100_000)
    with pytest.raises(ValueError):
        RetrieverLeaderboard.from_json('{"rows":' + "[" * 100_000)
    with pytest.raises(ValueError):
        RetrieverLeaderboard.from_json('{"skip":' + "[" * 100_000 + ',"rows":[]}')
    rng = random.Random(93)
    alphabet = '{}[]",:0123456789.eE+-truefalsnNaN \n\\'
    text = "".join(rng.choice(alphabet) for _ in range(10 * 1024 * 1024))
    with pytest.raises(ValueError):
        RetrieverLeaderboard.from_json(text)
    raw = rng.randbytes(10 * 1024 * 1024).decode("latin-1")
    with pytest.raises(ValueError):
        RetrieverLeaderboard.from_json(raw)


def test_concurrent_pushes_lose_nothing():
    board = RetrieverLeaderboard()
    threads_n, per_thread = 8, 500
    start = threading.Barrier(threads_n)

    def pusher(t):
        start.wait()
        for i in range(per_thread):
            board.push(f"t{t}-{i}", report(mrr=t + i / per_thread))

    threads = [threading.Thread(target=pusher, args=(t,)) for t in range(threads_n)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    rows = board.rows()
    assert len(board) == threads_n * per_thread
    assert sorted(labels(rows)) == sorted(f"t{t}-{i}" for t in range(threads_n) for i in range(per_thread))
    for row in rows:
        t, i = map(int, row["retriever"][1:].split("-"))
        assert row["report"]["mrr"] == t + i / per_thread
    # Each thread's rows stay in its own push order.
    for t in range(threads_n):
        mine = [r for r in labels(rows) if r.startswith(f"t{t}-")]
        assert mine == [f"t{t}-{i}" for i in range(per_thread)]
