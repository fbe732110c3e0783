"""The trust records' JSON forms beside the Python a caller would write.

Our side is the C++ program bench_trust_records (Google Benchmark); the
peers are timed here in Python; rounds alternate between the two sides.
Both sides take the same file of 10,000 trust blocks (posture, reasoning
trace with alternatives and evidence, hashes as 32 numbers), one document a
line, already in the written form, so each side writes back what it read.

  read_write  read and write back every block: ours read_trust_block +
              trust_block_to_json (typed records) beside json.loads +
              json.dumps(separators=(",", ":")) into Python dicts. Goal:
              ours at least 3x faster. The SHA-256 of the written texts
              must agree.
  sign_hash   the first block's canonical JSON, its SHA-256 and an Ed25519
              signature over the canonical bytes, beside
              json.dumps(sort_keys) + hashlib.sha256 + PyNaCl
              SigningKey.sign. Goal: ours at least as fast. The canonical
              digests must agree.

Prints the median and spread of each side and the ratio of the medians.

Run after a build: /usr/bin/python3 bench/bench_trust_records.py
"""
import hashlib
import json
import os
import tempfile

import bench_support as bs
from nacl.signing import SigningKey

ROUNDS = bs.rounds(5)
BLOCKS = 10_000
CAPS = ["LlmCall", "ToolCall", "ExternalApiCall", "FileRead", "FileWrite", "DatabaseRead", "DatabaseWrite",
        "Delegation", "CodeExecution", "TrustManagement"]
LEVELS = ["Untrusted", "Restricted", "Supervised", "Autonomous", "Full"]


def constraints(i):
    return {"allow_network": i % 2 == 0, "allow_filesystem": i % 3 == 0, "allow_code_execution": False,
            "allow_state_mutation": i % 5 == 0, "allow_delegation": True, "max_context_tokens": 8192 + i,
            "allowed_tools": None if i % 4 == 0 else [f"tool-{j}" for j in range(i % 4)],
            "reasoning_required": i % 2 == 1}


def block(i):
    """One trust block in the written form: keys in member order."""
    h = [(i * 7 + j) % 256 for j in range(32)]
    trace = {"decision": f"grant level {i % 5}", "rationale": "audited by the compliance team, see evidence",
             "confidentiality": "Confidential", "alternatives_considered": ["deny", "restrict"],
             "evidence": [{"evidence_type": "audit", "reference": f"audit/{i}", "summary": "clean"},
                          {"evidence_type": "review", "reference": f"review/{i}"}],
             "methodology": "four-eyes", "confidence_bps": 9000 + i % 1000,
             "timestamp": f"2025-01-{1 + i % 28:02d}T09:30:00.250Z"}
    posture = {"level": LEVELS[i % 5], "constraints": constraints(i),
               "resource_limits": {"max_llm_calls": 50, "max_tool_calls": 20, "max_total_tokens": 100000 + i,
                                   "max_execution_secs": 300},
               "capabilities": [CAPS[(i + j) % 10] for j in range(1 + i % 4)]}
    return {"block_id": f"0190a3b4-c5d6-47e8-99aa-{i:012x}", "parent_hash": h, "agent_id": f"agent-{i}",
            "posture": posture, "trust_level": LEVELS[i % 5], "constraints": constraints(i + 1),
            "issued_by": "org-root", "issued_at": "2025-01-31T09:30:00Z", "expires_at": None,
            "payload_hash": h[::-1], "signature": f"{i:02x}"[-2:] * 64, "rfc3161_timestamp": None,
            "reasoning_trace": trace, "reasoning_trace_hash": h, "reasoning_signature": "ab" * 64,
            "posture_hash": h}


def compact(d):
    return json.dumps(d, separators=(",", ":"))


def main():
    lines = [compact(block(i)) for i in range(BLOCKS)]
    with tempfile.NamedTemporaryFile("w", suffix=".jsonl", delete=False) as f:
        f.write("\n".join(lines) + "\n")
        path = f.name
    env = {"QUORVEL_BENCH_TRUST_BLOCKS": path}
    key = SigningKey(bytes(5 * i + 1 for i in range(32)))
    first = json.loads(lines[0])

    def peer_read_write():
        return [compact(json.loads(line)) for line in lines]

    def peer_sign_hash():
        canonical = json.dumps(first, sort_keys=True, separators=(",", ":")).encode()
        hashlib.sha256(canonical).digest()
        key.sign(canonical)

    peer_written = hashlib.sha256(("\n".join(peer_read_write()) + "\n").encode()).hexdigest()
    peer_canonical = hashlib.sha256(json.dumps(first, sort_keys=True, separators=(",", ":")).encode()).hexdigest()
    ours = {"rw": [], "sign": []}
    peers = {"rw": [], "sign": []}
    try:
        for r in range(ROUNDS):
            records = bs.gbench("bench_trust_records", 1, env=env)
            runs = bs.by_run(records)
            if r == 0:
                labels = {b["run_name"]: b.get("label", "") for b in records}
                digest, count = labels["BM_ReadWriteBlocks"].split()
                bs.require_equal(digest == peer_written and int(count) == BLOCKS, "the written texts")
                bs.require_equal(labels["BM_SignHashBlock"] == peer_canonical, "the canonical bytes")
            ours["rw"] += runs["BM_ReadWriteBlocks"]
            ours["sign"] += runs["BM_SignHashBlock"]
            peers["rw"].append(bs.per_call(peer_read_write, 1))
            peers["sign"].append(bs.per_call(peer_sign_hash, 2000))
    finally:
        os.unlink(path)

    print(f"trust records, {ROUNDS} rounds ({BLOCKS} blocks, {sum(map(len, lines)) // BLOCKS} bytes each)")
    bs.report_pair(f"read + write {BLOCKS} trust blocks beside json.loads + json.dumps (goal >= 3x)",
                   ours["rw"], peers["rw"], BLOCKS, "block", 3)
    bs.report_pair("canonical JSON + SHA-256 + Ed25519 sign of a block beside json.dumps(sort_keys) + "
                   "hashlib + PyNaCl (goal >= 1x)", ours["sign"], peers["sign"], 1, "block", 1)


if __name__ == "__main__":
    main()
