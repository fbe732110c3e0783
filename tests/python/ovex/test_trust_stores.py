"""The trust stores: memory, directory tree with age key files, SQL."""
import fcntl
import os
import pty
import shutil
import socket
import sqlite3
import stat
import threading
import time

import pytest

from quorvel import _quorvel as q

PASSPHRASE = "pass-\u00e9-phrase-9f3c"


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


@pytest.fixture
def umask0():
    old = os.umask(0)
    yield
    os.umask(old)


def assert_store_error(excinfo):
    assert excinfo.type is q.OvexAuthorityError
    assert str(excinfo.value).startswith("StoreError: ovex error (fingerprint=")


# ---- memory ----------------------------------------------------------------


def test_memory_store_starts_empty():
    store = q.OvexMemoryStore()
    assert store.block_count() == 0
    assert repr(store) == "OvexMemoryStore(blocks=0)"
    with pytest.raises(TypeError):
        q.OvexMemoryStore(1)
    with pytest.raises(TypeError):
        store.block_count(1)


# ---- directory tree --------------------------------------------------------


def test_a_fresh_store_makes_its_directories_private(tmp_path, umask0):
    base = tmp_path / "a" / "store"
    store = q.OvexFilesystemStore(str(base), PASSPHRASE)
    for d in (base, base / "chain", base / "delegations", base / "keys", tmp_path / "a"):
        assert mode(d) == 0o700, d
    assert store.block_count() == 0
    assert repr(store) == "OvexFilesystemStore()"
    # Opening again resets a mode changed in between.
    os.chmod(base / "keys", 0o777)
    q.OvexFilesystemStore(str(base), "other")
    assert mode(base / "keys") == 0o700


def test_an_existing_directory_keeps_its_mode_unless_it_holds_a_store(tmp_path, umask0):
    shared = tmp_path / "shared"
    shared.mkdir()
    os.chmod(shared, 0o755)
    q.OvexFilesystemStore(str(shared), PASSPHRASE)
    assert mode(shared) == 0o755
    assert [mode(shared / d) for d in ("chain", "delegations", "keys")] == [0o700] * 3
    # Now it is a store's base: it is closed down like one.
    q.OvexFilesystemStore(str(shared), PASSPHRASE)
    assert mode(shared) == 0o700


@pytest.mark.parametrize("sub", ["chain", "delegations", "keys"])
def test_a_linked_subdirectory_fails_and_its_target_is_untouched(tmp_path, sub):
    outside = tmp_path / "outside"
    outside.mkdir()
    os.chmod(outside, 0o755)
    base = tmp_path / "base"
    base.mkdir()
    os.symlink(outside, base / sub)
    with pytest.raises(q.OvexAuthorityError) as e:
        q.OvexFilesystemStore(str(base), PASSPHRASE)
    assert_store_error(e)
    assert str(base) not in str(e.value)
    assert mode(outside) == 0o755


def test_block_count_counts_json_entries_of_chain(tmp_path):
    base = tmp_path / "s"
    store = q.OvexFilesystemStore(str(base), PASSPHRASE)
    for name in ("a.json", "b.json", "notes.txt", ".json"):
        (base / "chain" / name).write_text("{}")
    assert store.block_count() == 2
    shutil.rmtree(base / "chain")
    assert store.block_count() == 0


def test_a_base_that_is_a_file_fails_without_showing_the_path(tmp_path):
    f = tmp_path / "plain-file"
    f.write_text("x")
    with pytest.raises(q.OvexAuthorityError) as e:
        q.OvexFilesystemStore(str(f), PASSPHRASE)
    assert_store_error(e)
    assert "plain-file" not in str(e.value)


def test_constructor_arguments_are_checked_in_order(tmp_path):
    with pytest.raises(TypeError) as e:
        q.OvexFilesystemStore(1, 2)
    assert "base_dir" in str(e.value) + "".join(getattr(e.value, "__notes__", []))
    with pytest.raises(TypeError) as e:
        q.OvexFilesystemStore(str(tmp_path), b"pw")
    assert "passphrase" in str(e.value) + "".join(getattr(e.value, "__notes__", []))
    with pytest.raises(TypeError):
        q.OvexFilesystemStore(str(tmp_path))
    # An empty passphrase is a passphrase.
    assert repr(q.OvexFilesystemStore(str(tmp_path / "e"), "")) == "OvexFilesystemStore()"


# ---- key files -------------------------------------------------------------


