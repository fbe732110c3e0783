"""What the provenance tests share: an express object with the provenance
models registered on a fresh database of each backend (`store`), anchor rows
written from Python, and an activation-event line."""
import json

import pytest
from quorvel import _quorvel as q


@pytest.fixture
def store(express_db):
    ex = q.ZantoriaExpress(express_db.url)
    q.register_rag_provenance_models_express(ex)
    yield ex
    ex.close()


def add_anchor(ex, tenant, id, anchor, chunk_refs, origin):
    ex.create_scoped("AccountabilityAnchor", {"id": id, "anchor": anchor, "chunk_refs": chunk_refs,
                                              "origin": origin}, True, q.WriteScope(tenant_id=tenant))


def event_line(**overrides):
    event = {"artifact_type": "skill", "artifact_id": "grep", "session_id": "s", "timestamp": "2026-01-02T03:04:05Z",
             "lifecycle_moment": "pre-tool-use", "observation_tier": "observed"}
    event.update(overrides)
    return json.dumps(event)
