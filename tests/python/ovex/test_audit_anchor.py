"""AuditAnchor: the canonical anchor JSON, its hash rule and its readers."""
import hashlib
import json

import pytest

from quorvel import _quorvel as q

AuditAnchor = q.AuditAnchor
GENESIS = "0" * 64
FIELDS = ("anchor_id", "sequence", "previous_hash", "agent_id", "action", "verification_level", "envelope_id",
          "result", "timestamp")
BASE = ("a", 1, GENESIS, "ag", "run", "AUTO_APPROVED", "", "success", "2024-01-01T00:00:00+00:00")


def canonical_input(values, metadata=None):
    text = ":".join(str(v) for v in values)
    if isinstance(metadata, dict):
        text += ":" + json.dumps(metadata, sort_keys=True, separators=(",", ":"), ensure_ascii=True)
    return text


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


def document(values=BASE, hash_=None, **input_extra):
    inp = dict(zip(FIELDS, values))
    inp.update(input_extra)
    if hash_ is None:
        hash_ = sha(canonical_input(values, inp.get("metadata")))
    return json.dumps({"input": inp, "hash": hash_})


def test_the_hash_is_sha256_of_the_colon_joined_fields():
    expected = sha("a:1:" + GENESIS + ":ag:run:AUTO_APPROVED::success:2024-01-01T00:00:00+00:00")
    anchor = AuditAnchor.from_json(document(hash_=expected))
    assert anchor.verify_hash() is True
    assert anchor.hash == expected


def test_an_uppercase_stored_hash_is_a_mismatch():
    right = sha(canonical_input(BASE))
    anchor = AuditAnchor.from_json(document(hash_=right.upper()))
    assert anchor.hash == right.upper()  # kept as given
    with pytest.raises(ValueError) as e:
        anchor.verify_hash()
    assert str(e.value) == ("AuditAnchor hash mismatch for anchor_id=a sequence=1 \u2014 stored hash does not "
                            "match sha256(canonical_input(input))")


def test_absent_and_empty_metadata_hash_differently():
    absent = sha(canonical_input(BASE))
    empty = sha(canonical_input(BASE, {}))
    assert canonical_input(BASE, {}).endswith("+00:00:{}")
    assert AuditAnchor.from_json(document(hash_=absent)).verify_hash()
    assert AuditAnchor.from_json(document(hash_=empty, metadata={})).verify_hash()
    with pytest.raises(ValueError, match="hash mismatch"):
        AuditAnchor.from_json(document(hash_=absent, metadata={})).verify_hash()
    with pytest.raises(ValueError, match="hash mismatch"):
        AuditAnchor.from_json(document(hash_=empty)).verify_hash()


@pytest.mark.parametrize("metadata_text, canonical", [
    # keys in byte order at every depth
    ('{"b": 1, "a": {"d": 2, "c": 3}}', '{"a":{"c":3,"d":2},"b":1}'),
    # non-ASCII escaped, in keys and values alike
    ('{"\u00e9": "caf\u00e9"}', '{"\\u00e9":"caf\\u00e9"}'),
    # beyond U+FFFF as a surrogate pair
    ('{"k": "\U0001F600"}', '{"k":"\\ud83d\\ude00"}'),
    # a number is hashed by its value and kind, not its spelling
    ('{"n": 1e2}', '{"n":100.0}'),
    # a repeated key keeps its last value
    ('{"k": 1, "k": 2}', '{"k":2}'),
])
def test_metadata_is_hashed_in_its_canonical_form(metadata_text, canonical):
    hash_ = sha(canonical_input(BASE) + ":" + canonical)
    inp = ", ".join(f'"{k}": {json.dumps(v)}' for k, v in zip(FIELDS, BASE))
    anchor = AuditAnchor.from_json('{"input": {' + inp + ', "metadata": ' + metadata_text + '}, "hash": "' +
                                   hash_ + '"}')
    assert anchor.verify_hash() is True


def test_metadata_json_and_to_json_write_non_ascii_raw():
    anchor = AuditAnchor.from_json(document(metadata={"b": "\u00e9", "a": 1}))
    assert anchor.metadata_json() == '{"a":1,"b":"\u00e9"}'
    assert '"metadata":{"a":1,"b":"\u00e9"}' in anchor.to_json()
    assert anchor.verify_hash() is True


def test_null_metadata_reads_as_absent():
    anchor = AuditAnchor.from_json(document(metadata=None))
    assert anchor.metadata_json() == "null"
    assert anchor.verify_hash() is True
    assert anchor.to_json() == (
        '{"input":{"anchor_id":"a","sequence":1,"previous_hash":"' + GENESIS + '","agent_id":"ag","action":"run",'
        '"verification_level":"AUTO_APPROVED","envelope_id":"","result":"success",'
        '"timestamp":"2024-01-01T00:00:00+00:00","metadata":null},"hash":"' + sha(canonical_input(BASE)) + '"}')


