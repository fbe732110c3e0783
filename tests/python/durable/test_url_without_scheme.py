"""A database URL written without its scheme begins with its user name,
password or host; every class that takes a URL, and configure_from_env,
refuses it without any of it in the error or in the log.

Each table runs in a child interpreter logging at trace level, so what it
prints on stderr is every log line the attempts made.
"""
import json
import os
import subprocess
import sys

import pytest

NO_SCHEME = "unsupported database URL: no scheme (expected postgresql://, postgres:// or sqlite://)"

# (url, the secrets in it); secrets are looked for ignoring case, since the
# text before the first ":" used to be echoed lower-cased.
URLS = [
    ("SecretPass@db:5432/x", ["SecretPass"]),
    ("alice_admin:Hunter2pw@db:5432/app", ["alice_admin", "Hunter2pw"]),
    ("Hunter2pw@db.internal/app", ["Hunter2pw", "db.internal"]),
    ("db-internal-host.corp:5432/app", ["db-internal-host"]),
    ("alice_admin:Hunter2pw@db/app?next=postgres://x", ["alice_admin", "Hunter2pw"]),
    ("//alice_admin:Hunter2pw@db/app", ["alice_admin", "Hunter2pw"]),
    # The driver reads anything but "postgres://" as key=value settings and
    # quotes the text it cannot read.
    ("postgres:Hunter2pw@db/app", ["Hunter2pw"]),
]

CHILD = r"""
import json, os, sys
from quorvel import _quorvel as q

openers = {
    "PostgresDlq": lambda url: q.PostgresDlq(url),
    "PostgresExecutionStore": lambda url: q.PostgresExecutionStore(url),
    "PostgresCheckpointStore": lambda url: q.PostgresCheckpointStore(url),
    "SqlxTaskQueue": lambda url: q.SqlxTaskQueue(url, "worker-1"),
    "SqlxDistributedLock": lambda url: q.SqlxDistributedLock(url),
}

def env_opener(function):
    def run(url):
        os.environ["QUORVEL_DATABASE_URL"] = url
        return getattr(q, function)(q.NodeRegistry())
    return run

openers["configure_from_env"] = env_opener("configure_from_env")
openers["configure_from_env_full"] = env_opener("configure_from_env_full")

out = []
for url in json.loads(sys.argv[1]):
    for name, opener in openers.items():
        try:
            opener(url)
            out.append([url, name, None, None])
        except Exception as e:
            out.append([url, name, type(e).__name__, str(e)])
print(json.dumps(out))
"""

OPENERS = [
    "PostgresDlq",
    "PostgresExecutionStore",
    "PostgresCheckpointStore",
    "SqlxTaskQueue",
    "SqlxDistributedLock",
    "configure_from_env",
    "configure_from_env_full",
]


@pytest.fixture(scope="module")
def attempts():
    env = {k: v for k, v in os.environ.items() if k in ("PATH", "PYTHONPATH", "LD_LIBRARY_PATH")}
    env["QUORVEL_LOG"] = "trace"
    proc = subprocess.run(
        [sys.executable, "-c", CHILD, json.dumps([url for url, _ in URLS])],
        env=env,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert proc.returncode == 0, proc.stderr
    return {(url, name): (kind, text) for url, name, kind, text in json.loads(proc.stdout)}, proc.stderr


@pytest.mark.parametrize("url, secrets", URLS)
@pytest.mark.parametrize("opener", OPENERS)
def test_url_without_scheme_is_refused_without_its_secrets(attempts, opener, url, secrets):
    results, _ = attempts
    kind, text = results[(url, opener)]
    assert kind == "RuntimeError"
    assert NO_SCHEME in text
    # The classes show the driver text as it is, configuration frames it.
    assert text == (f"database error: {NO_SCHEME}" if opener.startswith("configure") else NO_SCHEME)
    for secret in secrets:
        assert secret.lower() not in text.lower()


def test_no_log_line_shows_a_secret(attempts):
    _, log = attempts
    # The configuration logs its start, so the capture is not empty.
    assert "quorvel infrastructure auto-configured" in log
    for _, secrets in URLS:
        for secret in secrets:
            assert secret.lower() not in log.lower()


@pytest.mark.parametrize(
    "url, expected",
    [
        ("mysql://bob:hunter2@localhost/app", "unsupported database URL scheme: mysql"),
        ("MySQL+x.v2://bob:hunter2@localhost/app", "unsupported database URL scheme: mysql+x.v2"),
        ("mysql:bob@localhost", NO_SCHEME),
    ],
)
def test_a_scheme_is_named_only_when_written_with_slashes(url, expected):
    from quorvel import _quorvel as q

    with pytest.raises(RuntimeError) as e:
        q.PostgresDlq(url)
    assert str(e.value) == expected
