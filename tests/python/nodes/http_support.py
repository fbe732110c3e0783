"""What the HTTP family's tests share: a plain-HTTP loopback fake for one
test (a fixture: import it to use it) and the failure text a workflow sees.
Kept apart from node_support, which child interpreters import without the
test kit on their path."""
import pytest

from net_kit import FakeHttpServer


@pytest.fixture
def fake():
    with FakeHttpServer() as server:
        yield server


def failure_with_cause(call):
    """The RuntimeError `call` raises: its text, " | ", then its cause's."""
    with pytest.raises(RuntimeError) as e:
        call()
    return str(e.value) + " | " + str(e.value.__cause__)
