"""A2AMessage, A2APart and A2AArtifact: built, validated, read and written."""
import pytest

from quorvel import _quorvel as q

P = q.A2APart


def test_message_constructor_builds_validates_and_writes():
    m = q.A2AMessage("m-1", "ROLE_USER", [P.text("hi"), P.raw(b"\x00\xff")], context_id="c", task_id=None)
    assert (m.message_id, m.role, m.context_id, m.task_id) == ("m-1", "ROLE_USER", "c", None)
    d = m.to_dict()
    assert list(d) == ["contextId", "messageId", "parts", "role"]
    assert d == {"contextId": "c", "messageId": "m-1", "parts": [{"text": "hi"}, {"raw": "AP8="}],
                 "role": "ROLE_USER"}
    assert q.A2AMessage.from_dict(d).to_dict() == d
    assert [p.kind for p in m.parts] == ["text", "raw"]
    assert m.parts[0] is not m.parts[0]
    assert repr(m) == 'A2AMessage(message_id="m-1", parts=2)'
    assert repr(q.A2AMessage('a"b', "ROLE_AGENT", (P.text("x"), P.url("u")))) == 'A2AMessage(message_id="a\\"b", parts=2)'


@pytest.mark.parametrize("args, kwargs, error, text", [
    (("m", "user", [P.text("x")]), {}, ValueError,
     "'user' is not an A2A Role; expected ROLE_UNSPECIFIED, ROLE_USER or ROLE_AGENT"),
    (("m", "Role_User", [P.text("x")]), {}, ValueError,
     "'Role_User' is not an A2A Role; expected ROLE_UNSPECIFIED, ROLE_USER or ROLE_AGENT"),
    # Every argument converts before the role is read.
    (("m", "user", "x"), {}, TypeError, "Can't extract `str` to `Vec`"),
    (("m", "ROLE_USER", {"a": P.text("x")}), {}, TypeError, None),
    (("m", "ROLE_USER", (p for p in [P.text("x")])), {}, TypeError, None),
    (("m", "ROLE_USER", ["x"]), {}, TypeError, None),
    ((5, "ROLE_USER", [P.text("x")]), {}, TypeError, None),
    (("m", "ROLE_USER", [P.text("x")]), {"context_id": 3}, TypeError, None),
])
def test_message_constructor_refusals(args, kwargs, error, text):
    with pytest.raises(error) as info:
        q.A2AMessage(*args, **kwargs)
    assert not isinstance(info.value, q.A2AValidationError)
    if text is not None:
        assert str(info.value) == text


def test_message_constructor_validation():
    with pytest.raises(q.A2AValidationError) as info:
        q.A2AMessage("m", "ROLE_USER", [])
    assert info.value.violations == [("message.parts", "at least one part is required")]
    m = q.A2AMessage("m", "", [P.text("")])
    assert m.role == "ROLE_UNSPECIFIED"
    assert q.a2a_validate_message(m.to_dict()) is None
    with pytest.raises(TypeError) as info:
        q.A2AMessage("m", "user", "x")
    assert "while processing 'parts'" in getattr(info.value, "__notes__", [])


def test_message_from_dict():
    with pytest.raises(q.A2AValidationError) as info:
        q.A2AMessage.from_dict({"messageId": 5, "role": "ROLE_USER", "parts": [{"text": "x"}]})
    assert str(info.value) == "message failed to deserialize: invalid type: integer `5`, expected a string"
    assert info.value.violations == []
    with pytest.raises(q.A2AValidationError) as info:
        q.A2AMessage.from_dict({"messageId": "m", "role": "", "parts": [{"text": "x"}]})
    assert info.value.violations[0][0] == "message.role"
    m = q.A2AMessage.from_dict({"messageId": "m", "role": "ROLE_AGENT", "kind": "message",
                                "parts": [{"text": "x", "media_type": "text/plain"}],
                                "metadata": {"b": 1, "a": 2}, "extensions": ["e"], "referenceTaskIds": ["t"]})
    assert m.parts[0].media_type == "text/plain"
    d = m.to_dict()
    assert list(d) == ["extensions", "messageId", "metadata", "parts", "referenceTaskIds", "role"]
    assert list(d["metadata"]) == ["a", "b"]
    assert d["parts"] == [{"mediaType": "text/plain", "text": "x"}]
    with pytest.raises(q.A2AValidationError) as info:
        q.A2AMessage.from_dict({"messageId": "m", "role": "ROLE_USER", "parts": [{"text": "x"}], "extensions": [1]})
    assert str(info.value).startswith("message failed to deserialize: ")


