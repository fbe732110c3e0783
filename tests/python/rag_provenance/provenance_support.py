"""What the provenance tests share: an express object with the provenance
models registered on a fresh database of each backend (`store`), anchor rows
written from Python, and an activation-event line."""
import itertools
import json
import uuid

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


# Event keys in insertion order, so that every backend lists the events as written.
_event_ids = itertools.count(1)


def event_id():
    return str(uuid.UUID(int=next(_event_ids)))


def scope(tenant):
    return q.WriteScope(tenant_id=tenant)


def add_entry(ex, tenant, id, status, description="d", framework_tag=None, chunk_refs=()):
    row = {"id": id, "description": description, "chunk_refs": list(chunk_refs), "accountability_anchors": [],
           "coverage_status": status, "classification": "public", "owning_level": "team", "cascade_scope": "scoped",
           "distill_session": "s1"}
    if framework_tag is not None:
        row["framework_tag"] = framework_tag
    ex.create_scoped("IndexEntry", row, True, scope(tenant))


def add_chunk(ex, tenant, id, index_key, source_id, locator, span):
    ex.create_scoped("Chunk", {"id": id, "content": "c", "index_key": index_key, "accountability_anchors": [],
                               "sensitivity": "public",
                               "source_ref": {"source_id": source_id, "locator": locator, "span": span}},
                     True, scope(tenant))


def add_index_event(ex, tenant, index_key, agent_id, incorporated=None):
    row = {"id": event_id(), "index_key": index_key, "agent_id": agent_id, "session_id": "s",
           "timestamp": "2026-01-02T03:04:05Z"}
    if incorporated is not None:
        row["incorporated"] = incorporated
    ex.create_scoped("RagIndexActivationEvent", row, True, scope(tenant))


def add_artifact_event(ex, tenant, artifact_id, artifact_type="skill", tier="observed", agent_id=None, line=[0]):
    line[0] += 1
    row = {"id": event_id(), "artifact_type": artifact_type, "artifact_id": artifact_id, "session_id": "s",
           "timestamp": "2026-01-02T03:04:05Z", "activation_schema_version": 1, "event_type": "e",
           "lifecycle_moment": "pre-tool-use", "observation_tier": tier, "producer": "p", "source_file": "f",
           "source_line": line[0]}
    if agent_id is not None:
        row["agent_id"] = agent_id
    ex.create_scoped("ArtifactActivationEvent", row, True, scope(tenant))
