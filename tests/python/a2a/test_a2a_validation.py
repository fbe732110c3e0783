"""Validation of wire-shaped agent-to-agent payloads: every violation named."""
import pytest

from quorvel import _quorvel as q

MISSING = "required field is missing"
ONE_OF = "part must contain exactly one of text, raw, url, data; found "
WRONG_CONTENT = ". A wrong-typed content field is not a different kind of part"
ROLE = "role must be one of ROLE_UNSPECIFIED, ROLE_USER, ROLE_AGENT; got "


def message_with(*parts):
    return {"messageId": "m", "role": "ROLE_USER", "parts": list(parts)}


MESSAGE_CASES = [
    ([], "1 field violation", [("message", "message must be a JSON object")]),
    ({}, "3 field violations",
     [("message.messageId", MISSING), ("message.role", MISSING), ("message.parts", MISSING)]),
    ({"messageId": "m", "role": "user", "parts": []}, "2 field violations",
     [("message.parts", "at least one part is required"), ("message.role", ROLE + '"user"')]),
    ({"messageId": "m", "role": "", "parts": [{"text": "x"}]}, "1 field violation", [("message.role", ROLE + '""')]),
    ({"messageId": "m", "role": ["ROLE_USER"], "parts": [{"text": "x"}]}, "1 field violation",
     [("message.role", ROLE + '["ROLE_USER"]')]),
    ({"messageId": "m", "role": 1, "parts": {"text": "x"}}, "2 field violations",
     [("message.parts", "parts must be an array"), ("message.role", ROLE + "1")]),
    (message_with({"url": "b", "text": "a"}), "1 field violation", [("message.parts[0]", ONE_OF + "text, url")]),
    (message_with({"text": 1, "raw": 2}), "1 field violation", [("message.parts[0]", ONE_OF + "text, raw")]),
    (message_with({"text": 5}), "1 field violation",
     [("message.parts[0].text", "text must be a string; got number" + WRONG_CONTENT)]),
    (message_with({"text": "x", "mediaType": "a", "media_type": "b"}), "1 field violation",
     [("message.parts[0].mediaType", "both mediaType and media_type are present; send exactly one")]),
    (message_with({"text": "x", "media_type": 3}), "1 field violation",
     [("message.parts[0].media_type", "media_type must be a string; got number")]),
    (message_with({"text": "x", "metadata": []}), "1 field violation",
     [("message.parts[0].metadata", "metadata must be an object; got array")]),
    (message_with({"text": "x", "filename": None}), "1 field violation",
     [("message.parts[0].filename", "filename must be a string; got null")]),
    (message_with("hello", {}, {"raw": True}), "3 field violations",
     [("message.parts[0]", "part must be a JSON object"), ("message.parts[1]", ONE_OF + "none"),
      ("message.parts[2].raw", "raw must be a string; got boolean" + WRONG_CONTENT)]),
]


@pytest.mark.parametrize("value, summary, violations", MESSAGE_CASES)
def test_message_validation_names_every_violation_in_order(value, summary, violations):
    with pytest.raises(q.A2AValidationError) as info:
        q.a2a_validate_message(value)
    assert str(info.value) == summary
    assert info.value.args == (summary,)
    assert info.value.violations == violations
    assert all(type(v) is tuple for v in info.value.violations)


@pytest.mark.parametrize("value", [
    {"messageId": "m-1", "role": "ROLE_USER", "parts": [{"text": "hi"}]},
    {"messageId": None, "role": "ROLE_AGENT", "parts": [{"data": None}, {"data": 5}]},
    {"messageId": 7, "role": "ROLE_UNSPECIFIED", "parts": [{"text": ""}], "kind": "message", "metadata": 5},
])
def test_valid_messages_return_none(value):
    assert q.a2a_validate_message(value) is None
    assert q.a2a_validate_message(value=value) is None


def test_part_and_artifact_validation():
    with pytest.raises(q.A2AValidationError) as info:
        q.a2a_validate_part({})
    assert info.value.violations == [("part", ONE_OF + "none")]
    with pytest.raises(q.A2AValidationError) as info:
        q.a2a_validate_part({"text": 5})
    assert info.value.violations == [("part.text", "text must be a string; got number" + WRONG_CONTENT)]
    assert q.a2a_validate_part({"data": None}) is None

    with pytest.raises(q.A2AValidationError) as info:
        q.a2a_validate_artifact({})
    assert info.value.violations == [("artifact.artifactId", MISSING), ("artifact.parts", MISSING)]
    with pytest.raises(q.A2AValidationError) as info:
        q.a2a_validate_artifact({"artifactId": "a", "parts": [{}]})
    assert info.value.violations == [("artifact.parts[0]", ONE_OF + "none")]
    with pytest.raises(q.A2AValidationError) as info:
        q.a2a_validate_artifact("a")
    assert info.value.violations == [("artifact", "artifact must be a JSON object")]
    assert q.a2a_validate_artifact({"artifactId": "a", "parts": [{"text": "x"}]}) is None
    # The artifact validation looks only at the parts it is given.
    assert q.a2a_validate_artifact({"artifactId": "a", "parts": []}) is None
    assert q.a2a_validate_artifact({"artifactId": "a", "parts": 3}) is None


def test_conversion_failures_are_not_violations():
    with pytest.raises(TypeError) as info:
        q.a2a_validate_message({1, 2})
    assert not isinstance(info.value, q.A2AValidationError)
    assert "not JSON serializable" in str(info.value)
    with pytest.raises(ValueError) as info:
        q.a2a_validate_message({"messageId": float("nan")})
    assert not isinstance(info.value, q.A2AValidationError)
    assert str(info.value).startswith("value is not JSON-serializable: ")

    def nested(levels):
        v = []
        for _ in range(levels - 1):
            v = [v]
        return v

    # 127 levels of arrays read; the 128th is refused by the reader.
    with pytest.raises(q.A2AValidationError):
        q.a2a_validate_part(nested(127))
    for levels in (128, 131):
        with pytest.raises(ValueError, match="^value is not JSON-serializable: .* line 1 column ") as info:
            q.a2a_validate_part(nested(levels))
        assert not isinstance(info.value, q.A2AValidationError)


def test_exception_class():
    assert issubclass(q.A2AValidationError, ValueError)
    assert q.A2AValidationError.__module__ == "_quorvel"
    assert q.A2AValidationError.__qualname__ == "A2AValidationError"
    assert q.A2AValidationError.__doc__.startswith("Raised when an A2A payload violates the v1.0 data model.")


@pytest.mark.parametrize("call", [
    lambda: q.a2a_validate_message(),
    lambda: q.a2a_validate_message({}, {}),
    lambda: q.a2a_validate_part(values={}),
])
def test_argument_shape_errors(call):
    with pytest.raises(TypeError):
        call()
