"""LlmClient::from_env beside the same reads and checks written in Python.

The environment: QUORVEL_LLM_DEPLOYMENT=groq://llama-3.1-8b-instant with
GROQ_API_KEY, and the legacy OPENAI_API_KEY, PERPLEXITY_API_KEY and
DEEPSEEK_API_KEY. Ours is bench_llm_from_env's BM_FromEnv (selection, the
Groq preset on its checked fixed endpoint, the ten legacy reads with three
migration warnings, the client with its transport). The peer is the same
steps in plain Python: os.environ reads under the same rule (present, UTF-8,
non-empty), the URI split, the preset-name and api_key_env patterns with a
compiled re, a dict record per deployment, the legacy table as a list,
logging.warning to a logger set to ERROR. Goal: ours at least 10x faster.

The client each builds is held equal first (--dump). Rounds alternate ours
and the peer; it prints the median and spread of each and the ratio.

Run after a build: /usr/bin/python3 bench/bench_llm_from_env.py
"""
import logging
import os
import re
import statistics
import subprocess
import time

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(7)
PASSES = 20000

ENV = {
    "QUORVEL_LLM_DEPLOYMENT": "groq://llama-3.1-8b-instant",
    "GROQ_API_KEY": "gsk-bench-0123456789abcdefghijklmnop",
    "OPENAI_API_KEY": "sk-bench-0123456789abcdefghijklmnop",
    "PERPLEXITY_API_KEY": "pplx-bench-0123456789abcdefghijkl",
    "DEEPSEEK_API_KEY": "sk-deepseek-bench-0123456789abcdef",
}

# --- the peer --------------------------------------------------------------------

LOG = logging.getLogger("quorvel_tamrix.llm.deployment.from_env")
LOG.setLevel(logging.ERROR)
PRESET_NAME = re.compile(r"[a-z][a-z0-9_]{0,31}")
ENV_NAME = re.compile(r"[A-Z][A-Z0-9_]*")
GROQ_URL = "https://api.groq.com/openai/v1"  # checked once, as ours is
PROVIDERS = ["OpenAI", "Anthropic", "Google", "Mistral", "Cohere", "Ollama", "HuggingFace", "Perplexity", "Docker",
             "DeepSeek"]
LEGACY = [
    ("OPENAI_API_KEY", "OpenAI", "openai_chat", "openai", "https://api.openai.com/v1", "api_key_bearer"),
    ("ANTHROPIC_API_KEY", "Anthropic", "anthropic_messages", "anthropic", "https://api.anthropic.com/",
     "anthropic_api_key"),
    ("GOOGLE_API_KEY", "Google", "google_generate_content", "google",
     "https://generativelanguage.googleapis.com/v1beta", "api_key_x_goog_api_key"),
    ("MISTRAL_API_KEY", "Mistral", "mistral_chat", "mistral", "https://api.mistral.ai/v1", "api_key_bearer"),
    ("COHERE_API_KEY", "Cohere", "cohere_generate", "cohere", "https://api.cohere.com/v2", "api_key_bearer"),
    ("OLLAMA_API_KEY", "Ollama", "ollama_native", "ollama", "http://localhost:11434/v1", "static_none"),
    ("HUGGINGFACE_API_KEY", "HuggingFace", "huggingface_inference", "huggingface",
     "https://api-inference.huggingface.co/", "api_key_bearer"),
    ("PERPLEXITY_API_KEY", "Perplexity", "openai_chat", "perplexity", "https://api.perplexity.ai/", "api_key_bearer"),
    ("DEEPSEEK_API_KEY", "DeepSeek", "openai_chat", "deepseek", "https://api.deepseek.com/v1", "api_key_bearer"),
    ("DOCKER_MODEL_RUNNER_KEY", "Docker", "openai_chat", "docker_model_runner",
     "http://localhost:12434/engines/llama.cpp/v1", "static_none"),
]


