"""Conformance vectors from Python: the built-in set and its canonical text,
the vector's attributes and forms, what its readers refuse, and the check of
a whole set."""

import json

import pytest

from quorvel import _quorvel as q

V = q.DelegateConformanceVector
BUILTIN_IDS = ["DV-5-001", "DV-5-002", "DV-10-001", "DV-12-001"]
KEYS = ["id", "spec_anchor", "given", "behaviour", "expected"]
NAMES = "expected one of `Accept`, `Reject`, `EscalateToHuman`"
DOUBLED_DOT = ("has a leading, trailing, or doubled dot -- a section anchor is a well-formed dotted-decimal "
               "number")
NOT_DECIMAL = "is not a dotted-decimal number"
EMPTY_ANCHOR = "the section anchor is empty"
ID_NEED = ("conformance vector field `id` is empty -- a vector id (e.g. `DV-7.3-001`) so a cross-impl receipt can "
           "address the vector")
GIVEN_NEED = "conformance vector field `given` is empty -- the scenario the vector sets up, in plain words"
BEHAVIOUR_NEED = "conformance vector field `behaviour` is empty"


def vector_dict(**changes):
    d = {"id": "DV-7.3-001", "spec_anchor": "7.3", "given": "a scenario", "behaviour": "MUST do x",
         "expected": "Reject"}
    d.update(changes)
    return d


def refused(form, obj, *texts):
    """The reader's refusal of `obj`, through from_dict or from_json."""
    with pytest.raises(q.DelegateConformanceError) as caught:
        V.from_dict(obj) if form == "dict" else V.from_json(obj)
    message = str(caught.value)
    assert type(caught.value) is q.DelegateConformanceError
    assert message.startswith(f"invalid DelegateConformanceVector {form}: "), message
    for text in texts:
        assert text in message, message
    return message


def test_the_builtin_set_is_four_new_vectors_in_order():
    first, second = q.delegate_spec_vectors(), q.delegate_spec_vectors()
    assert [v.id for v in first] == BUILTIN_IDS
    assert [v.spec_anchor for v in first] == ["5", "5", "10", "12"]
    assert [v.expected for v in first] == ["Reject", "Reject", "Reject", "EscalateToHuman"]
    assert all(type(v) is V for v in first)
    # Each call makes its own list and objects; changing one leaves the next alone.
    assert first is not second and all(a is not b for a, b in zip(first, second))
    assert [v.to_json() for v in first] == [v.to_json() for v in second]
    first.clear()
    assert [v.id for v in q.delegate_spec_vectors()] == BUILTIN_IDS
    assert second[0].given.startswith("Genesis Record G authorizes a Delegate")
    assert q.delegate_validate_vector_set(second) is None


def test_the_set_text_is_the_vectors_texts_joined():
    vectors = q.delegate_spec_vectors()
    text = q.delegate_conformance_vectors_json()
    assert text == "[" + ",".join(v.to_json() for v in vectors) + "]"
    assert text.startswith('[{"id":"DV-5-001","spec_anchor":"5",')
    # No white space outside the strings: Python's compact writer gives the same bytes.
    loaded = json.loads(text)
    assert json.dumps(loaded, separators=(",", ":"), ensure_ascii=False) == text
    assert loaded == [v.to_dict() for v in vectors]
    for obj, v in zip(loaded, vectors):
        back = V.from_json(json.dumps(obj, ensure_ascii=False))
        assert [getattr(back, k) for k in KEYS] == [getattr(v, k) for k in KEYS]


def test_attributes_dict_and_text_of_a_vector():
    escalate = q.delegate_spec_vectors()[3]
    assert escalate.expected == "EscalateToHuman" and len(escalate.expected) == 15
    d = q.delegate_spec_vectors()[0].to_dict()
    assert list(d) == KEYS
    assert d["spec_anchor"] == "5" and type(d["spec_anchor"]) is str
    assert all(type(value) is str for value in d.values())
    # Quotes, backslashes, control characters and non-ASCII text as the writer keeps them.
    v = V.from_dict(vector_dict(given='say "hi"\\ \u00a7 \u2014', behaviour="tab\there\nnext\x01"))
    assert v.to_json() == ('{"id":"DV-7.3-001","spec_anchor":"7.3","given":"say \\"hi\\"\\\\ \u00a7 \u2014",'
                           '"behaviour":"tab\\there\\nnext\\u0001","expected":"Reject"}')
    assert v.to_dict() == json.loads(v.to_json())
    assert (v.id, v.spec_anchor, v.given, v.behaviour, v.expected) == (
        "DV-7.3-001", "7.3", 'say "hi"\\ \u00a7 \u2014', "tab\there\nnext\x01", "Reject")
    assert repr(V.from_dict(vector_dict(given='a "q"'))) == (
        'DelegateConformanceVector(ConformanceVector { id: "DV-7.3-001", spec_anchor: SpecAnchor { section: '
        '"7.3" }, given: "a \\"q\\"", behaviour: "MUST do x", expected: Reject })')


