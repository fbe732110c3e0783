"""What the bench/*.py scripts share; not a benchmark itself (scripts/bench.sh
skips it). A script run as `python3 bench/bench_x.py` finds it beside itself.

    rounds(default, var="QUORVEL_BENCH_ROUNDS")   rounds from the environment
    build_dir(default="build")                      $BUILD_DIR
    binary(name)                                    $BUILD_DIR/bench/<name>
    service_url(kind)                               QUORVEL_TEST_<KIND>_URL or None
    required_postgres_url()                         the PostgreSQL URL in the clear, or None
                                                    after saying how to start the server
    without_tls(url)                                a PostgreSQL URL with sslmode=disable
    database_env(sqlite_path, pg_url)               the environment of a database bench
    SQLITE_PRAGMAS                                  the settings ours gives SQLite connections
    make_sqlite_rows(path, table, rows)             a SQLite table of rows (id, v, s)
    django_postgres(url)                            Django's DATABASES entry for a URL
    sqlalchemy_postgres(url)                        SQLAlchemy's psycopg2 URL for it
    free_port()                                     a loopback port free now
    wait_accepting(port, deadline=15.0)             whether a loopback listener came up in time
    serve_script(folder, name, source)              (process, port) of a server script given its port
    timed(fn)                                       seconds of one call
    sample(fn, n)                                   n timed calls
    await sample_async(round_fn, n)                 n timed rounds of a coroutine function
    alternate(ours_fn, peer_fn, n)                  n rounds, ours then the peer
    section_wanted(name)                            a section named on the command line, or all
    require_equal(ok, what)                         prints the held-equal check; exits if it fails
    compare_ms(ours, peer, goal, peer_name="peer")  both medians, the ratio and the goal's verdict
    noop_grid(levels, width)                        a NoOpNode grid as (registry, workflow, networkx graph)
    timed_ns(fn, n, warmup=0)                       nanoseconds of n calls
    best(fn, number, repeat=5)                      seconds per call of the fastest round
    percentiles(samples)                            (p50, p99)
    timed_threads(threads, barrier)                 seconds from release to the last join
    summary(samples)                                (median, lowest, highest)
    verdict(ok, met="met", missed="missed")         the goal's word
    show(label, samples, width, fmt)                "  label median X   spread A .. B"
    fmt_us(seconds, width=10, digits=3)             "   12.345 us"
    fmt_us_ms(seconds)                              us below 10 ms, ms above
    report_ms(name, times, ours=None, digits=1)     "  name  12.3 ms [a-b]  ratio"
    gbench(name, repetitions, args, env, build, skip_errors)
                                                    iteration records of a
                                                    Google Benchmark program
    seconds(record)                                 its real time in seconds
    by_run(records, value=seconds, base=False)      {run name: [values]}
    report_pair(name, ours, peer, unit_count, unit, goal)
                                                    ours/peer per unit, ratio, goal
    one_node(type_name, config=None)                (Runtime, one-node workflow)
    node_workflow(registry, type_name, config=None) a one-node workflow on a registry
    TASK_CLAIM_SQL, TASK_COMPLETE_SQL               the task queue's statements
    start_script(script, *args, stdin=None)         (process, port) of a server script
    serve_http_client_bench(threads)                (process, port) of bench_http_client --serve
    keepalive_server(body, backlog=64, delay=0.0)   a loopback HTTP/1.1 server answering
                                                    every request with body, after delay s
    provider_key()                                  OPENAI_API_KEY for the fakes
    with fake_provider(host, reply) as (port, ca):  a TLS chat fake routed for host
    provider_connection(port, ca)                   http.client's connection to it
"""
import contextlib
import json
import os
import socket
import statistics
import subprocess
import sys
import time
import timeit

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
TEST_KIT = os.path.join(ROOT, "tests", "python")

_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def rounds(default, var="QUORVEL_BENCH_ROUNDS"):
    return int(os.environ.get(var, str(default)))


def build_dir(default="build"):
    return os.environ.get("BUILD_DIR", default)


def binary(name, build=None):
    return os.path.join(build or build_dir(), "bench", name)


def service_url(kind):
    """kind: POSTGRES, MYSQL, REDIS, NATS (scripts/services.sh exports them)."""
    return os.environ.get(f"QUORVEL_TEST_{kind.upper()}_URL")


def required_postgres_url():
    url = service_url("postgres")
    if not url:
        print("QUORVEL_TEST_POSTGRES_URL is not set (source scripts/services.sh; services_start_postgres)",
              file=sys.stderr)
        return None
    return without_tls(url)


