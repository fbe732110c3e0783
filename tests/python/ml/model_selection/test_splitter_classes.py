"""The four cross-validation splitters: the folds of small inputs whose
answers are known, the fold limits as RuntimeError with the fold builder's
texts, argument refusals, the text forms, and over random sizes that every
index is tested exactly once and never in its own training fold."""
import random

import numpy as np
import pytest

import quorvel.ml as ml


def y_of(values):
    return np.array(values, dtype=np.float64)


def fold_tests(folds):
    return [test for _, test in folds]


def r(lo, hi):
    return list(range(lo, hi))


# (splitter, split arguments, expected (train, test) pairs)
KNOWN = [
    (ml.KFold(3), (10,), [(r(4, 10), r(0, 4)), (r(0, 4) + r(7, 10), r(4, 7)), (r(0, 7), r(7, 10))]),
    (ml.KFold(4), (4,), [([1, 2, 3], [0]), ([0, 2, 3], [1]), ([0, 1, 3], [2]), ([0, 1, 2], [3])]),
    (ml.KFold(2, False, 99), (4,), [([2, 3], [0, 1]), ([0, 1], [2, 3])]),
    (ml.StratifiedKFold(2), (y_of([1, 0, 1, 0]),), [([2, 3], [1, 0]), ([0, 1], [3, 2])]),
    (ml.StratifiedKFold(2), (y_of([0, 0, 1, 1, 1, 0]),), [([4, 5], [0, 1, 2, 3]), ([0, 1, 2, 3], [5, 4])]),
    (ml.StratifiedKFold(2), (y_of([1.0, 1.7, 2.0, 2.9]),), [([1, 3], [0, 2]), ([0, 2], [1, 3])]),
    (ml.StratifiedKFold(3), (y_of([]),), [([], []), ([], []), ([], [])]),
    (ml.GroupKFold(2), (5, [7, 7, 3, 3, 3]), [([0, 1], [2, 3, 4]), ([2, 3, 4], [0, 1])]),
    (ml.GroupKFold(2), (4, (5, 6, 5, 6)), [([1, 3], [0, 2]), ([0, 2], [1, 3])]),
    (ml.TimeSeriesSplit(), (12,), [(r(0, 2 * i), r(2 * i, 2 * i + 2)) for i in range(1, 6)]),
    (ml.TimeSeriesSplit(3, test_size=4), (10,), [(r(0, 2), r(2, 6)), (r(0, 6), r(6, 10))]),
    (ml.TimeSeriesSplit(5, gap=6), (10,),
     [(r(0, 5), [5]), (r(0, 6), [6]), ([0], [7]), ([0, 1], [8]), ([0, 1, 2], [9])]),
    (ml.TimeSeriesSplit(max_train_size=3), (12,), [(r(max(0, 2 * i - 3), 2 * i), r(2 * i, 2 * i + 2))
                                                   for i in range(1, 6)]),
    (ml.TimeSeriesSplit(max_train_size=0), (12,), []),
    (ml.TimeSeriesSplit(2, test_size=2**63), (10,), []),
    (ml.TimeSeriesSplit(2, gap=2**64 - 2), (10,), [(r(0, 4), [4, 5, 6]), (r(0, 7), [7, 8, 9])]),
    (ml.TimeSeriesSplit(2**64 - 2, test_size=3), (7,), [([0], [1, 2, 3]), (r(0, 4), [4, 5, 6])]),
]


@pytest.mark.parametrize("splitter, args, want", KNOWN)
def test_known_folds(splitter, args, want):
    got = splitter.split(*args)
    assert type(got) is list
    for pair in got:
        assert type(pair) is tuple and len(pair) == 2
        assert all(type(side) is list and all(type(i) is int for i in side) for side in pair)
    assert got == want
    assert splitter.split(*args) == want  # nothing in the object changed


