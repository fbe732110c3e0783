"""The process-global metrics registry functions. The registry slot is set
once per process, so every case runs in a fresh interpreter."""
import os
import subprocess
import sys
import textwrap

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))

NOT_INSTALLED = ("no process-global metrics registry is installed: call quorvel.observability_init_global() "
                 "before rendering, or the facade has nowhere to record and this scrape would be permanently empty")


def run(body):
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python"))
    code = "import quorvel\nfrom quorvel import _quorvel as q\n" + textwrap.dedent(body)
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_render_before_init_raises():
    run(f"""
        try:
            quorvel.observability_render_prometheus()
        except RuntimeError as e:
            assert str(e) == {NOT_INSTALLED!r}, str(e)
        else:
            raise AssertionError("no error")
        # Recording before installation is dropped, not kept for later.
        assert q._observability_record("counter", "early_total") is False
        assert quorvel.observability_init_global() is None
        assert quorvel.observability_render_prometheus() == ""
    """)


def test_second_init_keeps_the_registry_and_what_it_recorded():
    out = run("""
        assert quorvel.observability_init_global() is None
        assert q._observability_record("counter", "jobs_total", {"queue": "a"}, 3) is True
        assert quorvel.observability_init_global() is None
        q._observability_record("gauge", "depth", None, 2.5)
        q._observability_record("histogram", "latency_seconds", None, 0.02)
        print(quorvel.observability_render_prometheus())
    """)
    assert 'jobs_total{queue="a"} 3' in out
    assert "depth 2.5" in out
    assert 'latency_seconds_bucket{le="+Inf"} 1' in out
    assert "latency_seconds_count 1" in out


def test_label_values_beyond_the_cap_fold_into_one_series():
    out = run("""
        quorvel.observability_init_global()
        for i in range(600):
            q._observability_record("counter", "hits_total", {"route": f"/r{i}"}, 1)
        print(quorvel.observability_render_prometheus())
    """)
    # The installed registry admits 512 label values; the rest share one series.
    assert out.count("hits_total{route=") == 513
    assert 'hits_total{route="__over_cardinality__"} 88' in out
    assert 'hits_total{route="/r511"} 1' in out and '"/r512"' not in out


def test_concurrent_inits_install_one_registry():
    run("""
        import threading
        barrier = threading.Barrier(8)
        errors = []

        def init(i):
            try:
                barrier.wait()
                assert quorvel.observability_init_global() is None
                q._observability_record("counter", "racers_total", None, 1)
            except BaseException as e:
                errors.append(e)

        threads = [threading.Thread(target=init, args=(i,)) for i in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert not errors, errors
        text = quorvel.observability_render_prometheus()
        # Every thread recorded into the same registry.
        assert "racers_total 8" in text, text
    """)


def test_signatures_and_docs():
    assert run("""
        for f in (quorvel.observability_init_global, quorvel.observability_render_prometheus):
            print(f.__text_signature__)
        print(quorvel.observability_init_global.__doc__.startswith(
            "Installs the process-global metrics registry, so facade recording and"))
        print(quorvel.observability_render_prometheus.__doc__.startswith(
            "Renders the process-global facade in Prometheus text exposition format."))
    """).split() == ["()", "()", "True", "True"]