def without_tls(url):
    """The peers and the programs talk to the local test server in the clear."""
    return url + ("&" if "?" in url else "?") + "sslmode=disable"


def database_env(sqlite_path, pg_url):
    """The environment of a database bench program: the SQLite file it uses
    and, when set, the PostgreSQL server (else a note that its rows are left
    out)."""
    env = {"QV_BENCH_SQLITE_PATH": sqlite_path}
    if pg_url:
        env["QUORVEL_TEST_POSTGRES_URL"] = without_tls(pg_url)
    else:
        print("QUORVEL_TEST_POSTGRES_URL is not set: PostgreSQL rows left out", file=sys.stderr)
    return env


# The settings ours gives every SQLite connection; the peers get them too,
# so no side pays a full sync per commit that the other does not.
SQLITE_PRAGMAS = ("PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL")


def make_sqlite_rows(path, table, rows):
    """table (id, v, s) in a new SQLite file, rows i = 1..rows as (i, 7i, "row-i")."""
    import sqlite3

    conn = sqlite3.connect(path)
    conn.execute(f"CREATE TABLE {table} (id INTEGER PRIMARY KEY, v INTEGER NOT NULL, s TEXT NOT NULL)")
    conn.executemany(f"INSERT INTO {table} VALUES (?, ?, ?)", ((i, i * 7, f"row-{i}") for i in range(1, rows + 1)))
    conn.commit()
    conn.close()


def django_postgres(url):
    """Django's DATABASES entry for a PostgreSQL URL, without TLS."""
    from urllib.parse import unquote, urlparse

    u = urlparse(url)
    return {"ENGINE": "django.db.backends.postgresql", "NAME": u.path.lstrip("/"),
            "USER": unquote(u.username or ""), "PASSWORD": unquote(u.password or ""),
            "HOST": u.hostname, "PORT": str(u.port or 5432), "OPTIONS": {"sslmode": "disable"}}


def sqlalchemy_postgres(url):
    """SQLAlchemy's psycopg2 URL for a PostgreSQL URL, without TLS."""
    from urllib.parse import urlparse

    u = urlparse(url)
    return f"postgresql+psycopg2://{u.netloc}{u.path}?sslmode=disable"


def per_call(fn, calls):
    """Mean seconds a call of fn over `calls` calls in a row."""
    start = time.perf_counter()
    for _ in range(calls):
        fn()
    return (time.perf_counter() - start) / calls


