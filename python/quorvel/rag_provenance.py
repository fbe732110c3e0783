"""Retrieval provenance: model registration, derives-from edges, the activation drain and the anchor sweeps."""

from ._quorvel import (  # noqa: F401
    DerivesFromEdge,
    cascade_scope_resolve,
    derived_from_endpoint,
    derives_from_edge_fields,
    drain_artifact_activation_events,
    observation_tier_parse,
    persist_derives_from_edge,
    provenance_of,
    rag_provenance_model_names,
    register_rag_provenance_models,
    register_rag_provenance_models_express,
    sweep_orphaned_chunks,
    sweep_unbacked_anchors,
    validate_provenance_anchor,
)

__all__ = [
    "DerivesFromEdge",
    "register_rag_provenance_models",
    "register_rag_provenance_models_express",
    "rag_provenance_model_names",
    "derives_from_edge_fields",
    "cascade_scope_resolve",
    "observation_tier_parse",
    "validate_provenance_anchor",
    "persist_derives_from_edge",
    "provenance_of",
    "derived_from_endpoint",
    "drain_artifact_activation_events",
    "sweep_unbacked_anchors",
    "sweep_orphaned_chunks",
]
