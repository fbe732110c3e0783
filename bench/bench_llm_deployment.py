"""The LLM deployment layer's per-request work beside plain Python.

1. Guard and resolve: a mix of 64 requests (provider URLs on public names,
   self-hosted servers on private, loopback and public addresses, URLs with a
   metadata host in the query, another scheme; caller model
   ids for the open, Bedrock, Vertex Gemini and Vertex MaaS grammars, aliases
   among them), each through the endpoint URL check and the deployment's
   model grammar. Ours is bench_llm_deployment's BM_GuardAndResolve; the
   peer is the same check written with urllib.parse, ipaddress and re (a
   compiled pattern, the alias tables as dicts). Goal: ours at least 10x
   faster.
2. Cached token: putting the bearer header of a cached token with an hour
   left on a fresh request. Ours is BM_CachedTokenApply (TokenCache.apply
   under its async lock); the peer is python3-google-auth's
   google.oauth2.credentials.Credentials.before_request on a fresh headers
   dict, with a valid token. Goal: ours at least 5x faster.

The verdicts of part 1 are held equal first: for every request the guard's
refusal text (or "ok") and the resolved model (or the grammar's refusal)
must be the peer's. Each part runs several rounds, ours and the peer
alternating; it prints the median and the spread (lowest to highest round)
of each and the ratio of the medians.

Run after a build: /usr/bin/python3 bench/bench_llm_deployment.py
"""
import datetime
import ipaddress
import json
import os
import re
import statistics
import subprocess
import tempfile
import time
from urllib.parse import urlsplit

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(7)
PASSES = 300  # peer passes over the mix per round

# --- the request mix ---------------------------------------------------------

URLS = [
    "https://api.openai.com/v1/chat/completions",
    "https://api.anthropic.com/v1/messages",
    "https://bedrock-runtime.us-east-1.amazonaws.com/model/anthropic.claude-sonnet-4-6-v1:0/invoke",
    "https://us-central1-aiplatform.googleapis.com/v1/projects/my-project/locations/us-central1/publishers/"
    "google/models/gemini-1.5-pro-002:generateContent",
    "https://my-res.openai.azure.com/openai/deployments/gpt4o/chat/completions?api-version=2024-10-21",
    "https://api.groq.com/openai/v1/chat/completions",
    "http://10.0.0.5:8000/v1/chat/completions",
    "http://127.0.0.1:11434/api/chat",
    "http://192.168.1.20/v1/chat/completions",
    "http://93.184.216.34:8080/v1/chat/completions",
    "https://[2001:db8::1]/v1/chat/completions",
    "http://[fd00::5]/v1",
    "https://llm.example.com/v1?next=metadata.google.internal",
    "ftp://llm.example.com/v1",
    "http://localhost:8080/v1",
    "https://inference.example.net:8443/v1/chat/completions",
]
MODELS = [
    ("openai_chat", "gpt-4o"),
    ("bedrock_claude", "claude-sonnet-4-6"),
    ("bedrock_claude", "us.anthropic.claude-opus-4-8-v1:0"),
    ("vertex_gemini", "gemini-1.5-flash"),
    ("vertex_gemini", "palm-2"),
    ("vertex_maas", "meta/llama-3.1-405b-instruct-maas"),
    ("bedrock_llama", "meta/../x"),
    ("openai_chat", "org/model-1.5:latest"),
]


def request_mix():
    return [(URLS[i % len(URLS)], *MODELS[(i * 3) % len(MODELS)]) for i in range(64)]


# --- the peer ------------------------------------------------------------------

METADATA = ("metadata.google.", "100.100.100.200", "metadata.internal", "[::ffff:a9fe")
V4_BLOCKED = [ipaddress.ip_network(n) for n in (
    "0.0.0.0/8", "10.0.0.0/8", "127.0.0.0/8", "100.64.0.0/10", "172.16.0.0/12", "192.168.0.0/16",
    "169.254.0.0/16", "198.18.0.0/15", "224.0.0.0/4", "255.255.255.255/32")]
NAT64 = ipaddress.ip_network("64:ff9b::/96")
TRANSLATED = ipaddress.ip_network("::ffff:0:0:0/96")
V6_BLOCKED = [ipaddress.ip_network(n) for n in ("::/96", "fc00::/7", "fe80::/10", "ff00::/8")]


def blocked(address):
    if address.version == 6:
        if address.ipv4_mapped is not None:
            address = address.ipv4_mapped
        elif address in NAT64 or address in TRANSLATED:
            address = ipaddress.IPv4Address(int(address) & 0xFFFFFFFF)
        else:
            return any(address in n for n in V6_BLOCKED)
    return any(address in n for n in V4_BLOCKED)


def peer_check_url(url):
    lowered = url.lower()
    if any(p in lowered for p in METADATA):
        return "URL points to cloud metadata endpoint"
    try:
        parts = urlsplit(url)
        host = parts.hostname
    except ValueError:
        return "invalid URL: the text is not an absolute URL"
    if not parts.scheme:
        return "invalid URL: the text is not an absolute URL"
    if parts.scheme not in ("http", "https"):
        return "unsupported URL scheme '" + parts.scheme + "': only http and https are allowed"
    if not host:
        return "URL has no host"
    try:
        private = blocked(ipaddress.ip_address(host))
    except ValueError:
        private = host == "localhost" or host.endswith(".localhost")
    return "URL points to private network" if private else "ok"