LIMITS = [
    (lambda: ml.KFold(1).split(10), "n_splits must be >= 2, got 1"),
    (lambda: ml.KFold(0).split(10), "n_splits must be >= 2, got 0"),
    (lambda: ml.KFold(5).split(4), "n_splits (5) > n_samples (4)"),
    (lambda: ml.StratifiedKFold(1).split(y_of([0, 1])), "n_splits must be >= 2, got 1"),
    (lambda: ml.StratifiedKFold(3).split(y_of([0, 0, 0, 1, 1])), "n_splits (3) > smallest class size (2)"),
    (lambda: ml.GroupKFold(3).split(4, [1, 1, 2, 2]), "n_splits (3) > n_unique_groups (2)"),
    (lambda: ml.GroupKFold(1).split(2, [1, 2]), "n_splits must be >= 2, got 1"),
    (lambda: ml.TimeSeriesSplit().split(5), "test_size must be >= 1"),
    (lambda: ml.TimeSeriesSplit(0).split(5), "n_splits must be >= 1, got 0"),
    (lambda: ml.TimeSeriesSplit(test_size=0).split(5), "test_size must be >= 1"),
]


@pytest.mark.parametrize("call, text", LIMITS, ids=[t for _, t in LIMITS])
def test_fold_limits_are_runtime_errors_an_except_exception_catches(call, text):
    try:
        call()
    except Exception as e:  # noqa: BLE001 -- the point: an ordinary exception
        assert type(e) is RuntimeError and str(e) == text
    else:
        pytest.fail("no error")


def test_group_length_mismatch_names_both_numbers():
    with pytest.raises(RuntimeError) as info:
        ml.GroupKFold(2).split(3, [1, 2])
    text = str(info.value)
    assert "n_samples != groups.len()" in text and "3" in text and "2" in text


def test_shuffled_folds_repeat_for_a_seed_and_cover_every_index():
    for cls, arg in ((ml.KFold, 30), (ml.StratifiedKFold, y_of([i % 3 for i in range(30)]))):
        a = cls(3, shuffle=True, random_state=0).split(arg)
        assert a == cls(3, True, 0).split(arg)
        assert sorted(i for t in fold_tests(a) for i in t) == list(range(30))
        assert a != cls(3).split(arg)  # 30 indices left in order by a shuffle: no chance worth counting
    # Without a seed each call draws its own order; all are still partitions.
    for _ in range(3):
        folds = ml.KFold(3, shuffle=True).split(30)
        assert sorted(i for t in fold_tests(folds) for i in t) == list(range(30))


ARGUMENT_REFUSALS = [
    (lambda: ml.KFold(-1), OverflowError, "n_splits"),
    (lambda: ml.KFold(2**64), OverflowError, "n_splits"),
    (lambda: ml.KFold(shuffle=1), TypeError, "shuffle"),
    (lambda: ml.KFold(random_state=-1), OverflowError, "random_state"),
    (lambda: ml.StratifiedKFold(n_splits="3"), TypeError, "n_splits"),
    (lambda: ml.GroupKFold(-1), OverflowError, "n_splits"),
    (lambda: ml.TimeSeriesSplit(gap=None), TypeError, "gap"),
    (lambda: ml.TimeSeriesSplit(n_splits=None), TypeError, "n_splits"),
    (lambda: ml.TimeSeriesSplit(test_size=-2), OverflowError, "test_size"),
    (lambda: ml.KFold().split(-1), OverflowError, "n_samples"),
    (lambda: ml.KFold().split(10.0), TypeError, "n_samples"),
    (lambda: ml.StratifiedKFold().split([0.0, 1.0]), TypeError, "y"),
    (lambda: ml.StratifiedKFold().split(np.zeros((2, 2))), TypeError, "y"),
    (lambda: ml.GroupKFold().split(2, "ab"), TypeError, "groups"),
    (lambda: ml.GroupKFold().split(2, {1, 2}), TypeError, "groups"),
    (lambda: ml.GroupKFold().split(2, [1, "2"]), TypeError, "groups"),
    (lambda: ml.GroupKFold().split(2, [1, 2**64]), OverflowError, "groups"),
]


