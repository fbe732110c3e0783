"""Text from outside into every record reader: random JSON built from the
records' own keys, cut and mangled valid texts, and random characters each
either read or raise ValueError, never anything else. And the id hash
against an independent SipHash-1-3."""
import json
import os
import random
import struct
import subprocess
import sys
import zlib

import pytest

from quorvel._quorvel import (JsonRpcError, JsonRpcId, JsonRpcRequest, JsonRpcResponse, McpCanonicalResourceInfo,
                              McpCanonicalServerCapabilities, McpCanonicalServerInfo, McpCanonicalToolInfo)

READERS = [JsonRpcId, JsonRpcRequest, JsonRpcResponse, JsonRpcError, McpCanonicalToolInfo, McpCanonicalResourceInfo,
           McpCanonicalServerCapabilities, McpCanonicalServerInfo]
KEYS = ["jsonrpc", "method", "params", "id", "result", "error", "code", "message", "data", "name", "description",
        "inputSchema", "input_schema", "uri", "mimeType", "mime_type", "version", "capabilities", "tools",
        "resources", "prompts", "logging", "completions", "elicitation", "listChanged", "list_changed", "subscribe",
        "x"]
VALID = [
    '{"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo","arguments":{"a":[1,2.5,null]}},"id":7}',
    '{"jsonrpc":"2.0","id":"r","error":{"code":-32601,"message":"m","data":{"k":true}}}',
    '{"name":"t","description":"d","inputSchema":{"type":"object"}}',
    '{"name":"s","version":"1","capabilities":{"tools":{"listChanged":true},"resources":{"subscribe":false}}}',
    '["2.0","ping",[1],"id"]',
    '{"code":-32000,"message":"m"}',
    '{"uri":"u","name":"n","mimeType":"text/plain"}',
    '"req-7"',
]


def random_value(rng, depth=0):
    kinds = ["null", "bool", "int", "float", "str"] + (["list", "dict"] if depth < 4 else [])
    kind = rng.choice(kinds)
    if kind == "null":
        return None
    if kind == "bool":
        return rng.random() < 0.5
    if kind == "int":
        return rng.choice([0, 1, -1, 2**31, -2**31 - 1, 2**63 - 1, 2**63, -2**63, 2**64, rng.randint(-99, 99)])
    if kind == "float":
        return rng.choice([0.0, -0.0, 1.0, 1.5, 1e300, -2.5e-8])
    if kind == "str":
        return rng.choice(KEYS + ["2.0", "", "é", "\u0000", "\ud7ff"])
    if kind == "list":
        return [random_value(rng, depth + 1) for _ in range(rng.randint(0, 4))]
    return {rng.choice(KEYS): random_value(rng, depth + 1) for _ in range(rng.randint(0, 5))}


def mangle(rng, text):
    chars = list(text)
    for _ in range(rng.randint(1, 4)):
        op = rng.randrange(3)
        i = rng.randrange(len(chars) + 1)
        if op == 0 and chars:
            del chars[min(i, len(chars) - 1)]
        elif op == 1:
            chars.insert(i, rng.choice('{}[]",:0-.eE \\nul\x00\xff'))
        else:
            chars = chars[:i]
    return "".join(chars)


def inputs(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        pick = rng.randrange(5)
        if pick == 4:
            yield rng.choice(VALID)
        elif pick == 0:
            yield json.dumps(random_value(rng))
        elif pick == 1:
            yield mangle(rng, rng.choice(VALID))
        elif pick == 2:
            yield bytes(rng.randrange(256) for _ in range(rng.randint(0, 40))).decode("latin-1")
        else:
            # Lone surrogates cannot become UTF-8 text at all.
            yield "".join(chr(rng.choice([0x22, 0x7b, 0x7d, 0xd800, 0xdfff, 0x10ffff, 0x31])) for _ in range(6))


@pytest.mark.parametrize("reader", READERS, ids=lambda c: c.__name__)
def test_readers_raise_only_value_error(reader):
    read = 0
    for text in inputs(zlib.crc32(reader.__name__.encode()), 3000):
        try:
            got = reader.from_json(text)
        except ValueError:
            continue
        read += 1
        # What was read writes back and reads again to an equal record.
        assert reader.from_json(got.to_json()).to_json() == got.to_json()
    assert read > 0


# --- the id hash --------------------------------------------------------------

MASK = 2**64 - 1


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def siphash13(data, k0=0, k1=0):
    v0 = k0 ^ 0x736F6D6570736575
    v1 = k1 ^ 0x646F72616E646F6D
    v2 = k0 ^ 0x6C7967656E657261
    v3 = k1 ^ 0x7465646279746573

    def sipround():
        nonlocal v0, v1, v2, v3
        v0 = (v0 + v1) & MASK
        v1 = rotl(v1, 13) ^ v0
        v0 = rotl(v0, 32)
        v2 = (v2 + v3) & MASK
        v3 = rotl(v3, 16) ^ v2
        v0 = (v0 + v3) & MASK
        v3 = rotl(v3, 21) ^ v0
        v2 = (v2 + v1) & MASK
        v1 = rotl(v1, 17) ^ v2
        v2 = rotl(v2, 32)

    tail = len(data) % 8
    for i in range(0, len(data) - tail, 8):
        m = int.from_bytes(data[i:i + 8], "little")
        v3 ^= m
        sipround()
        v0 ^= m
    last = ((len(data) & 0xFF) << 56) | int.from_bytes(data[len(data) - tail:], "little")
    v3 ^= last
    sipround()
    v0 ^= last
    v2 ^= 0xFF
    for _ in range(3):
        sipround()
    return v0 ^ v1 ^ v2 ^ v3


def expected_hash(value):
    if isinstance(value, int):
        data = struct.pack("<Qq", 0, value)
    else:
        data = struct.pack("<Q", 1) + value.encode() + b"\xff"
    return signed(siphash13(data))


def test_reference_siphash_agrees_with_the_interpreters():
    # With hashing unseeded the interpreter hashes bytes by SipHash-1-3
    # under the zero key: a second implementation to hold ours against.
    samples = [b"a", bytes(range(7)), bytes(range(8)), bytes(range(9)), bytes(range(255)), "é".encode() * 11]
    script = "import sys; print(sys.hash_info.algorithm); print(*[hash(bytes.fromhex(a)) for a in sys.argv[1:]])"
    done = subprocess.run([sys.executable, "-c", script, *[b.hex() for b in samples]], capture_output=True,
                          text=True, env={**os.environ, "PYTHONHASHSEED": "0"}, check=True)
    algorithm, hashes = done.stdout.splitlines()
    assert algorithm == "siphash13"
    assert [int(h) for h in hashes.split()] == [signed(siphash13(b)) for b in samples]


def signed(h):
    h = struct.unpack("<q", struct.pack("<Q", h))[0]
    return -2 if h == -1 else h


@pytest.mark.parametrize("value", [0, 1, -1, 5, 42, 2**63 - 1, -2**63, 2**32, "", "5", "req-1", "it's", "é",
                                   "exactly8", "longer than sixteen bytes", "\u0000"])
def test_id_hash_is_siphash13(value):
    assert hash(JsonRpcId(value)) == expected_hash(value)
