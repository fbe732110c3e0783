"""The delegation group's names on the module: their order in __all__, the
exception family's shape, and the wrapper classes' properties."""

import pytest

from quorvel import _quorvel as q

SPINE = ["DelegateId", "DelegateIdentity", "DelegateIdentityMetadata", "DelegateRole", "DelegateRoleId",
         "DelegateRoleBinding", "DelegateRoleScope", "DelegateCapabilitySet", "DelegateVoiceAttrs",
         "DelegateRoleLifecycleState", "DelegateLifecycleState", "DelegateConstraintEnvelope", "DelegateMessage",
         "DelegateInboundIntentEnvelope", "DelegateIntentSource", "DelegateGenesisRecord",
         "DelegateAuditChainRecord", "DelegatePrincipal", "DelegatePostureLevel"]

GOVERNANCE = {"DelegateOrgDefinition": "OrgDefinition", "DelegateKnowledgeItem": "KnowledgeItem",
              "DelegateRoleClearance": "RoleClearance", "DelegateTrustPostureLevel": "TrustPostureLevel",
              "DelegateKnowledgeSharePolicy": "KnowledgeSharePolicy", "DelegateVirnBridge": "VirnBridge",
              "DelegateRoleEnvelope": "RoleEnvelope", "DelegateTaskEnvelope": "TaskEnvelope",
              "DelegateDelegationScope": "DelegationScope",
              "DelegateVirnConstraintEnvelope": "ConstraintEnvelope"}

# The operations step's 39 names in their order; names another part of the
# area adds later are checked once they exist.
OPERATIONS = [
    "DelegateError", "DelegateGenesisError", "DelegateLifecycleError", "DelegateAccessDeniedError",
    "DelegateTrustKeyPair", "DelegateRehydrationProof", "DelegateChainId", "DelegateAuditChain", "DelegateLifecycle",
    "DelegateDispatchEngine", "DelegateDispatchOutcome", "DelegateOrgDefinition", "DelegateCompiledOrg",
    "DelegateKnowledgeItem", "DelegateRoleClearance", "DelegateTrustPostureLevel", "DelegateKnowledgeSharePolicy",
    "DelegateVirnBridge", "DelegateAccessDecision", "delegate_verify_genesis", "delegate_rooted_genesis",
    "delegate_legal_next", "delegate_is_legal_transition", "delegate_compile_org", "delegate_check_virn_access",
    "DelegateEnvelopeError", "DelegateCascadeError", "DelegateTenantIsolationError", "DelegateCascadeWideningError",
    "DelegateTighteningError", "DelegateRoleEnvelope", "DelegateTaskEnvelope", "DelegateDelegationScope",
    "DelegateVirnConstraintEnvelope", "DelegateTenantScope", "DelegateEffectiveEnvelopeSnapshot",
    "DelegateCascadeApproval", "DelegateTenantScopedCascade", "delegate_effective_multi_role_envelope"]
CONFORMANCE = ["DelegateConformanceError", "DelegateConformanceVector", "delegate_spec_vectors",
               "delegate_validate_vector_set", "delegate_conformance_vectors_json"]
# The whole group in its order.
GROUP = SPINE + OPERATIONS + CONFORMANCE

EXCEPTIONS = {
    "DelegateError": Exception,
    "DelegateCascadeError": "DelegateError",
    "DelegateTenantIsolationError": "DelegateCascadeError",
    "DelegateCascadeWideningError": "DelegateCascadeError",
    "DelegateTighteningError": "DelegateCascadeError",
    "DelegateEnvelopeError": "DelegateError",
    "DelegateGenesisError": "DelegateError",
    "DelegateLifecycleError": "DelegateError",
    "DelegateAccessDeniedError": "DelegateError",
    "DelegateConformanceError": ValueError,
}


def test_group_names_keep_their_relative_order_as_one_run():
    assert set(list(EXCEPTIONS) + list(GOVERNANCE)) <= set(GROUP)
    first = q.__all__.index(GROUP[0])
    # The whole group, in order, with nothing of another area between.
    assert q.__all__[first:first + len(GROUP)] == GROUP
    assert q.__all__.count("DelegateError") == 1


