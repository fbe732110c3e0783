"""OvexFilesystemStore key files under hostile conditions: a FIFO or a link
at a key's path, a file asking a work factor past the cap, and ids as long
as the id rule allows. Store errors reach Python redacted, so a message is
recognised by the length its display had ("store error: " and the text)."""
import os
import re
import threading

import pytest

from quorvel import _quorvel as q

PASSPHRASE = "correct horse battery staple"


def shown(error, text):
    """Whether the redacted `error` displayed "store error: <text>"."""
    match = re.search(r"display_len=(\d+)\)$", str(error))
    return match is not None and int(match.group(1)) == len("store error: " + text)


@pytest.fixture
def store(tmp_path):
    return tmp_path / "ks", q.OvexFilesystemStore(str(tmp_path / "ks"), PASSPHRASE)


def test_a_fifo_at_a_keys_path_is_refused_at_once(store):
    base, s = store
    fifo = base / "keys" / "k.key.age"
    os.mkfifo(fifo)
    outcome = []

    def load():
        try:
            outcome.append(s.load_key("k"))
        except q.OvexAuthorityError as e:
            outcome.append(e)

    t = threading.Thread(target=load, daemon=True)
    t.start()
    t.join(10)
    if t.is_alive():
        # Before the fix the open waits for a writer: give it one so the
        # thread can end, then fail.
        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
        t.join(10)
        pytest.fail("load_key blocked on a FIFO")
    assert isinstance(outcome[0], q.OvexAuthorityError)
    assert shown(outcome[0], "failed to open key file: not a regular file")


def test_a_link_at_a_keys_path_is_not_followed(store):
    base, s = store
    s.store_key("real", b"secret")
    os.symlink(base / "keys" / "real.key.age", base / "keys" / "alias.key.age")
    with pytest.raises(q.OvexAuthorityError):
        s.load_key("alias")
    assert s.load_key("real") == b"secret"


@pytest.mark.parametrize("work_factor, refused", [(18, False), (20, False), (21, True), (30, True)])
def test_the_work_factor_cap_is_20(store, work_factor, refused):
    base, s = store
    s.store_key("k", b"v")
    path = base / "keys" / "k.key.age"
    data = path.read_bytes()
    assert b" 18\n" in data.split(b"\n---", 1)[0]
    path.write_bytes(data.replace(b" 18\n", b" %d\n" % work_factor, 1))
    if work_factor == 18:
        assert s.load_key("k") == b"v"
        return
    with pytest.raises(q.OvexAuthorityError) as e:
        s.load_key("k")
    # Refused before scrypt runs (no 2 GiB, no ten seconds), or derived
    # (another key, so the passphrase reads as wrong).
    refusal = f"age decryption failed: scrypt work factor {work_factor} is above the limit of 20"
    assert shown(e.value, refusal if refused else "age decryption failed: incorrect passphrase")


@pytest.mark.parametrize("length", [1, 247, 248, 250, 255])
def test_ids_up_to_255_characters_store_and_load(store, length):
    base, s = store
    key_id = "k" * length
    s.store_key(key_id, b"bytes of " + str(length).encode())
    assert s.load_key(key_id) == b"bytes of " + str(length).encode()
    names = os.listdir(base / "keys")
    assert len(names) == 1
    if length <= 247:
        assert names == [key_id + ".key.age"]
    else:
        assert re.fullmatch(r"sha256\.[0-9a-f]{64}\.key\.age", names[0])
        assert key_id not in names[0]


def test_long_ids_that_differ_keep_their_own_keys(store):
    base, s = store
    a, b = "a" * 254 + "1", "a" * 254 + "2"
    s.store_key(a, b"first")
    s.store_key(b, b"second")
    assert (s.load_key(a), s.load_key(b)) == (b"first", b"second")
    with pytest.raises(q.OvexAuthorityError):
        s.load_key("a" * 253 + "33")
    # A file moved under another id's name is refused: the id inside it is
    # not that id (the other id's file is then gone).
    names = os.listdir(base / "keys")
    os.replace(base / "keys" / names[0], base / "keys" / names[1])
    errors = []
    for key_id in (a, b):
        with pytest.raises(q.OvexAuthorityError) as e:
            s.load_key(key_id)
        errors.append(e.value)
    assert sum(shown(e, "key file does not hold the key of this id") for e in errors) == 1
