"""The platform's exception classes: names, bases, module and docstrings."""
import pytest

from quorvel import _quorvel as q

VORDA_FAMILY = ["NotFoundError", "ValidationError", "VordaPermissionError", "ConflictError", "UnauthorizedError"]
SERVICE_FAMILY = ["ServiceClientHttpError", "ServiceClientHttpStatusError", "ServiceClientSerializeError",
                  "ServiceClientDeserializeError", "ServiceClientInvalidPathError", "ServiceClientInvalidHeaderError"]
PLAIN = ["VordaError", "HttpClientError", "ServiceClientError", "StaleSessionError", "SessionCustodyHeldError",
         "ForgedProjectionError", "ProjectionNotBoundError", "AuthorityRecordMismatchError", "AuthorityCapacityError"]
BASES = {**{n: "VordaError" for n in VORDA_FAMILY}, **{n: "ServiceClientError" for n in SERVICE_FAMILY},
         **{n: None for n in PLAIN}}


@pytest.mark.parametrize("name", sorted(BASES))
def test_class_shape(name):
    cls = getattr(q, name)
    assert (cls.__name__, cls.__module__) == (name, "_quorvel")
    base = BASES[name]
    assert cls.__bases__ == ((getattr(q, base),) if base else (Exception,))
    assert cls.__doc__
    e = cls("msg")
    assert str(e) == "msg" and isinstance(e, Exception)


def test_the_families_and_what_they_are_not():
    assert len(BASES) == 20
    assert all(issubclass(getattr(q, n), q.VordaError) for n in VORDA_FAMILY)
    assert all(issubclass(getattr(q, n), q.ServiceClientError) for n in SERVICE_FAMILY)
    assert not issubclass(q.VordaPermissionError, PermissionError)
    assert not issubclass(q.ValidationError, ValueError)
    assert not issubclass(q.HttpClientError, q.VordaError)
    with pytest.raises(q.VordaError):
        raise q.ConflictError("dup")


@pytest.mark.parametrize("name, opening", [
    ("VordaError", "Root exception for all Vorda deployment platform errors."),
    ("NotFoundError", "Raised when a handler or resource is not found (HTTP 404)."),
    ("ValidationError", "Raised when handler input fails validation (HTTP 400)."),
    ("VordaPermissionError", "Raised when the caller lacks required permissions (HTTP 403)."),
    ("ConflictError", "Raised when a handler name or route conflicts with an existing one (HTTP 409)."),
    ("UnauthorizedError", "Raised when authentication is required but missing or invalid (HTTP 401)."),
    ("HttpClientError", "Raised when an outbound HTTP request fails.\n\nCovers SSRF violations, timeouts, "
                        "connection errors, and invalid URLs."),
    ("ServiceClientHttpStatusError", "Raised when the server returns a non-2xx HTTP status."),
    ("ServiceClientInvalidPathError", "Raised when the base URL + path combination cannot be joined into a valid "
                                      "URL."),
])
def test_docstring_openings(name, opening):
    assert getattr(q, name).__doc__.startswith(opening)