def read(name):
    value = os.environ.get(name)
    if not value:
        return None
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:  # bytes that were not UTF-8 come back as surrogates
        return None
    return value


def parse_uri(uri):
    scheme, sep, fragment = uri.partition("://")
    if not sep:
        raise ValueError("unsupported deployment scheme: " + uri)
    if scheme == "vertex-anthropic":
        scheme = "vertex_claude"
    if scheme == "groq":
        if not fragment:
            raise ValueError("deployment URI grammar violation for scheme 'groq': expected `{model}`")
        key = read("GROQ_API_KEY")
        if key is None:
            raise ValueError("required environment variable 'GROQ_API_KEY' is not set or empty")
        return {"preset": "groq", "base_url": GROQ_URL, "model": fragment, "auth": ("api_key_bearer", key),
                "wire": "openai_chat"}
    raise ValueError("unsupported deployment scheme: " + scheme)


def selector(name):
    if not PRESET_NAME.fullmatch(name):
        raise ValueError("preset name failed regex")
    raise ValueError("unsupported deployment scheme: " + name)


def peer_from_env():
    selected, mode = None, None
    uri = read("QUORVEL_LLM_DEPLOYMENT")
    if uri is not None:
        selected, mode = parse_uri(uri), "uri"
    else:
        name = read("LLM_PROVIDER") or read("QUORVEL_LLM_PROVIDER")
        if name is not None:
            selected, mode = selector(name), "selector"
    deployments, keys = ([selected] if selected else []), {}
    for variable, provider, wire, preset, url, kind in LEGACY:
        key = read(variable)
        if variable == "GOOGLE_API_KEY" and variable not in os.environ:
            key = read("GEMINI_API_KEY")
        if key is None:
            continue
        if selected is None:
            deployments.append({"preset": preset, "base_url": url, "model": None, "auth": (kind, key), "wire": wire})
        elif wire == selected["wire"]:
            LOG.warning("llm_client.migration.legacy_and_deployment_both_configured", extra={"wire_protocol": wire})
        keys[provider] = key
    if not deployments and not keys:
        raise ValueError("no API keys configured; set OPENAI_API_KEY, ANTHROPIC_API_KEY, or GOOGLE_API_KEY")
    return {"deployments": deployments, "keys": keys, "mode": mode}


def peer_dump():
    client = peer_from_env()
    lines = [f"{d['preset']} {d['base_url']} {d['model'] or '-'} {d['auth'][0]}" for d in client["deployments"]]
    lines += sorted(client["keys"], key=PROVIDERS.index)
    return "\n".join(lines) + "\n"


def main():
    os.environ.update(ENV)
    os.environ.setdefault("BUILD_DIR", BUILD_DIR)
    binary = bs.binary("bench_llm_from_env", BUILD_DIR)
    ours_dump = subprocess.run([binary, "--dump"], capture_output=True, text=True, check=True).stdout
    bs.require_equal(ours_dump == peer_dump(), "the client from the environment:\n" + ours_dump)
    print(f"load average before: {os.getloadavg()[0]:.1f} {os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f}")
    ours, peer = [], []
    for _ in range(ROUNDS):
        [one] = bs.benchmark_seconds("bench_llm_from_env", 1, "BM_FromEnv")
        ours.append(one)
        t0 = time.perf_counter()
        for _ in range(PASSES):
            peer_from_env()
        peer.append((time.perf_counter() - t0) / PASSES)
    print(f"LlmClient::from_env (URI + 3 legacy keys), {ROUNDS} rounds, per call")
    bs.show("ours (bench_llm_from_env)", ours, 44)
    bs.show("Python os.environ + re + dicts + logging", peer, 44)
    ratio = statistics.median(peer) / statistics.median(ours)
    print(f"   ours is {ratio:.1f}x faster (goal >= 10x: {bs.verdict(ratio >= 10, missed='MISSED')})")


if __name__ == "__main__":
    main()
