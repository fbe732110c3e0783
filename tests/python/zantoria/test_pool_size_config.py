"""PoolSize, CacheStats and ZantoriaConfig: texts, identity, argument
ranges, the pool-size forms, the order of ZantoriaConfig's refusals and
deprecation warnings, test(), the properties and the redacted URL."""
import math
import warnings

import pytest
from quorvel import _quorvel as q

PS = q.PoolSize
URL = "sqlite::memory:"


def deprecations(fn):
    """fn()'s result and the texts of the DeprecationWarnings it issued."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = fn()
    assert all(w.category is DeprecationWarning for w in caught), [w.category for w in caught]
    return out, [str(w.message) for w in caught]


def test_pool_size_texts_and_identity():
    cases = [(PS.Auto, "PoolSize.Auto"), (PS.auto_(), "PoolSize.Auto"), (PS.fixed(20), "PoolSize.fixed(20)"),
             (PS.per_worker(5), "PoolSize.per_worker(5)"), (PS.fixed(0), "PoolSize.fixed(0)"),
             (PS.per_worker(n=4294967295), "PoolSize.per_worker(4294967295)")]
    for size, text in cases:
        assert repr(size) == text and str(size) == text
    assert PS.Auto is PS.Auto
    assert PS.auto_() is not PS.auto_() and PS.auto_() is not PS.Auto
    a, b = PS.fixed(5), PS.fixed(5)
    assert a != b and not (a == b) and a == a


@pytest.mark.parametrize("make", [PS.fixed, PS.per_worker])
def test_pool_size_count_range(make):
    for bad in (2**32, -1):
        with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
            make(bad)
    with pytest.raises(OverflowError):
        make(2**70)
    with pytest.raises(TypeError) as e:
        make("5")
    assert "while processing 'n'" in e.value.__notes__
    with pytest.raises(TypeError):
        PS()


def test_cache_stats_keeps_its_values_and_rounds_only_the_text():
    s = q.CacheStats(1, 2, 3, 4, 0.123456)
    assert repr(s) == "CacheStats(hits=1, misses=2, evictions=3, entries=4, hit_rate=0.12)"
    assert (s.hits, s.misses, s.evictions, s.entries, s.hit_rate) == (1, 2, 3, 4, 0.123456)
    big = q.CacheStats(hits=2**64 - 1, misses=0, evictions=0, entries=0, hit_rate=5)
    assert big.hits == 2**64 - 1 and big.hit_rate == 5.0 and repr(big).endswith("hit_rate=5.00)")
    with pytest.raises(OverflowError):
        q.CacheStats(-1, 0, 0, 0, 0.0)
    with pytest.raises(OverflowError):
        q.CacheStats(2**64, 0, 0, 0, 0.0)
    with pytest.raises(TypeError) as e:
        q.CacheStats(0, 0, 0, 0, "high")
    assert "while processing 'hit_rate'" in e.value.__notes__
    with pytest.raises(TypeError):
        q.CacheStats(0, 0, 0, 0)


def test_config_defaults_and_repr_without_warnings():
    c, warned = deprecations(lambda: q.ZantoriaConfig(URL))
    assert warned == []
    assert repr(c) == "ZantoriaConfig(url=[REDACTED], pool_size=PoolSize.Auto, min=1)"
    assert (c.database_url, c.min_connections, c.connect_timeout_secs, c.idle_timeout_secs, c.max_lifetime_secs) == (
        URL, 1, 30, None, 1800)
    assert (c.auto_migrate, c.test_mode, c.enable_pool_monitor, c.leak_detection_threshold_secs) == (
        False, False, True, 30)
    assert (c.enable_query_cache, c.query_cache_ttl_secs, c.query_cache_max_entries, c.enable_lightweight_pool) == (
        False, 60, 10000, True)
    assert str(c.pool_size) == "PoolSize.Auto" and c.pool_size is not c.pool_size
    explicit = q.ZantoriaConfig(URL, max_lifetime_secs=None, idle_timeout_secs=0, min_connections=4)
    assert explicit.max_lifetime_secs == 1800 and explicit.idle_timeout_secs == 0
    assert repr(explicit).endswith(", min=4)")


def test_config_repr_never_shows_the_url():
    c = q.ZantoriaConfig("postgres://admin:hunter2@db.internal:5432/app", pool_size=PS.per_worker(3))
    assert repr(c) == "ZantoriaConfig(url=[REDACTED], pool_size=PoolSize.per_worker(3), min=1)"
    redacted = c.database_url_redacted()
    assert "***@db.internal" in redacted and "admin" not in redacted and "hunter2" not in redacted
    assert q.ZantoriaConfig("postgres://db.internal/app").database_url_redacted() == "postgres://db.internal/app"


def test_max_connections_is_a_warned_alias_of_a_fixed_size():
    c, warned = deprecations(lambda: q.ZantoriaConfig(URL, max_connections=10))
    assert len(warned) == 1 and warned[0].startswith("ZantoriaConfig max_connections argument is deprecated")
    assert str(c.pool_size) == "PoolSize.fixed(10)"
    n, warned = deprecations(lambda: c.max_connections)
    assert n == 10
    assert len(warned) == 1 and warned[0].startswith("ZantoriaConfig max_connections attribute is deprecated")
    for other in (PS.Auto, PS.per_worker(2)):
        n, warned = deprecations(lambda: q.ZantoriaConfig(URL, pool_size=other).max_connections)
        assert n is None and len(warned) == 1


@pytest.mark.parametrize("kwargs, message", [
    (dict(max_connections=10, pool_size="auto"), "max_connections and pool_size both set: they are the same control."),
    (dict(pool_size="AUTO"), 'invalid pool_size string: "AUTO" (expected "auto")'),
    (dict(pool_size=" auto"), 'invalid pool_size string: " auto" (expected "auto")'),
    (dict(pool_size='a"b'), 'invalid pool_size string: "a\\"b" (expected "auto")'),
    (dict(pool_size=-1), 'pool_size must be a PoolSize, int, or "auto"'),
    (dict(pool_size=2**32), 'pool_size must be a PoolSize, int, or "auto"'),
    (dict(pool_size=2**80), 'pool_size must be a PoolSize, int, or "auto"'),
    (dict(pool_size=1.5), 'pool_size must be a PoolSize, int, or "auto"'),
    (dict(pg_type_mode="Native"), 'invalid pg_type_mode: "Native" (expected "any_compat" or "native")'),
    # An invalid pg_type_mode is refused before any of the three pool warnings.
    (dict(pg_type_mode="x", pool_timeout=5, pool_recycle=6, max_overflow=1), "invalid pg_type_mode: "),
])
def test_config_refusals_come_before_any_warning(kwargs, message):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(ValueError) as e:
            q.ZantoriaConfig(URL, **kwargs)
    assert str(e.value).startswith(message)
    assert caught == []


@pytest.mark.parametrize("given, shown", [(PS.per_worker(7), "PoolSize.per_worker(7)"), (12, "PoolSize.fixed(12)"),
                                          (0, "PoolSize.fixed(0)"), ("auto", "PoolSize.Auto"), (None, "PoolSize.Auto")])
def test_pool_size_forms(given, shown):
    assert str(q.ZantoriaConfig(URL, pool_size=given).pool_size) == shown


def test_deprecated_pool_arguments_warn_in_order_and_replace_their_successors():
    c, warned = deprecations(lambda: q.ZantoriaConfig(
        URL, connect_timeout_secs=60, max_lifetime_secs=100, pool_timeout=5, pool_recycle=600, max_overflow=3))
    assert c.connect_timeout_secs == 5 and c.max_lifetime_secs == 600
    assert warned[0] == "pool_timeout is deprecated, use connect_timeout_secs instead"
    assert warned[1] == "pool_recycle is deprecated, use max_lifetime_secs instead"
    assert len(warned) == 3 and "max_overflow" in warned[2] and "pool_size" in warned[2]


def test_a_warning_turned_into_an_error_makes_no_object():
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning, match="pool_timeout is deprecated"):
            q.ZantoriaConfig(URL, pool_timeout=5)
        with pytest.raises(DeprecationWarning, match="max_connections argument"):
            q.ZantoriaConfig(URL, max_connections=3)
        c = q.ZantoriaConfig(URL, max_connections=None)
        with pytest.raises(DeprecationWarning, match="max_connections attribute"):
            c.max_connections


def provider():
    return URL


@pytest.mark.parametrize("interval, shown", [(-1, "-1"), (-0.5, "-0.5"), (math.nan, "NaN"), (math.inf, "inf"),
                                             (-math.inf, "-inf"), (2.0**64, "18446744073709552000")])
def test_refresh_interval_is_checked_only_with_a_provider(interval, shown):
    with pytest.raises(ValueError) as e:
        q.ZantoriaConfig(URL, credential_provider=provider, credential_refresh_interval_secs=interval)
    assert str(e.value) == (
        f"credential_refresh_interval_secs must be a finite, non-negative duration value (got {shown})")
    q.ZantoriaConfig(URL, credential_refresh_interval_secs=interval)  # ignored without a provider


def test_refresh_interval_accepts_zero_and_refuses_what_is_no_float():
    q.ZantoriaConfig(URL, credential_provider=provider, credential_refresh_interval_secs=0)
    q.ZantoriaConfig(URL, credential_provider=provider, credential_refresh_interval_secs=2.5)
    with pytest.raises(TypeError) as e:
        q.ZantoriaConfig(URL, credential_provider=provider, credential_refresh_interval_secs="60")
    assert "while processing 'credential_refresh_interval_secs'" in e.value.__notes__


@pytest.mark.parametrize("kwargs, param, error", [
    (dict(min_connections=-1), "min_connections", OverflowError),
    (dict(max_connections=2**32), "max_connections", OverflowError),
    (dict(max_overflow=-1), "max_overflow", OverflowError),
    (dict(connect_timeout_secs=-1), "connect_timeout_secs", OverflowError),
    (dict(connect_timeout_secs=None), "connect_timeout_secs", TypeError),
    (dict(query_cache_max_entries=2**64), "query_cache_max_entries", OverflowError),
    (dict(auto_migrate=1), "auto_migrate", TypeError),
    (dict(enable_query_cache=None), "enable_query_cache", TypeError),
    (dict(pg_type_mode=None), "pg_type_mode", TypeError),
])
def test_config_argument_conversions_name_the_parameter(kwargs, param, error):
    with pytest.raises(error) as e:
        q.ZantoriaConfig(URL, **kwargs)
    assert f"while processing '{param}'" in e.value.__notes__


def test_all_arguments_by_position():
    c = q.ZantoriaConfig(URL, None, 2, 7, 8, 9, True, True, PS.fixed(3), False, 11, True, 12, 13, False, None, None,
                         None, None, None, "native")
    assert (c.min_connections, c.connect_timeout_secs, c.idle_timeout_secs, c.max_lifetime_secs) == (2, 7, 8, 9)
    assert (c.auto_migrate, c.test_mode, str(c.pool_size), c.enable_pool_monitor) == (True, True, "PoolSize.fixed(3)",
                                                                                    False)
    assert (c.leak_detection_threshold_secs, c.enable_query_cache, c.query_cache_ttl_secs) == (11, True, 12)
    assert (c.query_cache_max_entries, c.enable_lightweight_pool) == (13, False)
    with pytest.raises(TypeError):
        q.ZantoriaConfig(URL, *([None] * 21))


def test_test_configuration():
    c = q.ZantoriaConfig.test()
    assert repr(c) == "ZantoriaConfig(url=[REDACTED], pool_size=PoolSize.fixed(1), min=1)"
    assert (c.database_url, c.test_mode, c.auto_migrate, c.enable_pool_monitor) == (URL, True, True, False)
    assert (c.leak_detection_threshold_secs, c.enable_lightweight_pool, c.enable_query_cache) == (0, False, False)
    assert (c.max_lifetime_secs, c.idle_timeout_secs, c.connect_timeout_secs) == (1800, None, 30)
    with pytest.raises(TypeError):
        q.ZantoriaConfig.test(1)


def test_properties_have_no_setters():
    c = q.ZantoriaConfig(URL)
    with pytest.raises(AttributeError):
        c.min_connections = 3
    assert not hasattr(c, "pg_type_mode") and not hasattr(c, "credential_provider")
