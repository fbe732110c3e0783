"""PermissionManager: scopes granting tools, fail-closed, exact names, and
the denial's message that names the tool and the scope count only."""
import threading

import pytest

from quorvel._quorvel import PermissionManager


@pytest.fixture
def docs():
    pm = PermissionManager()
    pm.register("docs:read", "search_documents")
    pm.register("docs:read", "list_documents")
    pm.register("docs:write", "create_document")
    return pm


def test_a_new_manager_grants_nothing():
    pm = PermissionManager()
    assert pm.scope_count() == 0
    assert repr(pm) == "PermissionManager(scope_count=0)"
    assert pm.is_allowed(["docs:read"], "search_documents") is False
    assert pm.tools_for_scope("docs:read") == []


@pytest.mark.parametrize("scopes, tool, allowed", [
    (["docs:read"], "search_documents", True),
    (["docs:read"], "create_document", False),
    (["docs:read", "docs:write"], "create_document", True),
    (["docs:write", "docs:read"], "search_documents", True),
    ([], "search_documents", False),
    (["unknown", "docs:read"], "list_documents", True),
    (["DOCS:READ"], "search_documents", False),
    (["docs:read"], "Search_documents", False),
    (("docs:read",), "search_documents", True),
])
def test_is_allowed_and_check_or_deny_agree(docs, scopes, tool, allowed):
    assert docs.is_allowed(scopes, tool) is allowed
    if allowed:
        assert docs.check_or_deny(scopes, tool) is None
    else:
        with pytest.raises(PermissionError) as denied:
            docs.check_or_deny(scopes, tool)
        assert str(denied.value) == f"permission denied for tool '{tool}' (scope_count={len(scopes)})"


@pytest.mark.parametrize("scopes, count", [
    ([], 0), (["s:one", "s:two", "s:three"], 3), (["docs:read", "docs:read"], 2),
])
def test_denial_counts_the_scopes_given_and_never_shows_them(docs, scopes, count):
    with pytest.raises(PermissionError) as denied:
        docs.check_or_deny(scopes, "t")
    assert str(denied.value) == f"permission denied for tool 't' (scope_count={count})"
    for scope in scopes:
        assert scope not in str(denied.value)


def test_tools_for_scope_is_sorted_by_bytes_and_once_each():
    pm = PermissionManager()
    for tool in ["c", "b", "B", "b"]:
        pm.register("s", tool)
    assert pm.tools_for_scope("s") == ["B", "b", "c"]
    result = pm.tools_for_scope("s")
    result.append("x")
    assert pm.tools_for_scope("s") == ["B", "b", "c"]


def test_register_many_records_the_scope_even_without_tools():
    pm = PermissionManager()
    assert pm.register_many("empty", []) is None
    assert pm.scope_count() == 1
    assert pm.tools_for_scope("empty") == []
    assert pm.is_allowed(["empty"], "anything") is False
    pm.register_many("s", ("b", "a", "a"))
    assert pm.tools_for_scope("s") == ["a", "b"]
    assert repr(pm) == "PermissionManager(scope_count=2)"


def test_clear_returns_to_the_fail_closed_state(docs):
    assert docs.scope_count() == 2
    assert docs.clear() is None
    assert repr(docs) == "PermissionManager(scope_count=0)"
    with pytest.raises(PermissionError):
        docs.check_or_deny(["docs:read"], "search_documents")
    assert docs.tools_for_scope("docs:read") == []


@pytest.mark.parametrize("call", [
    lambda pm: pm.is_allowed("docs:read", "t"),
    lambda pm: pm.check_or_deny("docs:read", "t"),
    lambda pm: pm.register_many("s", "ab"),
    lambda pm: pm.register_many("s", {"a"}),
    lambda pm: pm.register("s", 1),
    lambda pm: pm.register(None, "t"),
    lambda pm: pm.is_allowed(["ok", 3], "t"),
    lambda pm: pm.tools_for_scope(b"s"),
    lambda pm: pm.register("s"),
    lambda pm: PermissionManager(1),
])
def test_wrong_arguments_are_type_errors_and_change_nothing(call):
    pm = PermissionManager()
    with pytest.raises(TypeError):
        call(pm)
    assert pm.scope_count() == 0


def test_a_str_for_scopes_is_not_read_as_letters():
    pm = PermissionManager()
    pm.register("a", "t")
    with pytest.raises(TypeError) as refused:
        pm.is_allowed("a", "t")
    assert "while processing 'scopes'" in refused.value.__notes__


def test_the_manager_is_shared_between_threads():
    pm = PermissionManager()
    errors = []

    def grant(i):
        try:
            for j in range(200):
                pm.register(f"scope{i}", f"tool{j}")
                assert pm.is_allowed([f"scope{i}"], f"tool{j}")
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=grant, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert pm.scope_count() == 4
    assert len(pm.tools_for_scope("scope3")) == 200