def free_port():
    """A loopback port nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_accepting(port, deadline=15.0):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def serve_script(folder, name, source):
    """Writes `source` to folder/name and runs it with a free port as its
    argument and the checkout's package first on its path; (process, port)
    once the port accepts. The caller ends the process."""
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(source)
    port = free_port()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [os.path.join(ROOT, "python"),
                                                                      os.environ.get("PYTHONPATH")])))
    env.pop("QUORVEL_LOG", None)
    proc = subprocess.Popen([sys.executable, path, str(port)], env=env, stderr=subprocess.DEVNULL)
    if not wait_accepting(port):
        proc.kill()
        raise SystemExit(f"{name} did not start")
    return proc, port


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def sample(fn, n):
    return [timed(fn) for _ in range(n)]


async def sample_async(round_fn, n):
    """n timed rounds of an async function, awaited one after another."""
    times = []
    for _ in range(n):
        start = time.perf_counter()
        await round_fn()
        times.append(time.perf_counter() - start)
    return times


def alternate(ours_fn, peer_fn, n):
    """Interleaves the two sides so that drift of the machine hits both alike."""
    ours, peer = [], []
    for _ in range(n):
        ours.append(timed(ours_fn))
        peer.append(timed(peer_fn))
    return ours, peer


def alternate_all(fns, n):
    """alternate() for any number of sides: one list of times per side."""
    out = [[] for _ in fns]
    for _ in range(n):
        for times, fn in zip(out, fns):
            times.append(timed(fn))
    return out


def timed_ns(fn, n, warmup=0):
    """Nanoseconds of each of n calls, after warmup untimed ones."""
    for _ in range(warmup):
        fn()
    out = []
    for _ in range(n):
        t0 = time.perf_counter_ns()
        fn()
        out.append(time.perf_counter_ns() - t0)
    return out


def percentiles(samples):
    """(p50, p99), each a sample itself."""
    s = sorted(samples)
    return s[len(s) // 2], s[min(len(s) - 1, int(len(s) * 0.99))]


def timed_threads(threads, barrier):
    """Starts the threads, each of which waits on barrier (of one party more
    than there are threads), releases them and returns the seconds until the
    last has ended."""
    for t in threads:
        t.start()
    barrier.wait()
    start = time.perf_counter()
    for t in threads:
        t.join()
    return time.perf_counter() - start


def best(fn, number, repeat=5):
    """Seconds per call: the fastest of repeat rounds of number calls."""
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def summary(samples):
    return statistics.median(samples), min(samples), max(samples)


def verdict(ok, met="met", missed="missed"):
    return met if ok else missed


def fmt_us(seconds, width=10, digits=3):
    return f"{seconds * 1e6:{width}.{digits}f} us"


def fmt_us_ms(seconds):
    return f"{seconds * 1e6:10.1f} us" if seconds < 1e-2 else f"{seconds * 1e3:10.2f} ms"


def show(label, samples, width, fmt=fmt_us):
    med, lo, hi = summary(samples)
    print(f"  {label:<{width}} median {fmt(med)}   spread {fmt(lo)} .. {fmt(hi)}")
    return med


def compare_peers(label, mine, peers, fmt=fmt_us, width=44):
    """Prints our samples under `label`, then each peer's with the ratio to
    its goal. peers: {name: (samples, goal, kind)}; kind "time": ours at
    most goal times the peer's time; "rate": ours at least goal times as many
    operations per second."""
    m = show(label, mine, width, fmt)
    for name, (samples, goal, kind) in peers.items():
        p = show(name, samples, width, fmt)
        if kind == "time":
            print(f"    time ours / {name}: {m / p:5.2f}x (goal <= {goal}x: {verdict(m / p <= goal, missed='MISSED')})")
        else:
            print(f"    ops/s ours / {name}: {p / m:5.2f}x (goal >= {goal}x: {verdict(p / m >= goal, missed='MISSED')})")
    return m


def section_wanted(name):
    """Sections named on the command line run alone (all by default)."""
    return len(sys.argv) < 2 or name in sys.argv[1:]


def require_equal(ok, what):
    """Timing means nothing unless both sides computed the same thing."""
    print(f"   check: {what}: {'equal' if ok else 'DIFFERENT'}")
    if not ok:
        raise SystemExit(f"{what}: the results differ")


def compare_ms(ours_samples, peer_samples, goal, peer_name="peer"):
    report_ms("ours", ours_samples, digits=2)
    report_ms(peer_name, peer_samples, digits=2)
    mo, mp = statistics.median(ours_samples), statistics.median(peer_samples)
    print(f"   time (ours/peer): {mo / mp:.2f}x  goal <= {goal}x  {verdict(mo / mp <= goal, missed='MISSED')}")


def report_ms(name, times, ours=None, digits=1):
    med, lo, hi = summary(times)
    ratio = f"  ratio {med / ours:5.2f}x" if ours else ""
    print(f"  {name:<40} {med * 1000:9.{digits}f} ms [{lo * 1000:.{digits}f}-{hi * 1000:.{digits}f}]{ratio}")
    return med


def gbench(name, repetitions, args=(), env=None, build=None, skip_errors=False):
    """Runs a Google Benchmark program of bench/ with JSON output and returns
    its per-repetition records. A benchmark that reported an error ends the
    script, since its time would be no measurement; with skip_errors its
    records are left out instead (for a part that skips itself when a
    service is missing)."""
    cmd = [binary(name, build), f"--benchmark_repetitions={repetitions}", "--benchmark_format=json",
           "--benchmark_report_aggregates_only=false", *args]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True,
                         env=None if env is None else dict(os.environ, **env)).stdout
    records = []
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        if b.get("error_occurred"):
            if skip_errors:
                continue
            raise SystemExit(f"{b['name']}: {b.get('error_message')}")
        records.append(b)
    return records


def seconds(record):
    return record["real_time"] * _UNITS[record["time_unit"]]


def benchmark_seconds(name, repetitions, benchmark, env=None):
    """The seconds of each repetition of one benchmark of a program (its
    name matched whole)."""
    return [seconds(r) for r in gbench(name, repetitions, args=[f"--benchmark_filter=^{benchmark}$"], env=env)]


def write_matrix_and_count(directory, env, name, x, k):
    """Writes x (float64, row-major) for an ML benchmark program and sets
    QUORVEL_ML_<name>_X and QUORVEL_ML_<name>_SHAPE ("rows cols k") in env,
    as ml_bench_inputs.hpp's matrix_and_count_of reads them."""
    import numpy as np
    path = os.path.join(directory, name.lower() + ".in")
    np.ascontiguousarray(x, dtype=np.float64).tofile(path)
    env[f"QUORVEL_ML_{name}_X"] = path
    env[f"QUORVEL_ML_{name}_SHAPE"] = f"{x.shape[0]} {x.shape[1]} {k}"


