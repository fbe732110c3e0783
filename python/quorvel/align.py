"""Adapter serving and alignment diagnostics: the classes whose `__module__`
is this module, so that it can be imported and pickled by name."""

from ._quorvel import (  # noqa: F401
    AdapterId,
    AdapterInfo,
    AdapterMetadata,
    AlignmentDiagnostics,
    DefaultAdapterManager,
    EngineConfig,
    InferenceEngine,
    InferenceFinishReason,
    InferenceRequest,
    InferenceResponse,
    InferenceTiming,
    InFlightCounter,
    ModelInfo,
    ModelParams,
    SamplingParams,
    StreamToken,
    TrainingMethod,
)

__all__ = [
    "InferenceEngine",
    "SamplingParams",
    "InferenceResponse",
    "ModelInfo",
    "AdapterMetadata",
    "InferenceRequest",
    "EngineConfig",
    "ModelParams",
    "AdapterId",
    "AdapterInfo",
    "InferenceTiming",
    "InferenceFinishReason",
    "StreamToken",
    "TrainingMethod",
    "DefaultAdapterManager",
    "InFlightCounter",
    "AlignmentDiagnostics",
]
