"""Multi-signature validation and manifest reading beside plain Python.

1. MultiSigPolicy.validate of a 3-of-5 bundle holding three signatures,
   beside python3-nacl checking the same bundle as validate does: SHA-256
   of the payload against the bundle's, then for each entry the signer's
   membership, a first-entry check, strict verification of the signature
   over the tagged payload, and the count against the threshold.
   Goal: ours at least 1x.
2. AgentManifest.from_toml_str of a manifest with a description, three
   capabilities, two tools, two models and a governance table, beside
   tomli's loads (the standard library's tomllib, the same parser, when
   tomli is not installed) followed by the same field checks (required
   keys present and non-blank, types of every field, a non-negative budget).
   Goal: ours at least 2x.

Each part runs several rounds, ours and the peer alternating; it prints
the median and spread per call of each and the ratio of the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/tamrix/bench_manifest_multisig.py
"""
import hashlib
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import nacl.bindings  # noqa: E402
import nacl.exceptions  # noqa: E402
import nacl.signing  # noqa: E402

import bench_support as bs  # noqa: E402
from quorvel import _quorvel as q  # noqa: E402

try:
    import tomli as toml_peer  # noqa: E402
    PEER_NAME = "tomli"
except ImportError:
    import tomllib as toml_peer  # noqa: E402
    PEER_NAME = "tomllib"

ROUNDS = bs.rounds(7)
TAG = b"OVEX-MULTISIG-v1:"
CALLS_SIG = 2000
CALLS_TOML = 5000


def multisig_part():
    payload = b"approve deployment of build 4711 to production" * 4
    seeds = [bytes([i + 1]) * 32 for i in range(5)]
    keys = [nacl.signing.SigningKey(s).verify_key.encode() for s in seeds]
    policy = q.MultiSigPolicy(3, [k.hex() for k in keys])
    bundle = q.MultiSigBundle(payload)
    for s in seeds[:3]:
        bundle.add_signature(s.hex(), payload)
    message = TAG + payload
    entries = [(keys[i], nacl.signing.SigningKey(seeds[i]).sign(message).signature) for i in range(3)]
    digest = hashlib.sha256(payload).digest()
    authorized = set(keys)
    order = list(keys)

    def peer_validate():
        if hashlib.sha256(payload).digest() != digest:
            raise ValueError("payload hash does not match expected value")
        seen, valid = set(), 0
        for key, sig in entries:
            if key not in authorized or key in seen:
                continue
            seen.add(key)
            try:
                nacl.bindings.crypto_sign_open(sig + message, key)
                valid += 1
            except nacl.exceptions.BadSignatureError:
                pass
        missing = [k.hex() for k in order if k not in seen]
        return valid, valid >= 3, missing

    r = policy.validate(bundle, payload)
    bs.require_equal((r.valid_signatures, r.threshold_met, r.missing_signers) == peer_validate(),
                     "validate and the nacl count")

    def ours():
        for _ in range(CALLS_SIG):
            policy.validate(bundle, payload)

    def peer():
        for _ in range(CALLS_SIG):
            peer_validate()

    o, p = bs.alternate(ours, peer, ROUNDS)
    bs.report_pair("MultiSigPolicy.validate, 3-of-5, three signatures (peer: python3-nacl)", o, p, CALLS_SIG,
                   "call", 1)


MANIFEST = '''name = "research-agent"
version = "1.4.2"
module = "agents.research"
class_name = "ResearchAgent"
description = "Finds, reads and summarises sources on a topic."
capabilities = [
    "research",
    "summarise",
    "cite",
]
tools = [
    "web_search",
    "fetch_page",
]
models = [
    "gpt-4o",
    "claude-sonnet",
]

[governance]
posture = "Supervised"
constraints = "envelopes/research.toml"
max_budget_microdollars = 5000000
'''


def peer_read(text):
    doc = toml_peer.loads(text)
    out = {}
    for key in ("name", "version", "module", "class_name"):
        if key not in doc:
            raise ValueError(f"missing field `{key}`")
        if not isinstance(doc[key], str):
            raise ValueError(f"invalid type for `{key}`")
        out[key] = doc[key]
    for key in ("name", "version", "module", "class_name"):
        if not out[key].strip():
            raise ValueError(f"'{key}' must not be empty")
    description = doc.get("description")
    if description is not None and not isinstance(description, str):
        raise ValueError("invalid type for `description`")
    out["description"] = description
    for key in ("capabilities", "tools", "models"):
        items = doc.get(key, [])
        if not isinstance(items, list) or not all(isinstance(i, str) for i in items):
            raise ValueError(f"invalid type for `{key}`")
        out[key] = list(items)
    gov = doc.get("governance")
    if gov is not None:
        if not isinstance(gov, dict):
            raise ValueError("invalid type for `governance`")
        section = {}
        for key in ("posture", "constraints"):
            if key in gov and not isinstance(gov[key], str):
                raise ValueError(f"invalid type for `governance.{key}`")
            section[key] = gov.get(key)
        budget = gov.get("max_budget_microdollars")
        if budget is not None and (not isinstance(budget, int) or isinstance(budget, bool) or budget < 0):
            raise ValueError("invalid value for `governance.max_budget_microdollars`")
        section["max_budget_microdollars"] = budget
        gov = section
    out["governance"] = gov
    return out


def manifest_part():
    m = q.AgentManifest.from_toml_str(MANIFEST)
    ref = peer_read(MANIFEST)
    same = (m.name, m.version, m.module, m.class_name, m.description, m.capabilities, m.tools, m.models,
            m.governance.posture, m.governance.constraints, m.governance.max_budget_microdollars) == (
        ref["name"], ref["version"], ref["module"], ref["class_name"], ref["description"], ref["capabilities"],
        ref["tools"], ref["models"], ref["governance"]["posture"], ref["governance"]["constraints"],
        ref["governance"]["max_budget_microdollars"])
    bs.require_equal(same, "the two readings")
    read = q.AgentManifest.from_toml_str

    def ours():
        for _ in range(CALLS_TOML):
            read(MANIFEST)

    def peer():
        for _ in range(CALLS_TOML):
            peer_read(MANIFEST)

    o, p = bs.alternate(ours, peer, ROUNDS)
    bs.report_pair(f"AgentManifest.from_toml_str (peer: {PEER_NAME}.loads + field checks)", o, p, CALLS_TOML,
                   "call", 2)


if __name__ == "__main__":
    if bs.section_wanted("multisig"):
        multisig_part()
    if bs.section_wanted("manifest"):
        manifest_part()
