"""The chain-owner key pair, rooting a genesis in it and verifying it, and
the opaque handles the delegation operations hand out."""

import copy
import pickle
import re
import threading

import pytest

import delegate_spine_data as spine

from quorvel import _quorvel as q

HEX64 = re.compile(r"[0-9a-f]{64}")
HANDLES = ["DelegateTrustKeyPair", "DelegateRehydrationProof", "DelegateCompiledOrg", "DelegateAccessDecision",
           "DelegateEffectiveEnvelopeSnapshot"]


@pytest.fixture
def owner():
    return q.DelegateTrustKeyPair.generate()


def test_generate_gives_fresh_pairs():
    pairs = [q.DelegateTrustKeyPair.generate() for _ in range(8)]
    keys = {p.public_key_hex() for p in pairs}
    assert len(keys) == 8 and all(HEX64.fullmatch(k) for k in keys)
    assert q.DelegateTrustKeyPair.generate.__text_signature__ == "()"
    with pytest.raises(TypeError):
        q.DelegateTrustKeyPair.generate(b"\0" * 32)


def test_nothing_of_the_secret_leaves_the_pair(owner):
    hex_key = owner.public_key_hex()
    assert repr(owner) == str(owner) == f'DelegateTrustKeyPair(public_key_hex="{hex_key}")'
    assert {n for n in dir(owner) if not n.startswith("__")} == {"generate", "public_key_hex"}
    for leak in (lambda: pickle.dumps(owner), lambda: copy.copy(owner), lambda: copy.deepcopy(owner),
                 lambda: owner.__reduce_ex__(2)):
        with pytest.raises(TypeError):
            leak()
    with pytest.raises(AttributeError):
        owner.secret = b""


@pytest.mark.parametrize("name", HANDLES)
def test_no_handle_can_be_made_from_python(name):
    cls = getattr(q, name)
    with pytest.raises(TypeError):
        cls()
    assert not hasattr(cls, "from_json") and not hasattr(cls, "from_dict")
    assert cls.__doc__ and cls.__module__ == "builtins"


def test_a_rooted_genesis_names_its_owner(owner):
    genesis = q.delegate_rooted_genesis(owner)
    assert isinstance(genesis, q.DelegateGenesisRecord)
    d = genesis.to_dict()
    assert d["spec_version"] == "delegate-spec-1.0" and d["capabilities"] == ["cap.seed"]
    block = d["block"]
    assert block["org_id"] == "org-delegate-spine" and block["public_key_hex"] == owner.public_key_hex()
    assert block["capabilities"] == ["LlmCall"] and block["metadata"] == {}
    assert block["constraints"] == {"allow_network": False, "allow_filesystem": False,
                                    "allow_code_execution": False, "allow_state_mutation": False,
                                    "allow_delegation": False, "max_context_tokens": 4096, "allowed_tools": [],
                                    "reasoning_required": False}
    # Two records of one pair differ at most in their creation time.
    again = q.delegate_rooted_genesis(chain_owner=owner).to_dict()
    del again["block"]["created_at"], d["block"]["created_at"]
    assert again == d
    assert q.delegate_rooted_genesis(owner, "").to_dict()["spec_version"] == ""
    assert q.delegate_rooted_genesis(owner, spec_version="v9").to_dict()["spec_version"] == "v9"


def test_a_rooted_genesis_verifies_with_its_owner_only(owner):
    genesis = q.delegate_rooted_genesis(owner, "delegate-spec-1.2")
    proof = q.delegate_verify_genesis(genesis, owner)
    assert isinstance(proof, q.DelegateRehydrationProof)
    assert proof.verified_genesis_owner() == owner.public_key_hex()
    assert proof.spec_version() == "delegate-spec-1.2"
    assert repr(proof) == (f'DelegateRehydrationProof(verified_genesis_owner="{owner.public_key_hex()}", '
                           'spec_version="delegate-spec-1.2")')
    assert q.delegate_verify_genesis(genesis=genesis, chain_owner=owner) is not proof
    other = q.DelegateTrustKeyPair.generate()
    with pytest.raises(q.DelegateGenesisError) as e:
        q.delegate_verify_genesis(genesis, other)
    assert type(e.value) is q.DelegateGenesisError
    assert str(e.value).startswith("tampered genesis: the genesis block declares chain-owner key "
                                   f"{owner.public_key_hex()} but the supplied chain-owner keypair's public key is "
                                   f"{other.public_key_hex()}")


@pytest.mark.parametrize("key_hex", ["", "zz" * 32, "ab" * 31, "abc"])
def test_a_genesis_naming_no_key_is_unrooted(owner, key_hex):
    genesis = q.DelegateGenesisRecord.from_dict(dict(spine.GENESIS, block=dict(spine.GENESIS["block"],
                                                                                 public_key_hex=key_hex)))
    with pytest.raises(q.DelegateGenesisError) as e:
        q.delegate_verify_genesis(genesis, owner)
    assert str(e.value).startswith("unrooted genesis: ")
    # The fixed text never echoes the declared key back.
    assert key_hex == "" or key_hex not in str(e.value)


def test_genesis_argument_errors(owner):
    genesis = q.delegate_rooted_genesis(owner)
    ovex_pair = q.OvexKeyPair.generate()
    for call, param, message in [
        (lambda: q.delegate_verify_genesis(genesis, ovex_pair), "chain_owner",
         "'OvexKeyPair' object is not an instance of 'DelegateTrustKeyPair'"),
        (lambda: q.delegate_verify_genesis(spine.GENESIS, owner), "genesis",
         "'dict' object is not an instance of 'DelegateGenesisRecord'"),
        (lambda: q.delegate_rooted_genesis(owner.public_key_hex()), "chain_owner",
         "'str' object is not an instance of 'DelegateTrustKeyPair'"),
        (lambda: q.delegate_rooted_genesis(owner, 1), "spec_version", "'int' object is not an instance of 'str'"),
    ]:
        with pytest.raises(TypeError) as e:
            call()
        assert (str(e.value), e.value.__notes__) == (message, [f"while processing '{param}'"])
    with pytest.raises(TypeError):
        q.delegate_rooted_genesis(owner, None)


def test_one_pair_roots_and_verifies_from_many_threads(owner):
    results, errors = [], []

    def work():
        try:
            for _ in range(20):
                g = q.delegate_rooted_genesis(owner)
                results.append(q.delegate_verify_genesis(g, owner).verified_genesis_owner())
        except Exception as exc:  # noqa: BLE001 (reported below)
            errors.append(exc)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and results == [owner.public_key_hex()] * 160