@pytest.mark.parametrize("obj,want", [
    (vector_dict(), "Reject"),
    (list(vector_dict(expected="Accept").values()), "Accept"),
    (vector_dict(expected={"EscalateToHuman": None}), "EscalateToHuman"),
    (dict(vector_dict(), sixth="skipped"), "Reject"),
    (dict(reversed(list(vector_dict().items()))), "Reject"),
    (vector_dict(spec_anchor="12"), "Reject"),
])
def test_accepted_forms(obj, want):
    v = V.from_dict(obj)
    assert v.expected == want
    assert V.from_json(v.to_json()).to_json() == v.to_json()
    assert V.from_dict(v.to_dict()).to_dict() == v.to_dict()


@pytest.mark.parametrize("obj,texts", [
    (vector_dict(spec_anchor="7..3"), ["invalid section anchor: section `7..3` " + DOUBLED_DOT]),
    (vector_dict(spec_anchor=".5"), ["section `.5` " + DOUBLED_DOT]),
    (vector_dict(spec_anchor="5."), ["section `5.` " + DOUBLED_DOT]),
    (vector_dict(spec_anchor=""), [EMPTY_ANCHOR]),
    (vector_dict(spec_anchor="\u00a75"), ["section `\u00a75` " + NOT_DECIMAL]),
    (vector_dict(spec_anchor="7.a"), ["section `7.a` " + NOT_DECIMAL]),
    (vector_dict(spec_anchor=" 5"), [NOT_DECIMAL]),
    (vector_dict(spec_anchor=5), ["invalid type: integer `5`, expected a string"]),
    (vector_dict(expected="accept"), ["unknown variant `accept`, " + NAMES]),
    (vector_dict(expected="Escalate"), ["unknown variant `Escalate`, " + NAMES]),
    (vector_dict(given=" \n\t"), [GIVEN_NEED]),
    (vector_dict(id="", given=" "), [ID_NEED]),
    (vector_dict(behaviour="\u3000"), [BEHAVIOUR_NEED]),
    ({k: v for k, v in vector_dict().items() if k not in ("given", "expected")}, ["missing field `given`"]),
    ({k: v for k, v in vector_dict().items() if k != "expected"}, ["missing field `expected`"]),
    (list(vector_dict().values())[:4], ["invalid length 4, expected struct ConformanceVectorWire with 5 elements"]),
    (list(vector_dict().values()) + ["x"], ["expected struct ConformanceVectorWire with 5 elements"]),
    ("DV-1", ["expected struct ConformanceVectorWire"]),
    (None, ["expected struct ConformanceVectorWire"]),
])
def test_refused_dicts(obj, texts):
    refused("dict", obj, *texts)


def test_refused_texts():
    refused("json", '{"id":"a","id":"b","spec_anchor":"5","given":"g","behaviour":"b","expected":"Accept"}',
            "duplicate field `id`")
    refused("json", json.dumps(vector_dict()) + " x", "trailing characters")
    refused("json", "{", "EOF while parsing")
    assert refused("json", json.dumps(vector_dict(spec_anchor="7..3"), separators=(",", ":"))) == (
        "invalid DelegateConformanceVector json: invalid section anchor: section `7..3` " + DOUBLED_DOT +
        " at line 1 column 39")
    assert V.from_json(" " + json.dumps(vector_dict()) + "\n").id == "DV-7.3-001"
    with pytest.raises(TypeError):
        V.from_json(b"{}")
    with pytest.raises(TypeError):
        V.from_dict({"id": object()})


