"""The database area's names: their order in the module and the two
exception classes it creates."""
import pytest

from quorvel import _quorvel as q

# Every name the area registers, in registration order.
AREA_ORDER = [
    "PoolSize", "PoolMetrics", "Zantoria", "ZantoriaConfig", "ModelDefinition", "FieldType", "FieldDef",
    "FilterCondition", "ZantoriaTransaction", "TenantContext", "WriteScope", "QueryInterceptor",
    "ZantoriaInspector", "AggregateOp", "AggregateSpec", "ZantoriaExpress", "ZantoriaExpressSync",
    "ZantoriaTransactionSync", "Migration", "MigrationManager", "LoggingConfig", "SchemaCache", "StrictMode",
    "ValidationLayer", "ErrorEnhancer", "DebugAgent", "FieldValidationError", "EmailValidator", "UrlValidator",
    "UuidValidator", "PhoneValidator", "LengthValidator", "RangeValidator", "PatternValidator",
    "DataClassification", "RetentionPolicy", "MaskingStrategy", "ComplianceTag", "RetentionAction",
    "DataClassificationPolicy", "DataRetentionEnforcer", "QueryStats", "QueryEngine", "LazyZantoria",
    "ZantoriaEngine", "ZantoriaEngineBuilder", "DataFabricEngine", "CrossFieldRule", "CacheStats",
    "ModelRetentionPolicy", "PoolMonitorHandle", "LeakDetector", "LeakRecord", "CheckoutGuard",
    "_CallerClearanceGuard",
    "apply_read_classification", "mask_value", "apply_classification_to_record", "format_record_id_for_event",
    "current_caller_clearance", "set_caller_clearance", "reset_caller_clearance", "with_caller_clearance",
    "TenantRequiredError", "RowClassificationRequiredError",
]


def test_the_area_lists_55_classes_8_functions_2_exceptions_once_each():
    assert len(AREA_ORDER) == len(set(AREA_ORDER)) == 65
    assert AREA_ORDER.index("apply_read_classification") == 55
    assert AREA_ORDER.index("TenantRequiredError") == 63


def test_present_names_are_registered_together_in_area_order():
    present = [name for name in AREA_ORDER if name in q.__all__]
    # The exceptions are always there; the rest arrive as their classes are built.
    assert present[-2:] == ["TenantRequiredError", "RowClassificationRequiredError"]
    positions = [q.__all__.index(name) for name in present]
    # In order, and side by side: no other area's name sits among them.
    assert positions == list(range(positions[0], positions[0] + len(present)))
    for name in present:
        assert hasattr(q, name)


@pytest.mark.parametrize("name, opening", [
    ("TenantRequiredError", "Raised when a multi-tenant Zantoria model is accessed without a tenant_id."),
    ("RowClassificationRequiredError",
     "Raised when a row-classified Zantoria model is written without a declared classification."),
])
def test_exception_classes(name, opening):
    cls = getattr(q, name)
    assert cls.__module__ == "_quorvel"
    assert cls.__name__ == name
    assert cls.__qualname__ == name
    assert issubclass(cls, Exception)
    assert not issubclass(cls, RuntimeError)
    assert cls.__doc__.startswith(opening)
    assert "`model`" in cls.__doc__
    # Python code may raise and subclass them like any exception.
    err = cls("x failed: y")
    err.model = "Doc"
    with pytest.raises(cls) as info:
        raise err
    assert info.value.model == "Doc"
