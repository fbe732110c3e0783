"""device() and use_device: the default, explicit and pinned reports, the
per-thread pin and its restoring, and the parse failures."""
import threading

import pytest

import quorvel.ml as ml

DEFAULT = {"backend": "cpu", "accelerator": "cpu", "device_string": "cpu", "device_count": 1, "available": True,
           "diagnostic_source": "no override; default ladder"}


def report(source):
    return dict(DEFAULT, diagnostic_source=source)


def in_thread(fn):
    out = []
    t = threading.Thread(target=lambda: out.append(fn()))
    t.start()
    t.join()
    return out[0]


def test_the_default_report_and_its_key_order():
    d = ml.device()
    assert d == DEFAULT
    assert list(d) == ["backend", "accelerator", "device_string", "device_count", "available", "diagnostic_source"]


@pytest.mark.parametrize("text,source", [
    ("cpu", "explicit cpu"),
    ("cuda", "fallback:cuda:0:feature_disabled"),
    ("cuda:0", "fallback:cuda:0:feature_disabled"),
    ("rocm:+1", "fallback:rocm:1:feature_disabled"),
    ("  MPS ", "fallback:mps:feature_disabled"),
])
def test_explicit_requests_resolve(text, source):
    assert ml.device(prefer=text) == report(source)
    with ml.use_device(text) as entered:
        assert entered == report(source)
        assert ml.device() == entered
    assert ml.device() == DEFAULT


@pytest.mark.parametrize("text,why", [
    ("gpu", "unknown backend: gpu"),
    ("", "device string is empty"),
    ("   ", "device string is empty"),
    ("cuda:x", "bad device index: x"),
    ("cuda:4294967296", "bad device index: 4294967296"),
    ('c"u\\da', 'unknown backend: c"u\\da'),
])
def test_texts_naming_no_device_are_value_errors(text, why):
    quoted = '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'
    for call in (lambda: ml.use_device(text), lambda: ml.device(text)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == f"invalid device string {quoted}: {why}"
    assert ml.device() == DEFAULT


def test_non_str_arguments_are_type_errors_noted():
    for call, param in [(lambda: ml.device(1), "prefer"), (lambda: ml.use_device(None), "name")]:
        with pytest.raises(TypeError) as e:
            call()
        assert e.value.__notes__ == [f"while processing '{param}'"]
    with pytest.raises(TypeError) as e:
        ml.use_device("cpu").__exit__(3, None, None)
    assert e.value.__notes__ == ["while processing '_exc_type'"]
    assert ml.device(None) == DEFAULT


def test_an_explicit_preference_ignores_the_pin():
    with ml.use_device("cuda:0"):
        assert ml.device(prefer="cpu")["diagnostic_source"] == "explicit cpu"


def test_nested_blocks_restore_in_reverse_order():
    with ml.use_device("cuda:1"):
        with ml.use_device("mps"):
            assert ml.device()["diagnostic_source"] == "fallback:mps:feature_disabled"
        assert ml.device()["diagnostic_source"] == "fallback:cuda:1:feature_disabled"
    assert ml.device() == DEFAULT


def test_entering_twice_keeps_the_later_saved_pin():
    def scenario():  # on a thread of its own, which it leaves pinned
        u = ml.use_device("rocm")
        u.__enter__()
        u.__enter__()
        exits = [u.__exit__(None, None, None), u.__exit__()]
        return exits, ml.device()["diagnostic_source"]

    assert in_thread(scenario) == ([False, False], "fallback:rocm:0:feature_disabled")


def test_exit_without_entry_changes_nothing():
    assert ml.use_device("cuda").__exit__(None, None, None) is False
    assert ml.device() == DEFAULT


def test_an_exception_in_the_block_propagates_after_the_pin_is_restored():
    seen = []
    with pytest.raises(KeyError):
        with ml.use_device("mps"):
            try:
                raise KeyError("x")
            finally:
                seen.append(ml.device()["diagnostic_source"])
    assert seen == ["fallback:mps:feature_disabled"]
    assert ml.device() == DEFAULT


def test_the_pin_is_per_thread():
    with ml.use_device("cuda:0"):
        assert in_thread(ml.device) == DEFAULT


def test_one_object_entered_on_two_threads_restores_each_threads_own_pin():
    u = ml.use_device("cuda:3")
    entered_a, entered_b, left_a, left_b = threading.Event(), threading.Event(), threading.Event(), threading.Event()
    seen = {}

    def a():
        with ml.use_device("mps"):
            u.__enter__()
            entered_a.set()
            entered_b.wait()
            u.__exit__()
            seen["a"] = ml.device()["diagnostic_source"]
            left_a.set()
        seen["a after"] = ml.device()["diagnostic_source"]

    def b():
        entered_a.wait()
        u.__enter__()
        entered_b.set()
        left_a.wait()
        u.__exit__()
        seen["b"] = ml.device()["diagnostic_source"]

    threads = [threading.Thread(target=a), threading.Thread(target=b)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert seen == {"a": "fallback:mps:feature_disabled", "a after": "no override; default ladder",
                    "b": "no override; default ladder"}