@pytest.mark.parametrize("call, kind, param", ARGUMENT_REFUSALS)
def test_argument_refusals_name_the_parameter(call, kind, param):
    with pytest.raises(kind) as info:
        call()
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_group_refusal_texts():
    with pytest.raises(TypeError, match="^Can't extract `str` to `Vec`$"):
        ml.GroupKFold().split(2, "ab")
    with pytest.raises(TypeError, match="^'set' object is not an instance of 'Sequence'$"):
        ml.GroupKFold().split(2, {1, 2})


def test_groups_whose_length_cannot_be_asked_are_still_read():
    class Groups:
        def __init__(self, items):
            self.items = items

        def __getitem__(self, i):
            return self.items[i]

        def __len__(self):
            raise RuntimeError("no length today")

    import collections.abc
    collections.abc.Sequence.register(Groups)
    assert ml.GroupKFold(2).split(4, Groups([1, 2, 1, 2])) == [([1, 3], [0, 2]), ([0, 2], [1, 3])]


def test_y_of_any_layout_is_read_in_array_order():
    y = y_of([0, 9, 1, 9, 0, 9, 1, 9])
    assert ml.StratifiedKFold(2).split(y[::2]) == ml.StratifiedKFold(2).split(y[::2].copy())


REPRS = [
    (ml.KFold(), "KFold(n_splits=5, shuffle=false)"),
    (ml.KFold(3, shuffle=True), "KFold(n_splits=3, shuffle=true)"),
    (ml.StratifiedKFold(4, True, 1), "StratifiedKFold(n_splits=4, shuffle=true)"),
    (ml.GroupKFold(0), "GroupKFold(n_splits=0)"),
    (ml.TimeSeriesSplit(), "TimeSeriesSplit(n_splits=5)"),
    (ml.TimeSeriesSplit(7, 3, 2, 1), "TimeSeriesSplit(n_splits=7)"),
]


@pytest.mark.parametrize("obj, text", REPRS, ids=[t for _, t in REPRS])
def test_text_forms(obj, text):
    assert repr(obj) == text and str(obj) == text


def check_partition(folds, n, n_folds):
    assert len(folds) == n_folds
    seen = []
    for train, test in folds:
        assert not set(train) & set(test)
        assert sorted(train + test) == list(range(n))
        seen += test
    assert sorted(seen) == list(range(n))


def test_random_sizes_test_each_index_once_and_never_in_its_own_training_fold():
    rng = random.Random(5)
    for _ in range(60):
        n = rng.randint(2, 80)
        k = rng.randint(2, n)
        check_partition(ml.KFold(k, rng.random() < 0.5, rng.randint(0, 9)).split(n), n, k)
        classes = rng.randint(1, 4)
        y = y_of([rng.randrange(classes) for _ in range(n)])
        smallest = min(np.count_nonzero(y == c) for c in np.unique(y))
        ks = rng.randint(2, max(2, smallest))
        if ks <= smallest:
            check_partition(ml.StratifiedKFold(ks, True, rng.randint(0, 9)).split(y), n, ks)
        groups = [rng.randrange(1, 12) for _ in range(n)]
        kg = rng.randint(2, max(2, len(set(groups))))
        if kg <= len(set(groups)):
            folds = ml.GroupKFold(kg).split(n, groups)
            check_partition(folds, n, kg)
            for train, test in folds:
                assert not {groups[i] for i in train} & {groups[i] for i in test}
        s = rng.randint(1, 10)
        if n // (s + 1) >= 1:
            for train, test in ml.TimeSeriesSplit(s, gap=rng.randint(0, 3)).split(n):
                assert train and test and max(train) < min(test)
                assert test == list(range(test[0], test[-1] + 1))
