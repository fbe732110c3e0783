"""Workflows the Runtime tests build (imported by name)."""
from quorvel import _quorvel as q


def one_node(registry, type_name, node_id="n"):
    b = q.WorkflowBuilder()
    b.add_node(type_name, node_id)
    return b.build(registry)