@pytest.mark.parametrize("metadata, kind", [([1], "array"), ("x", "string"), (3, "number"), (True, "boolean")])
def test_metadata_other_than_an_object_cannot_be_hashed(metadata, kind):
    anchor = AuditAnchor.from_json(document(hash_="0" * 64, metadata=metadata))
    with pytest.raises(ValueError) as e:
        anchor.verify_hash()
    assert str(e.value) == ("AuditAnchor canonical-input shape rejected: vector a: metadata must be null or a JSON "
                            f"object, found {kind}")
    # the other members still work
    assert anchor.metadata_json() == json.dumps(metadata, separators=(",", ":"))
    assert AuditAnchor.from_json(anchor.to_json()).metadata_json() == anchor.metadata_json()


def test_to_json_reads_back_to_equal_fields():
    values = ("id-\u00e9", 2**64 - 1, "p" * 64, "agent", "act:x", "PEER_REVIEWED", "env", "failure", "t")
    anchor = AuditAnchor.from_json(document(values, hash_="H", metadata={"z": [1, None, 2.5]}))
    back = AuditAnchor.from_json(anchor.to_json())
    for name in FIELDS + ("hash",):
        assert getattr(back, name) == getattr(anchor, name)
    assert back.sequence == 2**64 - 1
    assert back.anchor_id == "id-\u00e9"
    assert back.metadata_json() == '{"z":[1,null,2.5]}'
    assert back.to_json() == anchor.to_json()


def test_the_array_forms_are_read():
    hash_ = sha(canonical_input(BASE))
    nine = AuditAnchor.from_json(json.dumps([list(BASE), hash_]))
    assert nine.verify_hash() and nine.metadata_json() == "null"
    ten = AuditAnchor.from_json(json.dumps([list(BASE) + [None], hash_]))
    assert ten.verify_hash()
    meta = AuditAnchor.from_json(json.dumps([list(BASE) + [{}], sha(canonical_input(BASE, {}))]))
    assert meta.verify_hash() and meta.metadata_json() == "{}"


def test_an_unknown_input_member_is_skipped():
    assert AuditAnchor.from_json(document(extra="ignored")).verify_hash()


@pytest.mark.parametrize("text", [
    '{"input": {}, "hash": "h"}',  # input members missing
    document()[:-1] + ', "extra": 1}',  # unexpected top-level member
    document()[:-1] + ', "hash": "again"}',  # repeated top-level member
    json.dumps({"input": dict(zip(FIELDS, BASE))}),  # no hash
    json.dumps({"hash": "h"}),  # no input
    document().replace('"sequence": 1', '"sequence": -1'),
    document().replace('"sequence": 1', '"sequence": "1"'),
    document().replace('"sequence": 1', '"sequence": 18446744073709551616'),
    document().replace('"sequence": 1', '"sequence": 1.0'),
    document().replace('"agent_id": "ag"', '"agent_id": 5'),
    document().replace('"agent_id": "ag"', '"agent_id": "ag", "agent_id": "ag"'),  # repeated input member
    json.dumps({"input": dict(zip(FIELDS, BASE)), "hash": 7}),
    document() + " x",  # trailing characters
    json.dumps([list(BASE)]),  # top array of one
    json.dumps([list(BASE[:8]), "h"]),  # input array of eight
    json.dumps([list(BASE) + [None, 1], "h"]),  # input array of eleven
    "[]", "null", "", "{",
])
def test_malformed_documents_are_refused(text):
    with pytest.raises(ValueError) as e:
        AuditAnchor.from_json(text)
    assert str(e.value).startswith("invalid AuditAnchor JSON: ")
    assert " at line " in str(e.value)


def test_readers_and_repr():
    anchor = AuditAnchor.from_json(document(("x", 7, "p", "g", "run", "L", "e", "r", "t"), hash_="0123456789"))
    assert (anchor.anchor_id, anchor.sequence, anchor.previous_hash, anchor.agent_id, anchor.action,
            anchor.verification_level, anchor.envelope_id, anchor.result, anchor.timestamp) == (
                "x", 7, "p", "g", "run", "L", "e", "r", "t")
    assert repr(anchor) == "AuditAnchor(seq=7, action='run', hash='01234567\u2026')"
    with pytest.raises(AttributeError):
        anchor.action = "other"


@pytest.mark.parametrize("hash_, shown", [
    ("", ""),
    ("0123456", ""),  # shorter than eight bytes
    ("01234567", "01234567"),
    ("abcdefg\u00e9", ""),  # the eighth byte would cut the character
    ("abcdef\u00e9x", "abcdef\u00e9"),
])
def test_repr_shows_at_most_eight_whole_bytes_of_the_hash(hash_, shown):
    anchor = AuditAnchor.from_json(document(hash_=hash_))
    assert repr(anchor) == f"AuditAnchor(seq=1, action='run', hash='{shown}\u2026')"


def test_no_constructor_and_a_str_argument():
    with pytest.raises(TypeError):
        AuditAnchor()
    with pytest.raises(TypeError) as e:
        AuditAnchor.from_json(document().encode())
    assert "json_str" in "".join(getattr(e.value, "__notes__", [])) + str(e.value)
    assert AuditAnchor.from_json.__text_signature__ == "(json_str)"
    assert AuditAnchor.verify_hash.__text_signature__ == "($self)"