def test_part_named_constructors():
    assert P.raw([0, 255]).to_dict() == {"raw": "AP8="}
    assert P.raw(bytearray(b"ab")).to_dict() == {"raw": "YWI="}
    assert P.raw(b"").to_dict() == {"raw": ""}
    assert P.text("t").text_value == "t"
    assert P.url("u").text_value is None
    assert P.url("u").to_dict() == {"url": "u"}
    for value in ({"b": 1, "a": [1, 2]}, [1, "x"], 5, None, "s", 1.5):
        part = P.data(value)
        assert part.kind == "data"
        assert part.to_dict() == {"data": value}
    assert P.data((1, 2)).to_dict() == {"data": [1, 2]}
    assert P.data({1: "a"}).to_dict() == {"data": {"1": "a"}}
    big = P.data({"big": 2 ** 63, "max": 2 ** 63 - 1, "huge": 2 ** 70}).to_dict()["data"]
    assert type(big["big"]) is float and big["big"] == 2.0 ** 63
    assert type(big["max"]) is int and big["max"] == 2 ** 63 - 1
    assert type(big["huge"]) is float
    assert P.text("x").media_type is None
    assert repr(P.text("x")) == 'A2APart(kind="text")'


@pytest.mark.parametrize("call, error", [
    (lambda: P.data({1, 2}), TypeError),
    (lambda: P.data(object()), TypeError),
    (lambda: P.data(float("inf")), ValueError),
    (lambda: P.raw("ab"), TypeError),
    (lambda: P.raw([256]), OverflowError),
    (lambda: P.raw([-1]), OverflowError),
    (lambda: P.raw(["a"]), TypeError),
    (lambda: P.text(5), TypeError),
    (lambda: P.url(None), TypeError),
    (lambda: P(), TypeError),
])
def test_part_constructor_refusals(call, error):
    with pytest.raises(error):
        call()


def test_part_from_dict():
    p = P.from_dict({"raw": "AP8=", "media_type": "application/octet-stream", "filename": "f.bin",
                     "metadata": {"k": 1}})
    assert (p.kind, p.media_type) == ("raw", "application/octet-stream")
    assert p.to_dict() == {"filename": "f.bin", "mediaType": "application/octet-stream", "metadata": {"k": 1},
                           "raw": "AP8="}
    assert P.from_dict({"text": "x", "mediaType": "m"}).media_type == "m"
    with pytest.raises(q.A2AValidationError) as info:
        P.from_dict({"text": "a", "url": "b"})
    assert info.value.violations == [("part", "part must contain exactly one of text, raw, url, data; found text, url")]
    for bad in ("AP8", "AP 8=", "AP8=\n", "-_8=", "AP9="):
        with pytest.raises(q.A2AValidationError) as info:
            P.from_dict({"raw": bad})
        assert str(info.value).startswith("part failed to deserialize: ")
        assert info.value.violations == []


def test_artifact():
    a = q.A2AArtifact("a-1", [P.text("x")], name="report")
    assert (a.artifact_id, a.name) == ("a-1", "report")
    assert a.to_dict() == {"artifactId": "a-1", "name": "report", "parts": [{"text": "x"}]}
    assert repr(a) == 'A2AArtifact(artifact_id="a-1")'
    assert q.A2AArtifact.from_dict(a.to_dict()).to_dict() == a.to_dict()
    # Only what the artifact validation reports is refused: an empty list is not.
    assert q.A2AArtifact("a", []).to_dict() == {"artifactId": "a", "parts": []}
    with pytest.raises(q.A2AValidationError) as info:
        q.A2AArtifact.from_dict({"artifactId": "a", "parts": [{}]})
    assert info.value.violations == [("artifact.parts[0]",
                                      "part must contain exactly one of text, raw, url, data; found none")]
    with pytest.raises(ValueError) as info:
        q.A2AArtifact.from_dict({"artifactId": 5, "parts": []})
    assert type(info.value) is ValueError
    assert str(info.value) == "artifact failed to parse: invalid type: integer `5`, expected a string"
    # A validated media_type is kept, as for a message's parts.
    read = q.A2AArtifact.from_dict({"artifactId": "a", "parts": [{"text": "x", "media_type": "text/plain"}]})
    assert read.parts[0].media_type == "text/plain"
    with pytest.raises(TypeError):
        q.A2AArtifact("a", "x")
