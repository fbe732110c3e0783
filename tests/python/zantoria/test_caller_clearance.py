"""The caller clearance: one level per OS thread, Public on every new thread,
the module functions that read and change it, and the guard that
with_caller_clearance returns."""
import gc
import threading

import pytest

from quorvel import _quorvel as q

DC = q.DataClassification
CROSS_THREAD = "zantoria.classification.clearance_guard_cross_thread_drop"


@pytest.fixture(autouse=True)
def public_floor():
    q.reset_caller_clearance()
    yield
    q.reset_caller_clearance()


def level():
    return q.current_caller_clearance().sensitivity_level


def on_new_thread(fn):
    out = []
    t = threading.Thread(target=lambda: out.append(fn()))
    t.start()
    t.join()
    return out[0]


def test_the_guard_class_is_a_private_module_attribute_of_its_own_type():
    assert type(q.with_caller_clearance(DC.pii())) is q._CallerClearanceGuard
    assert "_CallerClearanceGuard" not in q.__all__
    with pytest.raises(TypeError):
        class Sub(q._CallerClearanceGuard):
            pass


def test_a_new_thread_reads_public_and_reset_is_idempotent():
    assert on_new_thread(level) == 0
    assert on_new_thread(lambda: (q.reset_caller_clearance(), q.reset_caller_clearance(), level())) == (None, None, 0)
    assert isinstance(q.current_caller_clearance(), DC)


def test_set_is_per_thread_and_stays_until_reset():
    assert q.set_caller_clearance(DC.gdpr()) is None
    assert level() == 4
    assert on_new_thread(level) == 0
    assert level() == 4
    q.reset_caller_clearance()
    assert level() == 0


def test_guard_installs_on_enter_and_restores_on_exit_also_after_an_exception():
    q.set_caller_clearance(DC.internal())
    guard = q.with_caller_clearance(DC.pii())
    assert level() == 1  # nothing installed before the block is entered
    with pytest.raises(KeyError):
        with guard as entered:
            assert entered is guard
            assert level() == 3
            assert on_new_thread(level) == 0  # a thread started inside the block does not inherit it
            raise KeyError("x")
    assert level() == 1


def test_nested_guards_restore_in_reverse_order():
    with q.with_caller_clearance(DC.sensitive()):
        with q.with_caller_clearance(DC.highly_confidential()):
            assert level() == 5
        assert level() == 2
    assert level() == 0


def test_exit_returns_false_accepts_three_optional_arguments_and_a_second_exit_does_nothing():
    guard = q.with_caller_clearance(DC.gdpr())
    assert guard.__exit__() is False  # never entered: nothing saved
    guard.__enter__()
    q.set_caller_clearance(DC.internal())
    assert guard.__exit__(None, None, None) is False
    assert level() == 0  # restored what was in force at entry
    q.set_caller_clearance(DC.sensitive())
    assert guard.__exit__(_exc_type=None, _exc_val=None, _exc_tb=None) is False
    assert level() == 2


def test_entering_twice_saves_what_the_first_entry_installed_and_a_restored_guard_enters_again():
    guard = q.with_caller_clearance(DC.pii())
    guard.__enter__()
    guard.__enter__()
    guard.__exit__()
    assert level() == 3
    q.reset_caller_clearance()
    with guard:
        assert level() == 3
    assert level() == 0


def test_dropping_an_entered_guard_on_its_thread_restores():
    guard = q.with_caller_clearance(DC.gdpr())
    guard.__enter__()
    assert level() == 4
    del guard
    gc.collect()
    assert level() == 0


@pytest.mark.parametrize("bad", ["pii", 3, None, q.MaskingStrategy.redact()])
def test_clearance_arguments_must_be_data_classifications(bad):
    for fn in (q.set_caller_clearance, q.with_caller_clearance):
        with pytest.raises(TypeError, match="is not an instance of 'DataClassification'") as e:
            fn(bad)
        assert e.value.__notes__ == ["while processing 'clearance'"]
    with pytest.raises(TypeError):
        q.current_caller_clearance(DC.pii())
    with pytest.raises(TypeError):
        q._CallerClearanceGuard()


def test_sixteen_threads_each_see_only_their_own_clearance():
    levels = [DC.public(), DC.internal(), DC.sensitive(), DC.pii(), DC.gdpr(), DC.highly_confidential()]
    order = ["public", "internal", "sensitive", "pii", "gdpr", "highly_confidential"]
    record = {name: f"v-{name}" for name in order}
    rules = {name: (getattr(DC, name)(), None) for name in order}
    barrier = threading.Barrier(16)
    wrong = []

    def work(i):
        clearance = i % 6
        with q.with_caller_clearance(levels[clearance]):
            barrier.wait()  # every thread holds its own level at once
            for _ in range(200):
                shown = q.apply_classification_to_record(record, rules)
                expect = {n: (f"v-{n}" if k <= clearance else "[REDACTED]") for k, n in enumerate(order)}
                if shown != expect or level() != clearance:
                    wrong.append((i, shown))
        if level() != 0:
            wrong.append((i, "not restored"))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong == []


def test_a_guard_collected_on_another_thread_warns_and_leaves_the_entering_thread_elevated(capfd):
    guard = q.with_caller_clearance(DC.pii())
    guard.__enter__()
    box = [guard]
    del guard
    seen_on_b = []

    def drop_on_b():
        seen_on_b.append(level())
        box.clear()  # the last reference goes here: the guard is collected on this thread
        gc.collect()
        seen_on_b.append(level())

    t = threading.Thread(target=drop_on_b)
    t.start()
    t.join()
    assert seen_on_b == [0, 0]  # B unchanged
    assert level() == 3  # A keeps the elevated clearance
    err = capfd.readouterr().err
    assert CROSS_THREAD in err
    assert "entered_clearance=PII" in err and "restore_to=Public" in err
    assert "call reset_caller_clearance() at your work-unit boundary" in err
    q.reset_caller_clearance()
    assert level() == 0


def test_exit_on_another_thread_restores_nothing_there_or_here(capfd):
    guard = q.with_caller_clearance(DC.gdpr())
    guard.__enter__()
    assert on_new_thread(lambda: (guard.__exit__(), level())) == (False, 0)
    assert level() == 4
    assert CROSS_THREAD in capfd.readouterr().err
    guard.__exit__()  # the saved state went with the first exit
    assert level() == 4
