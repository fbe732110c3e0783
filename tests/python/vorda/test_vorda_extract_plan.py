"""How extractor-handler parameters are planned at registration: the marker
an annotation names (by class name, from objects or from text), dependency
markers, the warning of a lost type argument, and registrations refused."""
import pathlib
import typing
import warnings
from typing import Annotated, Optional

import pytest

from extract_kit import call, text_annotated
from quorvel import _quorvel as q
from quorvel.vorda.extractors import Depends, Headers, Path, Query
from serve_kit import bound, served

# What a handler taking one parameter `p` receives from GET /cN/7?z=1 with no
# body, by the kind its annotation was planned as.
SEEN = {
    "path": (200, ["str", "7"]),
    "plain": (200, ["dict", {}]),
    "query": (200, ["dict", {"z": "1"}]),
    "headers": (200, ["CIMultiDict", None]),
    "typed_header": (200, ["NoneType", None]),
}

TEXT_CASES = [
    ("Optional[Path[int]]", "path"),
    ("typing.Optional[Path[int]]", "path"),
    ("Union[Path[int], None]", "path"),
    ("typing.Union[None, Path]", "path"),
    ("None | Path[int]", "path"),
    ("Path[int] | None", "path"),
    ("  Path[int] \u3000", "path"),
    ("extractors.Path[int]", "path"),
    ("Path[mod.T]", "path"),
    ("Optional[Path", "plain"),
    ("Union[Path[int], Query]", "plain"),
    ("Union[Path[int], str, None]", "plain"),
    ("Path | Query", "plain"),
    ("Pathlike", "plain"),
    ("path", "plain"),
    ("Headers[str]", "headers"),
    ("Query", "query"),
    ("Optional[TypedHeader[str]]", "typed_header"),
    ("Optional[Union[Query, None]]", "query"),
]


def reporter(source):
    return text_annotated(
        f"def h(p: {source!r}):\n    return [type(p).__name__, p if isinstance(p, (str, dict)) else None]\n")


class Named:
    """A class whose __name__ is a marker's name, from nowhere near the markers."""


def object_cases():
    multipart_like = type("Multipart", (), {})
    fake_headers = type("Headers", (), {})
    return [
        (pathlib.Path, "path"),
        (Optional[fake_headers], "headers"),
        (fake_headers | None, "headers"),
        (Annotated[Query, "meta"], "query"),
        # Unwrapped once only: what is read is the Annotated alias's own
        # __name__, which the interpreter forwards to its origin.
        (Optional[Annotated[fake_headers, "m"]], "headers"),
        (type("Request", (), {}), "request"),
        (Named, "plain"),
        (int, "plain"),
        (dict, "plain"),
        (typing.List[int], "plain"),
        (multipart_like, "multipart"),
    ]


def serve_cases(cases):
    v, port = bound()
    for i, (annotation, _) in enumerate(cases):
        h = reporter(annotation) if isinstance(annotation, str) else None
        if h is None:
            def h(p):
                return [type(p).__name__, p if isinstance(p, (str, dict)) else None]
            h.__annotations__ = {"p": annotation}
        v.endpoint_extract(f"c{i}", f"/c{i}/{{p}}", [q.HttpMethod.get()], h)
    with served(v, port):
        return [call(port, f"/c{i}/7?z=1", method="GET") for i in range(len(cases))]


def test_text_annotations_classify_by_their_marker_name():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        got = serve_cases(TEXT_CASES)
    for (text, kind), answer in zip(TEXT_CASES, got):
        assert answer == SEEN[kind], text


def test_annotation_objects_classify_by_class_name():
    cases = object_cases()
    got = serve_cases(cases)
    for (annotation, kind), answer in zip(cases, got):
        if kind == "request":
            # A foreign class named Request is taken for the request object.
            assert answer[0] == 200 and answer[1][0] == "Request", annotation
        elif kind == "multipart":
            # No multipart body: the parse refusal shows the plan.
            assert answer[0] == 400 and "content-type" in answer[1]["error"], annotation
        else:
            assert answer == SEEN[kind], annotation


def test_a_raising_name_lookup_falls_through_to_plain():
    class Meta(type):
        def __getattribute__(cls, name):
            if name == "__name__":
                raise RuntimeError("no name")
            return super().__getattribute__(name)

    odd = Meta("Path", (), {})
    assert serve_cases([(odd, "plain")]) == [SEEN["plain"]]


def test_type_arguments_convert_path_values():
    v, port = bound()
    v.endpoint_extract("n", "/n/{p}", [q.HttpMethod.get()], lambda p: [type(p).__name__, p])

    def typed(p: Path[int]):
        return [type(p).__name__, p]

    def optional_typed(p: Optional[Path[float]] = None):
        return [type(p).__name__, p]

    v.endpoint_extract("t", "/t/{p}", [q.HttpMethod.get()], typed)
    v.endpoint_extract("o", "/o/{p}", [q.HttpMethod.get()], optional_typed)
    v.endpoint_extract("missing", "/m/{other}", [q.HttpMethod.get()], typed)
    with served(v, port):
        assert call(port, "/t/41", method="GET") == (200, ["int", 41])
        assert call(port, "/o/2.5", method="GET") == (200, ["float", 2.5])
        assert call(port, "/t/abc", method="GET") == (400, {"error": {"code": "Bad Request",
                                                                     "message": "invalid input"}})
        assert call(port, "/m/1", method="GET") == (200, ["NoneType", None])