CALLER_MODEL = re.compile(r"[a-zA-Z0-9._:/@-]{1,256}")
CATALOGUES = {
    "bedrock_claude": ({"claude-opus-4-5": "anthropic.claude-opus-4-5-v1:0",
                        "claude-sonnet-4-6": "anthropic.claude-sonnet-4-6-v1:0",
                        "claude-haiku-4-5": "anthropic.claude-haiku-4-5-v1:0"},
                       ("anthropic.", "us.anthropic.", "eu.anthropic.", "ap.anthropic.", "global.anthropic.")),
    "bedrock_llama": ({"llama-3-8b": "meta.llama3-8b-instruct-v1:0", "llama-3-70b": "meta.llama3-70b-instruct-v1:0",
                       "llama-3-1-8b": "meta.llama3-1-8b-instruct-v1:0",
                       "llama-3-1-70b": "meta.llama3-1-70b-instruct-v1:0",
                       "llama-3-2-11b": "meta.llama3-2-11b-instruct-v1:0",
                       "llama-3-2-90b": "meta.llama3-2-90b-instruct-v1:0"},
                      ("meta.", "us.meta.", "eu.meta.", "ap.meta.")),
    "vertex_gemini": ({"gemini-1.5-pro": "gemini-1.5-pro-002", "gemini-1.5-flash": "gemini-1.5-flash-002",
                       "gemini-2.0-pro": "gemini-2.0-pro-001", "gemini-2.0-flash": "gemini-2.0-flash-001"},
                      ("gemini-", "publishers/google/models/")),
}
MAAS_PREFIXES = ("meta/", "mistralai/", "ai21/", "qwen/")


def fingerprint(text):
    h = 0xCBF29CE484222325
    for b in text.encode():
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return "%08x" % (h & 0xFFFFFFFF)


def peer_resolve(grammar, model):
    invalid = "!caller_model failed validation (length %d, fingerprint %s)" % (len(model.encode()),
                                                                                  fingerprint(model))
    if not CALLER_MODEL.fullmatch(model):
        return invalid
    if grammar in CATALOGUES:
        if ".." in model.split("/"):
            return invalid
        aliases, prefixes = CATALOGUES[grammar]
        if model in aliases:
            return aliases[model]
        if model.startswith(prefixes):
            return model
        return "!caller_model is not valid for grammar '%s'" % grammar
    if grammar == "vertex_maas":
        if (model.startswith("publishers/") or "/" not in model or len(model) <= 4
                or not (model.endswith("-maas") or model.startswith(MAAS_PREFIXES))):
            return "!caller_model is not valid for grammar 'vertex_maas'"
    return model


def peer_pass(mix):
    return [(peer_check_url(url), peer_resolve(grammar, model)) for url, grammar, model in mix]


# --- running -------------------------------------------------------------------


def native(benchmark, inputs):
    [one] = bs.benchmark_seconds("bench_llm_deployment", 1, benchmark,
                                 env={"QUORVEL_LLM_DEPLOYMENT_INPUTS": inputs})
    return one


def google_before_request():
    from google.oauth2 import credentials

    creds = credentials.Credentials(token="ya29.a0AfB_byC-bench-token-0123456789abcdefghij")
    creds.expiry = datetime.datetime.utcnow() + datetime.timedelta(hours=1)
    url = ("https://us-central1-aiplatform.googleapis.com/v1/projects/p/locations/us-central1/"
           "publishers/google/models/gemini-1.5-pro:generateContent")

    def one():
        headers = {"Content-Type": "application/json"}
        creds.before_request(None, "POST", url, headers)
        return headers

    assert one()["authorization"] == "Bearer ya29.a0AfB_byC-bench-token-0123456789abcdefghij"
    return one


def report(title, ours, peer, peer_name, goal, per):
    print(f"{title}, {ROUNDS} rounds, per {per}")
    bs.show("ours (bench_llm_deployment)", ours, 44)
    bs.show(peer_name, peer, 44)
    ratio = statistics.median(peer) / statistics.median(ours)
    print(f"   ours is {ratio:.1f}x faster (goal >= {goal}x: {bs.verdict(ratio >= goal, missed='MISSED')})")


def main():
    mix = request_mix()
    os.environ.setdefault("BUILD_DIR", BUILD_DIR)  # where bs.benchmark_seconds looks
    binary = bs.binary("bench_llm_deployment", BUILD_DIR)
    print(f"load average before: {os.getloadavg()[0]:.1f} {os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f}")
    with tempfile.TemporaryDirectory() as d:
        inputs = os.path.join(d, "mix.tsv")
        with open(inputs, "w") as f:
            f.write("".join(f"{u}\t{g}\t{m}\n" for u, g, m in mix))
        env = dict(os.environ, QUORVEL_LLM_DEPLOYMENT_INPUTS=inputs)
        dumped = subprocess.run([binary, "--dump"], env=env, capture_output=True, text=True, check=True).stdout
        ours_verdicts = [tuple(line.split("\t")) for line in dumped.splitlines()]
        bs.require_equal(ours_verdicts == peer_pass(mix), f"the {len(mix)} guard and grammar verdicts")

        ours, peer = [], []
        for _ in range(ROUNDS):
            ours.append(native("BM_GuardAndResolve", inputs) / len(mix))
            t0 = time.perf_counter()
            for _ in range(PASSES):
                peer_pass(mix)
            peer.append((time.perf_counter() - t0) / PASSES / len(mix))
        report("1. ssrf_check_url + ModelGrammar::resolve", ours, peer, "Python urllib.parse + ipaddress + re", 10,
               "request")

        one = google_before_request()
        ours, peer = [], []
        for _ in range(ROUNDS):
            ours.append(native("BM_CachedTokenApply", inputs))
            n = 100000
            t0 = time.perf_counter()
            for _ in range(n):
                one()
            peer.append((time.perf_counter() - t0) / n)
        report("2. cached-token apply", ours, peer, "google-auth Credentials.before_request", 5, "request")
    print(f"load average after: {os.getloadavg()[0]:.1f} {os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f}")


if __name__ == "__main__":
    main()