@pytest.fixture
def key_store(tmp_path):
    return tmp_path / "ks", q.OvexFilesystemStore(str(tmp_path / "ks"), PASSPHRASE)


def test_keys_round_trip_in_private_age_files(key_store, umask0):
    base, store = key_store
    assert store.store_key("k1", b"\x01\x02") is None
    assert store.load_key("k1") == b"\x01\x02"
    path = base / "keys" / "k1.key.age"
    assert mode(path) == 0o600
    assert path.read_bytes().startswith(b"age-encryption.org/v1\n")
    store.store_key(key_id="k1", key_bytes=bytearray(b"replaced"))
    assert store.load_key(key_id="k1") == b"replaced"
    store.store_key("k1", [0, 255, 7])
    assert store.load_key("k1") == bytes([0, 255, 7])


@pytest.mark.parametrize("key_id", ["", "a" * 256, "a.b", "a/b", "\u00e9", "a b", "../k"])
def test_bad_key_ids_are_refused_by_both_methods(key_store, key_id):
    base, store = key_store
    with pytest.raises(q.OvexAuthorityError) as e:
        store.store_key(key_id, b"x")
    assert_store_error(e)
    with pytest.raises(q.OvexAuthorityError) as e:
        store.load_key(key_id)
    assert_store_error(e)
    assert os.listdir(base / "keys") == []


def test_the_longest_id_passes_the_id_check(key_store):
    _, store = key_store
    with pytest.raises(q.OvexAuthorityError) as too_long:
        store.load_key("a" * 256)
    with pytest.raises(q.OvexAuthorityError) as longest:
        store.load_key("a" * 255)
    # Another failure than the id check's: no file of that name (the file
    # system's own limit keeps "a" * 255 + ".key.age" from being made).
    assert str(longest.value) != str(too_long.value)
    store.store_key("a" * 247, b"k")
    assert store.load_key("a" * 247) == b"k"


def test_load_failures(key_store, tmp_path):
    base, store = key_store
    with pytest.raises(q.OvexAuthorityError):
        store.load_key("never-stored")
    store.store_key("k", b"secret")
    other = q.OvexFilesystemStore(str(base), "another passphrase")
    with pytest.raises(q.OvexAuthorityError) as e:
        other.load_key("k")
    assert_store_error(e)
    assert PASSPHRASE not in str(e.value) and "another passphrase" not in str(e.value)
    with pytest.raises(TypeError):
        store.store_key("k", "a str")
    with pytest.raises(TypeError):
        store.load_key(b"k")


def test_a_keys_directory_swapped_for_a_link_fails_both_methods(key_store, tmp_path):
    base, store = key_store
    store.store_key("k", b"v")
    outside = tmp_path / "outside"
    outside.mkdir()
    shutil.copy(base / "keys" / "k.key.age", outside / "k.key.age")
    shutil.rmtree(base / "keys")
    os.symlink(outside, base / "keys")
    with pytest.raises(q.OvexAuthorityError):
        store.load_key("k")
    with pytest.raises(q.OvexAuthorityError):
        store.store_key("j", b"v")
    assert sorted(os.listdir(outside)) == ["k.key.age"]


