"""The module's start-up and the class frame every class shares."""
import pytest

import quorvel
from quorvel import _quorvel as q


def test_package_reexports_the_public_names():
    assert quorvel.__all__ == q.__all__
    assert all(not name.startswith("_") for name in q.__all__)


def test_module_names():
    assert q.NodeRegistry.__module__ == "builtins"
    assert q.ExecutionContext.__module__ == "quorvel"
    assert q.SoftTimeLimitExceeded.__module__ == "_quorvel"
    assert issubclass(q.SoftTimeLimitExceeded, Exception)
    assert not issubclass(q.SoftTimeLimitExceeded, RuntimeError)
    assert q.SoftTimeLimitExceeded.__doc__.startswith("Raised when a workflow's soft time-limit watchdog has fired.")


@pytest.mark.parametrize("cls", [q.Workflow, q.ExecutionContext])
def test_classes_without_constructor_cannot_be_created(cls):
    with pytest.raises(TypeError):
        cls()


def test_instances_have_no_dict_and_no_weakref():
    import weakref

    r = q.NodeRegistry()
    with pytest.raises(AttributeError):
        r.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(r)


def test_text_signatures_and_docs():
    assert q.NodeRegistry.__doc__.startswith("A registry of available node types.")
    assert q.WorkflowBuilder.add_node.__text_signature__ == "($self, type_name, node_id, config=None)"
    assert q.WorkflowBuilder.add_node.__doc__ == "Add a node to the workflow."
    assert q.WorkflowBuilder.from_json.__text_signature__ == "(json_str)"


B = q.WorkflowBuilder


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: q.NodeRegistry(1), "NodeRegistry.__new__() takes 0 positional arguments but 1 was given"),
        (lambda: q.NodeRegistry(1, 2), "NodeRegistry.__new__() takes 0 positional arguments but 2 were given"),
        (lambda: q.NodeRegistry(x=1), "NodeRegistry.__new__() got an unexpected keyword argument 'x'"),
        (lambda: B().add_node(), "WorkflowBuilder.add_node() missing 2 required positional arguments: 'type_name' and 'node_id'"),
        (lambda: B().add_node("T"), "WorkflowBuilder.add_node() missing 1 required positional argument: 'node_id'"),
        (lambda: B().add_node("T", "a", None, 4),
         "WorkflowBuilder.add_node() takes from 2 to 3 positional arguments but 4 were given"),
        (lambda: B().add_node("T", type_name="U"), "WorkflowBuilder.add_node() got multiple values for argument 'type_name'"),
        (lambda: B().connect(), "WorkflowBuilder.connect() missing 4 required positional arguments: "
                                "'source', 'source_output', 'target' and 'target_input'"),
        (lambda: B().add_connection("a", "b", "c"),
         "WorkflowBuilder.add_connection() missing 1 required positional argument: 'target_input'"),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_keywords_bind_like_positions():
    b = B()
    b.add_node(node_id="a", type_name="T", config={"k": 1})
    assert b.get_node_ids() == ["a"]


@pytest.mark.parametrize(
    "call, message, note",
    [
        (lambda: B().add_node(1, "a"), "'int' object is not an instance of 'str'", "type_name"),
        (lambda: B().add_node("T", "a", [1]), "'list' object is not an instance of 'dict'", "config"),
        (lambda: B().enable_cycles(1), "'int' object is not an instance of 'bool'", "enabled"),
        (lambda: B().build(object()), "'object' object is not an instance of 'NodeRegistry'", "registry"),
        (lambda: B().build(None), "'None' is not an instance of 'NodeRegistry'", "registry"),
        (lambda: q.NodeRegistry().register_callback("N", print, ("a",), []), "'tuple' object is not an instance of 'list'",
         "inputs"),
    ],
)
def test_conversion_errors_carry_the_parameter_note(call, message, note):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{note}'"]


def test_list_element_error_has_no_note():
    with pytest.raises(TypeError) as info:
        q.NodeRegistry().register_callback("N", print, ["a", 2], [])
    assert str(info.value) == "'int' object is not an instance of 'str'"
    assert not hasattr(info.value, "__notes__")


def test_reentrant_use_hits_the_borrow_counter():
    import datetime

    builder = B()
    seen = []

    class Reentrant(datetime.date):
        def isoformat(self):
            # add_node holds the builder exclusively while it converts config.
            for call in (lambda: builder.add_node("T", "x"), lambda: repr(builder)):
                try:
                    call()
                except RuntimeError as e:
                    seen.append(str(e))
            return "2024-01-02"

    builder.add_node("T", "a", {"d": Reentrant(2024, 1, 2)})
    assert seen == ["Already borrowed", "Already mutably borrowed"]
    assert builder.get_node_ids() == ["a"]


def test_a_held_object_still_reports_argument_mistakes_first():
    # Every method parses, then borrows, then extracts: a wrong call shape
    # is reported as such even while the object is held; a wrong value only
    # once the borrow is taken.
    import datetime

    builder = B()
    seen = []

    class Reentrant(datetime.date):
        def isoformat(self):
            for call in (
                lambda: builder.add_node(),
                lambda: builder.add_node("T", "x", {}, "surplus"),
                lambda: builder.add_node(1, "x"),
                lambda: builder.enable_cycles(),
                lambda: builder.enable_cycles("yes"),
            ):
                try:
                    call()
                except (TypeError, RuntimeError) as e:
                    seen.append((type(e).__name__, str(e)))
            return "2024-01-02"

    builder.add_node("T", "a", {"d": Reentrant(2024, 1, 2)})
    assert seen == [
        ("TypeError", "WorkflowBuilder.add_node() missing 2 required positional arguments: 'type_name' and 'node_id'"),
        ("TypeError", "WorkflowBuilder.add_node() takes from 2 to 3 positional arguments but 4 were given"),
        ("RuntimeError", "Already borrowed"),
        ("TypeError", "WorkflowBuilder.enable_cycles() missing 1 required positional argument: 'enabled'"),
        ("RuntimeError", "Already borrowed"),
    ]


def test_a_native_call_after_the_module_is_reimported_uses_the_same_types():
    import importlib
    import sys

    first = q.NodeRegistry
    del sys.modules["quorvel._quorvel"]
    again = importlib.import_module("quorvel._quorvel")
    try:
        assert again.NodeRegistry is first
        assert again.SoftTimeLimitExceeded is q.SoftTimeLimitExceeded
    finally:
        sys.modules["quorvel._quorvel"] = q