def test_value_error_catches_both_kinds():
    for call in (lambda: V.from_dict(vector_dict(spec_anchor="7..3")),
                 lambda: V.from_dict(vector_dict(expected="accept")),
                 lambda: q.delegate_validate_vector_set([q.delegate_spec_vectors()[0]] * 2)):
        try:
            call()
        except ValueError as caught:
            assert isinstance(caught, q.DelegateConformanceError)
        else:
            pytest.fail("no error raised")


def test_validating_a_set():
    a = V.from_dict(vector_dict(id="DV-1"))
    same = V.from_dict(vector_dict(id="DV-1", given="another"))
    upper, lower = V.from_dict(vector_dict(id="DV-X")), V.from_dict(vector_dict(id="dv-x"))
    assert q.delegate_validate_vector_set([]) is None
    assert q.delegate_validate_vector_set((a, upper, lower)) is None
    assert q.delegate_validate_vector_set(vectors=[a]) is None
    v = q.delegate_spec_vectors()[0]
    with pytest.raises(q.DelegateConformanceError) as caught:
        q.delegate_validate_vector_set([v, v])
    assert str(caught.value) == "duplicate conformance vector id `DV-5-001` -- vector ids MUST be unique within a set"
    # The first repeat ends the walk: the later one is never reported.
    with pytest.raises(q.DelegateConformanceError) as caught:
        q.delegate_validate_vector_set([a, same, upper, V.from_dict(vector_dict(id="DV-X"))])
    assert str(caught.value).count("`DV-1`") == 1 and "DV-X" not in str(caught.value)


@pytest.mark.parametrize("arg,text", [
    ("DV-5-001", "Can't extract `str` to `Vec`"),
    (42, "'int' object is not an instance of 'Sequence'"),
    ({"a": 1}, "'dict' object is not an instance of 'Sequence'"),
    ([vector_dict()], "'dict' object is not an instance of 'DelegateConformanceVector'"),
])
def test_a_set_that_is_not_a_sequence_of_vectors(arg, text):
    with pytest.raises(TypeError) as caught:
        q.delegate_validate_vector_set(arg)
    assert str(caught.value) == text
    assert caught.value.__notes__ == ["while processing 'vectors'"]


def test_class_and_function_surface():
    assert V.__module__ == "builtins" and V.__bases__ == (object,)
    assert V.__doc__.startswith("Python wrapper for the conformance component's vector record")
    assert "\n--\n" not in V.__doc__
    with pytest.raises(TypeError):
        V()
    with pytest.raises(TypeError):
        type("Sub", (V,), {})
    assert [m for m in vars(V) if m in ("from_dict", "from_json", "to_dict", "to_json")] == [
        "from_dict", "from_json", "to_dict", "to_json"]
    assert isinstance(vars(V)["from_json"], staticmethod)
    assert (V.from_dict.__text_signature__, V.from_json.__text_signature__) == ("(obj)", "(s)")
    assert V.to_json.__text_signature__ == "($self)"
    assert "DelegateConformanceError" in V.from_json.__doc__
    assert V.given.__doc__ == "The scenario the vector sets up, in plain words."
    v = q.delegate_spec_vectors()[0]
    for name in KEYS:
        with pytest.raises(AttributeError):
            setattr(v, name, "x")
    assert not hasattr(v, "__dict__")
    signatures = {"delegate_spec_vectors": "()", "delegate_conformance_vectors_json": "()",
                  "delegate_validate_vector_set": "(vectors)"}
    for name, signature in signatures.items():
        assert getattr(q, name).__text_signature__ == signature
        assert "DelegateConformanceError" in getattr(q, name).__doc__
    with pytest.raises(TypeError):
        q.delegate_spec_vectors(1)
    with pytest.raises(TypeError):
        q.delegate_validate_vector_set()


def test_eight_threads_agree_with_one():
    import threading

    shared = q.delegate_spec_vectors()
    expected = (q.delegate_conformance_vectors_json(), [(v.id, v.expected, repr(v)) for v in shared])
    results = [None] * 8
    start = threading.Barrier(8)

    def work(slot):
        start.wait()
        seen = None
        for _ in range(300):
            q.delegate_validate_vector_set(shared)
            text = "[" + ",".join(V.from_json(v.to_json()).to_json() for v in q.delegate_spec_vectors()) + "]"
            seen = (text, [(v.id, v.expected, repr(v)) for v in shared])
            if seen != expected or q.delegate_conformance_vectors_json() != text:
                break
        results[slot] = seen

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * 8