def test_load_key_waits_for_the_file_lock_without_the_interpreter_lock(key_store):
    base, store = key_store
    store.store_key("k", b"v")
    got = []
    with open(base / "keys" / "k.key.age", "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        t = threading.Thread(target=lambda: got.append(store.load_key("k")))
        t.start()
        # This thread runs while the other waits on the lock: the wait does
        # not hold the interpreter lock.
        time.sleep(0.2)
        assert t.is_alive() and got == []
        fcntl.flock(held, fcntl.LOCK_UN)
    t.join(60)
    assert got == [b"v"]


def age_decrypt(path, passphrase, out):
    """Debian's age reads the passphrase from its terminal only."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp("age", ["age", "-d", "-o", str(out), str(path)])
    seen = b""
    try:
        while b"passphrase" not in seen.lower():
            seen += os.read(fd, 1024)
        os.write(fd, passphrase.encode() + b"\n")
        while True:
            try:
                if not os.read(fd, 1024):
                    break
            except OSError:
                break
    finally:
        _, status = os.waitpid(pid, 0)
        os.close(fd)
    return os.waitstatus_to_exitcode(status)


def test_debians_age_decrypts_our_key_files(key_store, tmp_path):
    assert shutil.which("age"), "the age command is missing (apt-get install age)"
    base, store = key_store
    key = bytes(range(256)) * 3
    store.store_key("interop", key)
    out = tmp_path / "plain.bin"
    assert age_decrypt(base / "keys" / "interop.key.age", PASSPHRASE, out) == 0
    assert out.read_bytes() == key


# ---- SQL -------------------------------------------------------------------


def test_a_sqlite_url_naming_a_missing_file_creates_it(tmp_path):
    path = tmp_path / "trust.db"
    store = q.OvexSqlxStore(f"sqlite://{path}")
    assert path.exists()
    assert store.block_count() == 0
    assert repr(store) == "OvexSqlxStore()"
    conn = sqlite3.connect(path)
    conn.execute("INSERT INTO trust_chain_blocks VALUES ('b1', 'agent', 0, '{}', 't')")
    conn.commit()
    conn.close()
    again = q.OvexSqlxStore(f"sqlite://{path}", max_connections=2)
    assert again.block_count() == 1
    assert store.block_count() == 1


def test_a_read_only_sqlite_url_creates_and_writes_nothing(tmp_path):
    path = tmp_path / "missing.db"
    with pytest.raises(RuntimeError) as e:
        q.OvexSqlxStore(f"sqlite://{path}?mode=ro")
    assert "unable to open database file" in str(e.value)
    assert not path.exists()
    # An existing file is read as it is, its bytes unchanged.
    q.OvexSqlxStore(f"sqlite://{path}")
    before = path.read_bytes()
    reader = q.OvexSqlxStore(f"sqlite://{path}?mode=ro")
    assert reader.block_count() == 0
    assert path.read_bytes() == before


def test_an_in_memory_sqlite_store():
    assert q.OvexSqlxStore("sqlite::memory:").block_count() == 0


def test_a_file_that_is_no_database_fails_to_open(tmp_path):
    path = tmp_path / "junk.db"
    path.write_bytes(b"not a database at all" * 100)
    with pytest.raises(RuntimeError) as e:
        q.OvexSqlxStore(f"sqlite://{path}")
    assert "not a database" in str(e.value)


@pytest.mark.parametrize("value, error, text", [
    (-1, OverflowError, "out of range integral type conversion attempted"),
    (2**32, OverflowError, "out of range integral type conversion attempted"),
    (0, ValueError, "max_connections must be at least 1"),
    ("2", TypeError, None),
    (1.0, TypeError, None),
])
def test_max_connections_is_checked_before_connecting(tmp_path, value, error, text):
    path = tmp_path / "never.db"
    with pytest.raises(error) as e:
        q.OvexSqlxStore(f"sqlite://{path}", value)
    if text:
        assert str(e.value) == text
    assert not path.exists()


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def test_an_unreachable_postgres_error_hides_the_password(caplog, capfd):
    secret = "hunter2-Sup3rSecret"
    with pytest.raises(RuntimeError) as e:
        q.OvexSqlxStore(f"postgres://trust:{secret}@127.0.0.1:{closed_port()}/db")
    assert secret not in str(e.value)
    assert all(secret not in r.getMessage() for r in caplog.records)
    out, err = capfd.readouterr()
    assert secret not in out and secret not in err


def test_block_count_on_each_database(db):
    store = q.OvexSqlxStore(db.url)
    assert store.block_count() == 0
    for i in range(3):
        db.execute("INSERT INTO trust_chain_blocks (id, agent_id, seq, payload_json, created_at) "
                   "VALUES (?, 'agent', ?, '{}', 't')", (f"b{i}", i))
    assert store.block_count() == 3
    # Opening again keeps the tables and their rows.
    assert q.OvexSqlxStore(db.url).block_count() == 3
    assert repr(store) == "OvexSqlxStore()"


def test_counts_from_many_threads_at_once(tmp_path):
    path = tmp_path / "shared.db"
    stores = [q.OvexSqlxStore(f"sqlite://{path}", max_connections=4), q.OvexMemoryStore(),
              q.OvexFilesystemStore(str(tmp_path / "fs"), PASSPHRASE)]
    (tmp_path / "fs" / "chain" / "a.json").write_text("{}")
    results, errors = [], []

    def count():
        try:
            for _ in range(50):
                results.append(tuple(s.block_count() for s in stores))
        except Exception as e:  # collected, so the assertion shows it
            errors.append(e)

    threads = [threading.Thread(target=count) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert errors == []
    assert results == [(0, 0, 1)] * 400
