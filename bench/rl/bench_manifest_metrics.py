"""The plug-in manifest reader and the global metrics rendering beside their
Python peers.

1. observability_render_prometheus of 1,000 series (five counters and five
   gauges, each with 100 values of one label) beside prometheus_client's
   generate_latest of the same 1,000 series in its own registry (Debian's
   python3-prometheus-client). Goal: ours at least 2x faster. The texts
   differ in what each library adds (its _created samples, HELP lines), so
   the check held equal is the series count of both.
2. PluginManifest.from_json of a manifest with 8 inputs, 4 outputs and
   capabilities beside json.loads followed by the same checks in Python
   (required keys and their types, duplicate keys, integer ranges, empty
   name and version, the ABI version). Goal: ours at least 2x faster.

Each part times batches of calls in several alternating rounds and prints
the median and spread of each side and the ratio of the medians.

Run after a build (in a fresh process: the registry is process-global):
  PYTHONPATH=python /usr/bin/python3 bench/rl/bench_manifest_metrics.py
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

import quorvel  # noqa: E402
from quorvel import _quorvel as q  # noqa: E402

import prometheus_client  # noqa: E402

ROUNDS = bs.rounds(7)
RENDERS = 200
PARSES = 20_000
LABELS = [f"/route/{i}" for i in range(100)]


def fill_ours():
    quorvel.observability_init_global()
    for m in range(5):
        for i, route in enumerate(LABELS):
            q._observability_record("counter", f"bench_requests_{m}_total", {"route": route}, i + 1)
            q._observability_record("gauge", f"bench_depth_{m}", {"route": route}, i * 0.5)


def fill_peer():
    registry = prometheus_client.CollectorRegistry()
    for m in range(5):
        c = prometheus_client.Counter(f"bench_requests_{m}", "requests", ["route"], registry=registry)
        g = prometheus_client.Gauge(f"bench_depth_{m}", "depth", ["route"], registry=registry)
        for i, route in enumerate(LABELS):
            c.labels(route).inc(i + 1)
            g.labels(route).set(i * 0.5)
    return registry


def series(text, prefix):
    return sum(1 for line in text.splitlines() if line.startswith(prefix) and "_created" not in line)


def render_part():
    fill_ours()
    registry = fill_peer()
    ours_text = quorvel.observability_render_prometheus()
    peer_text = prometheus_client.generate_latest(registry).decode()
    bs.require_equal(series(ours_text, "bench_") == series(peer_text, "bench_") == 1000,
                     "both texts hold the same 1,000 series")

    def ours():
        for _ in range(RENDERS):
            quorvel.observability_render_prometheus()

    def peer():
        for _ in range(RENDERS):
            prometheus_client.generate_latest(registry)

    o, p = bs.alternate(ours, peer, ROUNDS)
    print(f"render of 1,000 series, per call ({RENDERS} calls a round, {ROUNDS} rounds)")
    per = [t / RENDERS for t in o]
    mo = bs.show("observability_render_prometheus", per, 36)
    mp = bs.show("prometheus_client.generate_latest", [t / RENDERS for t in p], 36)
    print(f"  ratio {mp / mo:.2f}x  goal >= 2x  {bs.verdict(mp / mo >= 2)}")


MANIFEST = json.dumps({
    "name": "image-resize", "version": "1.4.2", "description": "Resizes images to a bounded box.",
    "abi_version": 1,
    "inputs": [{"name": f"in{i}", "param_type": "Object", "required": i % 2 == 0,
                "description": f"input {i}" if i % 3 else None} for i in range(8)],
    "outputs": [{"name": f"out{i}", "param_type": "String", "required": True} for i in range(4)],
    "memory_limit_bytes": 33554432, "fuel_limit": 500000000,
    "wasi_capabilities": {"filesystem": False, "network": True, "env_vars": ["HOME", "LANG"], "clock": True},
})

U32, U64 = 2**32 - 1, 2**64 - 1


class ManifestError(ValueError):
    pass


def no_duplicates(pairs):
    out = {}
    for k, v in pairs:
        if k in out:
            raise ManifestError(f"duplicate field `{k}`")
        out[k] = v
    return out


def need(obj, key, kind):
    if key not in obj:
        raise ManifestError(f"missing field `{key}`")
    v = obj[key]
    if not isinstance(v, kind) or (kind is int and isinstance(v, bool)):
        raise ManifestError(f"invalid type for `{key}`")
    return v


def uint(v, top, key):
    if not isinstance(v, int) or isinstance(v, bool) or not 0 <= v <= top:
        raise ManifestError(f"invalid value for `{key}`")
    return v


def param(p):
    if not isinstance(p, dict):
        raise ManifestError("invalid type: expected struct PluginParamDef")
    out = {"name": need(p, "name", str), "param_type": need(p, "param_type", str)}
    r = p.get("required", False)
    if not isinstance(r, bool):
        raise ManifestError("invalid type for `required`")
    d = p.get("description")
    if d is not None and not isinstance(d, str):
        raise ManifestError("invalid type for `description`")
    out["required"], out["description"] = r, d
    return out


def py_from_json(text):
    doc = json.loads(text, object_pairs_hook=no_duplicates)
    if not isinstance(doc, dict):
        raise ManifestError("invalid type: expected struct PluginManifest")
    m = {k: need(doc, k, str) for k in ("name", "version", "description")}
    m["abi_version"] = uint(need(doc, "abi_version", int), U32, "abi_version")
    m["inputs"] = [param(p) for p in need(doc, "inputs", list)]
    m["outputs"] = [param(p) for p in need(doc, "outputs", list)]
    for key in ("memory_limit_bytes", "fuel_limit"):
        v = doc.get(key)
        m[key] = None if v is None else uint(v, U64, key)
    caps = doc.get("wasi_capabilities", {})
    if not isinstance(caps, dict):
        raise ManifestError("invalid type for `wasi_capabilities`")
    c = {}
    for flag in ("filesystem", "network", "clock"):
        v = caps.get(flag, False)
        if not isinstance(v, bool):
            raise ManifestError(f"invalid type for `{flag}`")
        c[flag] = v
    env = caps.get("env_vars", [])
    if not isinstance(env, list) or not all(isinstance(e, str) for e in env):
        raise ManifestError("invalid type for `env_vars`")
    c["env_vars"] = env
    m["wasi_capabilities"] = c
    if not m["name"]:
        raise ManifestError("manifest 'name' must not be empty")
    if not m["version"]:
        raise ManifestError("manifest 'version' must not be empty")
    if m["abi_version"] != 1:
        raise ManifestError(f"plugin ABI version {m['abi_version']} does not match host version 1")
    return m


def manifest_part():
    ours_m = q.PluginManifest.from_json(MANIFEST)
    peer_m = py_from_json(MANIFEST)
    bs.require_equal(json.loads(ours_m.to_json()) == peer_m,
                     "both readers give the same manifest")
    from_json = q.PluginManifest.from_json

    def ours():
        for _ in range(PARSES):
            from_json(MANIFEST)

    def peer():
        for _ in range(PARSES):
            py_from_json(MANIFEST)

    o, p = bs.alternate(ours, peer, ROUNDS)
    print(f"manifest read and checked, per call ({PARSES} calls a round, {ROUNDS} rounds, {len(MANIFEST)} bytes)")
    mo = bs.show("PluginManifest.from_json", [t / PARSES for t in o], 36)
    mp = bs.show("json.loads + checks", [t / PARSES for t in p], 36)
    print(f"  ratio {mp / mo:.2f}x  goal >= 2x  {bs.verdict(mp / mo >= 2)}")


if __name__ == "__main__":
    if bs.section_wanted("render"):
        render_part()
    if bs.section_wanted("manifest"):
        manifest_part()