def outer_dependency():
    return "outer"


class Outer:
    @staticmethod
    def method():
        return "from method"


def test_dependency_markers_and_their_names(capfd):
    v, port = bound()
    calls = []

    def counted():
        calls.append(1)
        return len(calls)

    def h(a=Depends(counted), b=Depends(counted), c=Depends(counted, use_cache=False),
          d=Depends(Outer.method), e: Path = Depends(outer_dependency)):
        return [a, b, c, d, e]

    v.handler_extract("deps", h)
    with served(v, port):
        first = call(port, "/api/deps")
        second = call(port, "/api/deps")
    # The cached dependable runs once per request, the uncached once more.
    assert first == (200, [1, 1, 2, "from method", "outer"])
    assert second == (200, [3, 3, 4, "from method", "outer"])


def test_a_default_without_use_cache_is_no_dependency():
    class Half:
        dependable = staticmethod(lambda: "never")

    v, port = bound()
    v.handler_extract("half", lambda body=Half(): body)
    with served(v, port):
        assert call(port, "/api/half", {"x": 1}) == (200, {"x": 1})


@pytest.mark.parametrize("use_cache", [1, "yes", None])
def test_a_dependency_whose_use_cache_is_not_a_bool_is_refused(use_cache):
    v = q.Vorda()
    with pytest.raises(TypeError, match="use_cache"):
        v.handler_extract("bad", lambda d=Depends(outer_dependency, use_cache=use_cache): d)
    assert v.extract_handler_count() == 0


def test_signature_failures_raise_unchanged():
    v = q.Vorda()
    with pytest.raises(TypeError, match="is not a callable object"):
        v.handler_extract("bad", 42)
    with pytest.raises(ValueError, match="no signature found"):
        v.handler_extract("builtin", max)
    v.handler_extract("ok", len)  # a built-in with a signature registers
    assert v.extract_handler_count() == 1


WARNED_SOURCE = """
from __future__ import annotations
from quorvel.vorda.extractors import Path

def make():
    class Local:
        pass

    def h(p: Path[Local], bare: Path):
        return [p, bare]
    return h
"""


def test_an_unresolved_type_argument_warns_once_per_process():
    namespace = {}
    exec(compile(WARNED_SOURCE, "<warned>", "exec"), namespace)
    h = namespace["make"]()
    expected = (
        "vorda.endpoint_extract: handler 'warned_h' parameter 'p' annotated 'Path[Local]' \u2014 the declared type "
        "coercion was DROPPED because the type argument could not be resolved (PEP 563 stringized annotation "
        "referencing a locally-defined type); the handler will receive the raw path string. Define the annotated "
        "type at module scope (or avoid `from __future__ import annotations`) to enable coercion.")
    with warnings.catch_warnings(record=True) as first:
        warnings.simplefilter("always")
        v, port = bound()
        v.endpoint_extract("warned_h", "/w/{p}/{bare}", [q.HttpMethod.get()], h)
    with warnings.catch_warnings(record=True) as again:
        warnings.simplefilter("always")
        q.Vorda().endpoint_extract("warned_h", "/w/{p}", [q.HttpMethod.get()], h)
    assert [(w.category, str(w.message)) for w in first] == [(UserWarning, expected)]
    assert again == []
    # The parameter is still a path parameter, passed as the raw text.
    with served(v, port):
        assert call(port, "/w/5/x", method="GET") == (200, ["5", "x"])


def test_state_is_the_one_bound_at_registration():
    v, port = bound()
    first, second = {"n": 1}, {"n": 2}
    v.set_state(first)
    v.handler_extract("early", text_annotated("def h(s: 'State'):\n    return s\n"))
    v.set_state(second)
    v.handler_extract("late", text_annotated("def h(s: 'State[dict]'):\n    return s\n"))
    v.set_state(None)
    v.handler_extract("none", text_annotated("def h(s: 'State'):\n    return [s]\n"))
    with served(v, port):
        assert call(port, "/api/early") == (200, {"n": 1})
        assert call(port, "/api/late") == (200, {"n": 2})
        assert call(port, "/api/none") == (200, [None])


def test_headers_annotation_reads_all_headers():
    v, port = bound()

    def h(hs: Headers):
        return [hs.getall("x-rep"), hs.get("X-ONE")]

    v.handler_extract("hs", h)
    with served(v, port):
        import http.client
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        conn.putrequest("POST", "/api/hs")
        conn.putheader("X-Rep", "a")
        conn.putheader("X-Rep", "b")
        conn.putheader("X-One", "1")
        conn.putheader("Content-Length", "0")
        conn.endheaders()
        r = conn.getresponse()
        status, body = r.status, r.read()
        conn.close()
    import json
    assert (status, json.loads(body)) == (200, [["a", "b"], "1"])
