"""Workflows the Runtime tests build (imported by name)."""
from quorvel import _quorvel as q


def one_node(registry, type_name, node_id="n"):
    b = q.WorkflowBuilder()
    b.add_node(type_name, node_id)
    return b.build(registry)


def noop_chain(registry, ids):
    """NoOpNodes named `ids`, each fed `data` by the one before it."""
    b = q.WorkflowBuilder()
    for i, node in enumerate(ids):
        b.add_node("NoOpNode", node)
        if i:
            b.connect(ids[i - 1], "data", node, "data")
    return b.build(registry)
