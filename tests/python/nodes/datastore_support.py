"""One registry per store: every data-store test runs its one-node workflows
through a Session, so what one execution writes the next one of the same
session reads, and a fresh Session starts from empty stores."""
import pytest
from quorvel import _quorvel as q

from node_support import build

PREFIX = "workflow execution failed: node 'n' failed -> "


class Session:
    def __init__(self):
        self.registry = q.NodeRegistry()
        self.runtime = q.Runtime(self.registry)

    def run(self, type_name, inputs=None, config=None):
        _, workflow = build(type_name, config, self.registry)
        return self.runtime.execute(workflow, inputs or {})["results"]["n"]

    def fails(self, type_name, inputs=None, config=None):
        with pytest.raises(RuntimeError) as info:
            self.run(type_name, inputs, config)
        text = str(info.value)
        assert text.startswith(PREFIX), text
        return text[len(PREFIX):]


def build_error(type_name, config):
    with pytest.raises(RuntimeError) as info:
        build(type_name, config)
    return str(info.value), str(info.value.__cause__)