def test_the_operations_then_the_conformance_step_close_the_group():
    assert len(OPERATIONS) == 39 and len(set(GROUP)) == len(GROUP)
    # The conformance step is complete and comes last.
    at = q.__all__.index("DelegateConformanceError")
    assert q.__all__[at:at + 5] == CONFORMANCE
    # Every operations name is there, in its order, after the spine's.
    assert q.__all__[at - len(OPERATIONS):at] == OPERATIONS
    assert q.__all__[at - len(OPERATIONS) - len(SPINE):at - len(OPERATIONS)] == SPINE
    assert all(callable(getattr(q, name)) for name in CONFORMANCE)


# The operations classes that have a public constructor; calling any other
# class of the group is a TypeError.
CONSTRUCTED = {"DelegateChainId", "DelegateLifecycle", "DelegateAuditChain", "DelegateDispatchEngine",
               "DelegateTenantScopedCascade"}


def test_every_operations_and_conformance_class_present_is_made_alike():
    classes = [getattr(q, n) for n in OPERATIONS + CONFORMANCE if n[0].isupper() and not n.endswith("Error")]
    assert q.DelegateConformanceVector in classes and q.DelegateVirnBridge in classes
    for cls in classes:
        assert cls.__module__ == "builtins" and cls.__bases__ == (object,), cls
        assert cls.__doc__, cls
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
        if cls.__name__ not in CONSTRUCTED:
            with pytest.raises(TypeError):
                cls()


def test_every_name_is_an_attribute_of_the_module():
    for name in GROUP:
        assert getattr(q, name).__name__ == name


@pytest.mark.parametrize("name,base", EXCEPTIONS.items())
def test_exception_bases_names_and_docstrings(name, base):
    cls = getattr(q, name)
    want = base if isinstance(base, type) else getattr(q, base)
    assert cls.__bases__ == (want,)
    assert cls.__module__ == "_quorvel"
    assert cls.__qualname__ == name
    assert cls.__doc__ and len(cls.__doc__.split("\n\n")) >= 2
    err = cls("boom")
    assert err.args == ("boom",) and str(err) == "boom"
    assert not hasattr(err, "__dict__") or err.__dict__ == {}


def test_exception_tree():
    assert issubclass(q.DelegateTighteningError, q.DelegateCascadeError)
    assert issubclass(q.DelegateTighteningError, q.DelegateError)
    assert not issubclass(q.DelegateConformanceError, q.DelegateError)
    assert issubclass(q.DelegateConformanceError, ValueError)
    for name in EXCEPTIONS:
        if name != "DelegateConformanceError":
            assert issubclass(getattr(q, name), q.DelegateError)
    assert q.DelegateError.__doc__.startswith("Root exception for Delegate runtime-spine operation failures.")
    assert q.DelegateTenantIsolationError.__doc__.startswith(
        "Raised when a cascade edge crosses a tenant boundary (Option A) \u2014 the\nchild's tenant scope")


def test_exception_classes_are_made_once():
    import importlib
    again = importlib.import_module("quorvel._quorvel")
    assert again.DelegateError is q.DelegateError
    try:
        raise q.DelegateTighteningError("x")
    except q.DelegateError as caught:
        assert type(caught) is q.DelegateTighteningError


@pytest.mark.parametrize("name", SPINE + list(GOVERNANCE))
def test_wrapper_class_properties(name):
    cls = getattr(q, name)
    assert cls.__module__ == "builtins"
    assert cls.__bases__ == (object,)
    if name in GOVERNANCE:
        assert cls.__doc__ == (f"Python wrapper for the VIRN governance `{GOVERNANCE[name]}` value type "
                               "(S2b trust-check input).")
        assert "checked for form only" in cls.from_json.__doc__
    else:
        assert cls.__doc__.startswith("Python wrapper for the Delegate runtime-spine `")
    assert "\n--\n" not in cls.__doc__
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    methods = [m for m in ("from_dict", "from_json", "to_dict", "to_json") if m in vars(cls)]
    assert methods == ["from_dict", "from_json", "to_dict", "to_json"]
    assert isinstance(vars(cls)["from_dict"], staticmethod)
    assert cls.from_json.__text_signature__ == "(s)"
    assert cls.from_dict.__text_signature__ == "(obj)"
    assert cls.to_json.__text_signature__ == "($self)"
    assert "__str__" not in vars(cls) and "__eq__" not in vars(cls) and "__hash__" not in vars(cls)
    assert "__weakref__" not in vars(cls) and "__dict__" not in vars(cls)
