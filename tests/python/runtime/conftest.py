import pytest

from quorvel import _quorvel as q


def one_node(registry, type_name, node_id="n"):
    b = q.WorkflowBuilder()
    b.add_node(type_name, node_id)
    return b.build(registry)


@pytest.fixture
def registry():
    r = q.NodeRegistry()
    r.register_callback("Upper", lambda i: {"result": i.get("text", "").upper()}, ["text"], ["result"])
    return r