def by_run(records, value=seconds, base=False):
    """base: key by the name before its first '/', dropping arguments."""
    runs = {}
    for b in records:
        name = b["run_name"].split("/")[0] if base else b["run_name"]
        runs.setdefault(name, []).append(value(b))
    return runs


def report_pair(name, ours, peer, unit_count, unit, goal, width=10, lower_is_goal=False):
    """The two-row table of the node scripts: time per unit of each side and
    the ratio peer / ours against a goal (None: no goal); with lower_is_goal
    the goal bounds ours / peer instead."""
    mo, mp = statistics.median(ours), statistics.median(peer)
    print(name)
    for who, samples, med in (("ours", ours, mo), ("peer", peer, mp)):
        print(f"  {who} : median {med * 1e6 / unit_count:{width}.2f} us/{unit}  spread "
              f"{min(samples) * 1e6 / unit_count:.2f}..{max(samples) * 1e6 / unit_count:.2f}")
    if lower_is_goal:
        print(f"  time (ours/peer): {mo / mp:.2f}x  goal <= {goal}x  {verdict(mo / mp <= goal, missed='MISSED')}")
        return
    ratio = mp / mo
    goal_text = "" if goal is None else f"  goal >= {goal}x  {verdict(ratio >= goal, missed='MISSED')}"
    print(f"  ratio (peer/ours): {ratio:.2f}x{goal_text}")


# Answers every request on a connection with the same response (the body
# comes on stdin, its length and the listen backlog as arguments); one thread
# per connection, Nagle off. Prints its port.
KEEPALIVE_SERVER = r"""
import socket, sys, threading
import time
body = sys.stdin.buffer.read(int(sys.argv[1]))
delay = float(sys.argv[3])
response = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body)) + body

def serve(conn):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    buf = b""
    with conn:
        while True:
            while b"\r\n\r\n" not in buf:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                buf += chunk
            _, buf = buf.split(b"\r\n\r\n", 1)
            if delay:
                time.sleep(delay)
            conn.sendall(response)

listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(int(sys.argv[2]))
print(listener.getsockname()[1], flush=True)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
"""


def start_script(script, *args, stdin=None):
    """Runs a Python server script that prints its port on its first line;
    returns (process, port). The caller kills the process."""
    proc = subprocess.Popen([sys.executable, "-c", script, *args], stdout=subprocess.PIPE,
                            stdin=None if stdin is None else subprocess.PIPE)
    if stdin is not None:
        proc.stdin.write(stdin)
        proc.stdin.flush()
    return proc, int(proc.stdout.readline())


def keepalive_server(body, backlog=64, delay=0.0):
    return start_script(KEEPALIVE_SERVER, str(len(body)), str(backlog), str(delay), stdin=body)


# A chat provider's fake answering every request with one JSON reply. It runs
# in a process of its own, as a provider would: in the measuring process its
# handler threads would compete for the interpreter lock with the measured
# calls. The fake writes status line, headers and body as separate segments;
# with Nagle's algorithm on, each reply would wait out the client's delayed
# ACK (about 40 ms), swamping both sides, so it is off.
FAKE_PROVIDER = r"""
import json, sys
import net_kit
from net_kit import FakeHttpServer, Reply, test_ca
net_kit._Handler.disable_nagle_algorithm = True
fake = FakeHttpServer(tls=True, hosts=[sys.argv[1]])
fake.script([Reply(200, json.loads(sys.argv[2]), delay=float(sys.argv[3]))])
print(fake.port, test_ca().ca_file, flush=True)
sys.stdin.read()
fake.close()
"""


def provider_key():
    """The key the fakes accept, and no governance requirement on the calls."""
    from quorvel import _quorvel as q

    os.environ["OPENAI_API_KEY"] = "bench-key"
    os.environ.pop("QUORVEL_GOVERNANCE_REQUIRED", None)
    q.clear_governance_required_override()


