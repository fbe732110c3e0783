"""No password and no quoted row value in any message or log line of the
database framework: every class and function that takes a connection URL is
given key=value connection strings, URLs with passwords and texts that are no
URL; statements whose driver errors quote values run on SQLite, PostgreSQL
and MariaDB through each object that runs raw SQL.

Everything runs in a child interpreter logging at trace level, so what it
prints on stderr is every log line the attempts made.
"""
import json

import pytest
from express_support import make_express_db
from log_support import run_logged

from quorvel import _quorvel as q

# (text given as the URL, the secrets in it). Nothing listens on port 1.
URLS = [
    ("host=127.0.0.1 port=1 user=alice_kv password=PWkv1 dbname=d", ["PWkv1", "alice_kv"]),
    ("user=alice_kv password='PW kv2' host=127.0.0.1 port=1", ["PW kv2", "kv2"]),
    ("host=127.0.0.1 password=PWkv3", ["PWkv3"]),
    ("postgres://alice_url:PWurl4@127.0.0.1:1/app", ["PWurl4"]),
    ("mysql://alice_url:PWurl5@127.0.0.1:1/app", ["PWurl5"]),
    ("postgresql://alice_url:PW%zzurl6@127.0.0.1:1/app", ["PW%zzurl6", "zzurl6"]),
    ("postgresql://alice_url:PWurl7@[::1/app", ["PWurl7"]),
    ("oracle://alice_url:PWurl8@127.0.0.1:1/app?password=PWq8", ["PWurl8", "PWq8"]),
    ("alice_url:PWurl9@127.0.0.1:1/app", ["PWurl9"]),
    ("jdbc:postgresql://alice_url:PWurl10@h/app", ["PWurl10"]),
]

OPENERS = ["Zantoria", "ZantoriaExpress", "ZantoriaExpressSync", "DataFabricEngine", "LazyZantoria.get"]

# Statements whose driver errors quote a value; each value is a secret.
SETUP = "CREATE TABLE sec_t (k VARCHAR(20) PRIMARY KEY, n INTEGER)"
STATEMENTS = [
    "INSERT INTO sec_t (k, n) VALUES ('s3cretDup', 1)",  # the second time: a duplicate key
    "INSERT INTO sec_t (k, n) VALUES ('s3cretDup', 1)",
    "INSERT INTO sec_t (k, n) VALUES ('other', 's3cretInt')",
    "ALTER USER x PASSWORD 's3cretPw' BOGUS",
    "SELECT 's3cretOpen",
    "SELECT 1 's3cretTokA' 's3cretTokB'",
]
VALUES = ["s3cretDup", "s3cretInt", "s3cretPw", "s3cretOpen", "s3cretTokA", "s3cretTokB"]
# The statements a backend runs without an error (SQLite stores text in an
# INTEGER column; the first insert succeeds everywhere).
SUCCEEDS = {("sqlite", 0), ("postgres", 0), ("mariadb", 0), ("sqlite", 2)}
RUNNERS = ["Zantoria.execute_raw", "ZantoriaExpress.execute_raw", "ZantoriaExpressSync.execute_raw_blocking"]

CHILD = r"""
import json, sys
from quorvel import _quorvel as q

urls, backends, statements, setup = json.loads(sys.argv[1])

openers = {
    "Zantoria": lambda u: q.Zantoria(u),
    "ZantoriaExpress": lambda u: q.ZantoriaExpress(u),
    "ZantoriaExpressSync": lambda u: q.ZantoriaExpressSync(u),
    "DataFabricEngine": lambda u: q.DataFabricEngine(u),
    "LazyZantoria.get": lambda u: q.LazyZantoria(u).get(),
}
runners = {
    "Zantoria.execute_raw": (q.Zantoria, "execute_raw"),
    "ZantoriaExpress.execute_raw": (q.ZantoriaExpress, "execute_raw"),
    "ZantoriaExpressSync.execute_raw_blocking": (q.ZantoriaExpressSync, "execute_raw_blocking"),
}

def attempt(f):
    try:
        f()
        return None
    except Exception as e:
        return str(e)

opened = []
for url in urls:
    for name, opener in openers.items():
        opened.append([url, name, attempt(lambda: opener(url))])

ran = []
for kind, url in backends:
    for name, (make, method) in runners.items():
        db = make(url)
        run = getattr(db, method)
        run("DROP TABLE IF EXISTS sec_t")
        run(setup)
        for i, sql in enumerate(statements):
            ran.append([kind, name, i, attempt(lambda: run(sql))])
        run("DROP TABLE sec_t")
        db.close()
print(json.dumps([opened, ran]))
"""


@pytest.fixture(scope="module")
def attempts(tmp_path_factory):
    dbs = {kind: make_express_db(kind, tmp_path_factory.mktemp(kind)) for kind in ("sqlite", "postgres", "mariadb")}
    try:
        arg = json.dumps([[url for url, _ in URLS], [[k, d.url] for k, d in dbs.items()], STATEMENTS, SETUP])
        out, lines = run_logged(f"import sys; sys.argv[1:] = [{arg!r}]\n" + CHILD, level="trace", timeout=300)
    finally:
        for d in dbs.values():
            d.close()
    opened, ran = json.loads(out)
    return ({(url, name): text for url, name, text in opened}, {(k, name, i): text for k, name, i, text in ran},
            lines)


@pytest.mark.parametrize("opener", OPENERS)
@pytest.mark.parametrize("url, secrets", URLS)
def test_a_url_taking_class_never_echoes_the_url(attempts, opener, url, secrets):
    opened, _, _ = attempts
    text = opened[(url, opener)]
    assert text is not None, "the text is no reachable database: the call must fail"
    for secret in secrets:
        assert secret.lower() not in text.lower(), text


@pytest.mark.parametrize("runner", RUNNERS)
@pytest.mark.parametrize("kind", ["sqlite", "postgres", "mariadb"])
def test_driver_errors_show_no_quoted_value(attempts, kind, runner):
    _, ran, _ = attempts
    for i, sql in enumerate(STATEMENTS):
        text = ran[(kind, runner, i)]
        if (kind, i) in SUCCEEDS:
            assert text is None, (sql, text)
            continue
        assert text is not None and text.startswith("SQL execution failed"), (sql, text)
        for value in VALUES:
            assert value.lower() not in text.lower(), (sql, text)


def test_no_log_line_shows_a_secret_or_a_value(attempts):
    _, _, lines = attempts
    assert any(line.startswith("DEBUG") for line in lines), \
        "no debug line was captured: the check would prove nothing"
    secrets = [s for _, ss in URLS for s in ss] + VALUES
    for line in lines:
        for secret in secrets:
            assert secret.lower() not in line.lower(), line


@pytest.mark.parametrize("message, value", [
    ("Duplicate entry 's3cretDup' for key 'PRIMARY'", "s3cretDup"),
    ("duplicate key value violates unique constraint: Key (k)=(s3cretKey) already exists.", "s3cretKey"),
    ("not found: Failing row contains (1, s3cretRow).", "s3cretRow"),
    ("Incorrect integer value: 's3cretInt' for column `d`.`t`.`n` at row 1", "s3cretInt"),
    ("configuration error: bad url postgres://alice:s3cretPw@h/db", "s3cretPw"),
])
def test_the_error_enhancer_shows_no_row_value(message, value):
    enhanced = q.ErrorEnhancer.enhance(message, "M", "t", None, ["k", "n"])
    for text in (enhanced["original_message"], enhanced["context"], enhanced["suggestion"] or ""):
        assert value not in text, enhanced
