"""The hydrator classes: the configuration and search results a Python
program reads, and a hydrator (made by the test hook over a small backend)
forwarding to its backend."""
import pytest

from quorvel import _quorvel as q


def test_config_defaults_and_values():
    c = q.ToolHydratorConfig()
    assert (c.always_active, c.max_hydrated, c.auto_include_search_tool) == (set(), 50, True)
    assert repr(c) == "ToolHydratorConfig(always_active=0, max_hydrated=50, auto_search=true)"
    c = q.ToolHydratorConfig({"read_file", "execute_code"}, 20)
    assert c.always_active == {"read_file", "execute_code"}
    assert repr(c) == "ToolHydratorConfig(always_active=2, max_hydrated=20, auto_search=true)"
    c.always_active.add("x")
    assert c.always_active == {"read_file", "execute_code"}

    class Names(set):
        pass

    assert q.ToolHydratorConfig(Names({"a"}), 0, False).always_active == {"a"}


@pytest.mark.parametrize("kwargs, error, note", [
    ({"always_active": ["a"]}, TypeError, "always_active"),
    ({"always_active": frozenset({"a"})}, TypeError, "always_active"),
    ({"always_active": {1}}, TypeError, None),
    ({"max_hydrated": -1}, OverflowError, "max_hydrated"),
    ({"max_hydrated": 1.0}, TypeError, "max_hydrated"),
    ({"auto_include_search_tool": 0}, TypeError, "auto_include_search_tool"),
])
def test_config_argument_errors(kwargs, error, note):
    with pytest.raises(error) as e:
        q.ToolHydratorConfig(**kwargs)
    notes = getattr(e.value, "__notes__", [])
    assert notes == ([f"while processing '{note}'"] if note else [])


@pytest.mark.parametrize("cls", ["ToolHydrator", "ToolSearchResult"])
def test_no_constructor(cls):
    with pytest.raises(TypeError):
        getattr(q, cls)()


@pytest.fixture
def hydrator():
    reg = q.ToolRegistry()
    for name, text in [("read_file", "Read a file from disk"), ("write_file", "Write a file to disk"),
                       ("web_search", "Search the web"), ("execute_code", "Run code")]:
        reg.register(q.ToolDef(name, text, print))
    return q._tool_hydrator(reg, q.ToolHydratorConfig({"execute_code"}, 2))


def test_hydrator_forwards_to_its_backend(hydrator):
    h = hydrator
    assert (h.total_tool_count, h.active_tool_count, repr(h)) == (4, 1, "ToolHydrator(active=1, total=4)")
    hits = h.search("file disk")
    assert [r.name for r in hits][:2] in (["read_file", "write_file"], ["write_file", "read_file"])
    assert all(isinstance(r, q.ToolSearchResult) and r.relevance > 0 for r in hits)
    assert hits[0].description in ("Read a file from disk", "Write a file to disk")
    assert len(h.search("file", limit=1)) == 1 and h.search("nothing here") == []
    h.hydrate(["read_file", "unknown", "web_search", "write_file"])
    assert h.active_tool_count == 3  # one always-active, two hydrated (the oldest evicted)
    h.dehydrate()
    assert repr(h) == "ToolHydrator(active=1, total=4)"
    with pytest.raises(TypeError) as e:
        h.hydrate("read_file")
    assert "while processing 'tool_names'" in e.value.__notes__


def test_search_result_repr(hydrator):
    r = hydrator.search("web")[0]
    assert repr(r) == f'ToolSearchResult(name="web_search", relevance={r.relevance:.3f})'
    assert repr(r).split("relevance=")[1][:-1].partition(".")[2].isdigit()
    assert len(repr(r).split(".")[-1]) == 4  # three digits and the parenthesis