@contextlib.contextmanager
def fake_provider(host, reply, delay=0.0):
    """Runs FAKE_PROVIDER for host with reply (sent `delay` seconds after each
    request) and routes the engine's requests for host to it; yields (port,
    ca_file) and undoes both on leaving."""
    from quorvel import _quorvel as q

    server = subprocess.Popen([sys.executable, "-c", FAKE_PROVIDER, host, json.dumps(reply), str(delay)],
                              env=dict(os.environ, PYTHONPATH=TEST_KIT), stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        port, ca_file = server.stdout.readline().split()
        port = int(port)
        q._set_test_routes({host: port}, ca_file)
        try:
            yield port, ca_file
        finally:
            q._set_test_routes(None)
    finally:
        server.stdin.close()
        server.wait(timeout=30)


def provider_connection(port, ca_file):
    """http.client's connection to a fake on loopback, its certificate checked."""
    import http.client
    import ssl

    context = ssl.create_default_context(cafile=ca_file)
    context.check_hostname = False  # connected by address; the certificate is still verified
    return http.client.HTTPSConnection("127.0.0.1", port, context=context)


# The task queue's claim and completion, as SqlxTaskQueue sends them to
# PostgreSQL; the task-queue scripts send them from Python as the peer.
TASK_CLAIM_SQL = (
    "UPDATE _quorvel_tasks SET status = 'running', worker_id = %s, claimed_at = %s, visibility_timeout = %s "
    "WHERE task_id = (SELECT task_id FROM _quorvel_tasks WHERE status = 'pending' "
    "AND (visible_after IS NULL OR visible_after <= %s) ORDER BY priority ASC, submitted_at ASC LIMIT 1 "
    "FOR UPDATE SKIP LOCKED) RETURNING task_id, workflow_hash, inputs, priority, metadata, queue_name, status, "
    "worker_id, run_id, error, submitted_at, claimed_at, finished_at, visibility_timeout, attempt, "
    "retry_policy_json, time_limit_secs, soft_time_limit_secs")
TASK_COMPLETE_SQL = (
    "UPDATE _quorvel_tasks SET status = 'completed', run_id = %s, finished_at = %s, visibility_timeout = NULL "
    "WHERE task_id = %s AND status = 'running' AND worker_id = %s")


def serve_http_client_bench(threads, build=None):
    """Starts bench_http_client's own loopback HTTP server (`--serve`), which
    runs until its stdin closes; returns (process, port)."""
    proc = subprocess.Popen([binary("bench_http_client", build), "--serve", str(threads)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline().split()
    if len(line) != 2 or line[0] != "port":
        proc.kill()
        sys.exit(f"bench_http_client --serve gave {line!r}")
    return proc, int(line[1])


def noop_grid(levels, width):
    """`levels` levels of `width` NoOpNodes, each fed by the node above it, as
    (registry, workflow) and as the same networkx DiGraph for the Python loop
    the engine benches compare with."""
    import networkx as nx
    from quorvel import _quorvel as q

    reg = q.NodeRegistry()
    b = q.WorkflowBuilder()
    g = nx.DiGraph()
    for lv in range(levels):
        for i in range(width):
            node = f"n{lv}_{i}"
            b.add_node("NoOpNode", node)
            g.add_node(node)
            if lv:
                src = f"n{lv - 1}_{i}"
                b.connect(src, "data", node, "data")
                g.add_edge(src, node)
    return reg, b.build(reg), g


def node_workflow(registry, type_name, config=None):
    """A workflow of one node "n" of type_name."""
    from quorvel import _quorvel as q

    b = q.WorkflowBuilder()
    b.add_node(type_name, "n", config or {})
    return b.build(registry)


def one_node(type_name, config=None):
    from quorvel import _quorvel as q

    registry = q.NodeRegistry()
    return q.Runtime(registry), node_workflow(registry, type_name, config)


def configure_django_postgres(url):
    """Configures Django 3.2 once for the PostgreSQL database of `url`
    (without TLS) as its default database and sets it up; the ORM benches
    then declare their models with app_label "qvbench"."""
    import django
    from django.conf import settings

    settings.configure(DATABASES={"default": django_postgres(url)}, INSTALLED_APPS=[], USE_TZ=True)
    django.setup()


@contextlib.contextmanager
def postgres_scratch_schema(prefix):
    """A schema of its own on the PostgreSQL test server for one bench run:
    yields (admin connection, URL whose search_path is the schema), and
    drops the schema afterwards. Exits when the server is not set."""
    import uuid

    import psycopg

    url = service_url("POSTGRES")
    if not url:
        sys.exit("QUORVEL_TEST_POSTGRES_URL is not set (start scripts/services.sh)")
    schema = f"{prefix}_{uuid.uuid4().hex[:8]}"
    admin = psycopg.connect(url, autocommit=True)
    admin.execute(f"CREATE SCHEMA {schema}")
    try:
        yield admin, url + ("&" if "?" in url else "?") + f"options=-csearch_path%3D{schema}", schema
    finally:
        admin.execute(f"DROP SCHEMA {schema} CASCADE")
        admin.close()
