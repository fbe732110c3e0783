import pytest

from quorvel import _quorvel as q


@pytest.fixture
def registry():
    r = q.NodeRegistry()
    r.register_callback("Upper", lambda i: {"result": i.get("text", "").upper()}, ["text"], ["result"])
    return r
