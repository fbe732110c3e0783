"""The security nodes beside their Python peers.

1. AES-256-GCM encryption of 1 KB and of 1 MB through Runtime.execute
   (EncryptionNode) beside AESGCM.encrypt of python3-cryptography. Goals:
   ours at least 2x at 1 KB and at least 0.9x at 1 MB.
2. Masking 1 MB of mixed text (DataMaskingNode, "partial") beside Python
   `re` with the same six patterns applied in the same order. Goal: 3x.
   Then 16 KB of near-addresses (a long run of local-part characters, then
   "é@"), where backtracking engines are quadratic, beside `re`, and ours
   alone at 1 MB. No goal: the figures show the scan stays linear.
3. HTML sanitising (InputSanitizationNode, "html") of a 20 KB document
   beside bleach.clean with the same allowed tags. Goal: 5x.
4. Argon2id hashing (HashingNode) beside argon2.PasswordHasher at the same
   cost (19456 KiB, 2 passes, 1 lane). Goal: our time at most 1.1x.

Each part runs several rounds, ours and the peer alternating; it prints the
median and the spread of each and the ratio of the medians (peer time / our
time: above 1 means ours is faster).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_security_nodes.py
"""
import os
import re
import statistics

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

import bench_support as bs

ROUNDS = bs.rounds(7)


def rounds(ours, peer):
    ours(), peer()  # warm-up
    return bs.alternate(ours, peer, ROUNDS)


def report(name, ours, peer, calls, goal, lower_is_goal=False):
    bs.report_pair(name, ours, peer, calls, "call", goal, width=12, lower_is_goal=lower_is_goal)


def bench_aes():
    runtime, workflow = bs.one_node("EncryptionNode")
    key, nonce = os.urandom(32), os.urandom(12)
    aes = AESGCM(key)
    for size, calls, goal in [(1024, 2000, 2.0), (1024 * 1024, 50, 0.9)]:
        data = os.urandom(size)
        inputs = {"operation": "encrypt", "data": data, "key": key, "nonce": nonce}
        assert runtime.execute(workflow, inputs)["results"]["n"]["result"] == aes.encrypt(nonce, data, None)

        def ours():
            for _ in range(calls):
                runtime.execute(workflow, inputs)

        def peer():
            for _ in range(calls):
                aes.encrypt(nonce, data, None)

        o, p = rounds(ours, peer)
        report(f"AES-256-GCM encrypt {size} bytes ({calls} calls a round)", o, p, calls, goal)


PATTERNS = [
    r"\b(\d{4})[- ]?(\d{4})[- ]?(\d{4})[- ]?(\d{4})\b",
    r"\b(\d{3})-(\d{2})-(\d{4})\b",
    r"\b([a-zA-Z0-9._%+-]+)@([a-zA-Z0-9.-]+\.[a-zA-Z]{2,})\b",
    r"(?:\+1)?[ -]?\(?(\d{3})\)?[ -]?(\d{3})[ -]?(\d{4})\b",
    r"\b(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})\b",
    r"\b(sk-|pk-|key_|token_|bearer )[a-zA-Z0-9_-]{16,}\b",
]


def mixed_text(size):
    parts = ["Customer Ann Lee wrote from ann.lee@example.org about order 5512 on host 10.20.30.40. ",
             "Card 4111 1111 1111 1111 was charged; SSN 078-05-1120 is on file. ",
             "Call +1 555 123 4567 or (555) 987-6543 before noon. ",
             "The deploy used key sk-abcdefghijklmnopqrstuv and went fine with 42 items shipped. ",
             "Nothing sensitive here, just a sentence of ordinary words to pad the text out a bit. "]
    out, i = [], 0
    while sum(map(len, out)) < size:
        out.append(parts[i % len(parts)])
        i += 1
    return "".join(out)[:size]


def bench_masking():
    runtime, workflow = bs.one_node("DataMaskingNode")
    text = mixed_text(1024 * 1024)
    compiled = [re.compile(p) for p in PATTERNS]

    def py_mask(t):
        for rx in compiled:
            t = rx.sub(lambda m: m.group(0)[:4] + "*" * (len(m.group(0)) - 4), t)
        return t

    assert runtime.execute(workflow, {"data": text})["results"]["n"]["masked_data"] == py_mask(text)

    def ours():
        runtime.execute(workflow, {"data": text})

    def peer():
        py_mask(text)

    o, p = rounds(ours, peer)
    report("masking 1 MB of mixed text, six patterns, partial", o, p, 1, 3.0)


def bench_masking_near_addresses():
    # A run of local-part characters before a non-ASCII character and "@":
    # the backtracking engines take time quadratic in the run. Python's re is
    # one of them, so the peer runs at 16 KB only; ours at 16 KB and 1 MB.
    runtime, workflow = bs.one_node("DataMaskingNode")
    email = [p for p in PATTERNS if "@" in p][0]
    rx = re.compile(email)

    def text(size):
        return "1-" * (size // 2) + "\u00e9@ mail ann@example.org"

    small, large = text(16 * 1024), text(1024 * 1024)
    given = {"patterns": ["email"], "masking_strategy": "full"}
    want = rx.sub(lambda m: "*" * len(m.group(0).encode()), small)
    assert runtime.execute(workflow, {"data": small, **given})["results"]["n"]["masked_data"] == want

    def ours():
        runtime.execute(workflow, {"data": small, **given})

    def peer():
        rx.sub(lambda m: "*" * len(m.group(0).encode()), small)

    o, p = rounds(ours, peer)
    report("masking 16 KB of near-addresses, e-mail pattern, full", o, p, 1, None)
    big = [bs.timed(lambda: runtime.execute(workflow, {"data": large, **given})) for _ in range(ROUNDS)]
    print(f"  ours at 1 MB: median {statistics.median(big) * 1e3:.1f} ms, spread {min(big) * 1e3:.1f}-"
          f"{max(big) * 1e3:.1f} ms")


def bench_sanitize():
    try:
        import bleach
    except ImportError:
        print("sanitising: python3-bleach missing, part left out")
        return
    runtime, workflow = bs.one_node("InputSanitizationNode")
    chunk = ('<div class="c"><p title="t">Hello <b>world</b> &amp; <i>friends</i> <a href="https://x.test/a?b=1">'
             'link</a><script>alert(1)</script><img src="x.png" onerror="y()"> tail</p>'
             '<table><tr><td colspan="2">cell</td></tr></table></div>\n')
    doc = chunk * (20 * 1024 // len(chunk))
    tags = ["a", "b", "i", "p", "div", "table", "tr", "td", "img"]
    inputs = {"input": doc, "sanitization_type": "html", "allow_tags": tags}
    calls = 50

    def ours():
        for _ in range(calls):
            runtime.execute(workflow, inputs)

    def peer():
        for _ in range(calls):
            bleach.clean(doc, tags=tags, attributes={"a": ["href"], "img": ["src"], "td": ["colspan"]}, strip=True)

    o, p = rounds(ours, peer)
    report(f"sanitising {len(doc)} bytes of HTML ({calls} calls a round)", o, p, calls, 5.0)


def bench_argon2():
    try:
        import argon2
    except ImportError:
        print("argon2id: python3-argon2 missing, part left out")
        return
    runtime, workflow = bs.one_node("HashingNode")
    hasher = argon2.PasswordHasher(time_cost=2, memory_cost=19456, parallelism=1, hash_len=32, salt_len=16)
    calls = 10

    def ours():
        for _ in range(calls):
            runtime.execute(workflow, {"data": "correct horse battery staple", "algorithm": "argon2id"})

    def peer():
        for _ in range(calls):
            hasher.hash("correct horse battery staple")

    o, p = rounds(ours, peer)
    report(f"argon2id m=19456 t=2 p=1 ({calls} hashes a round)", o, p, calls, 1.1, lower_is_goal=True)


if __name__ == "__main__":
    bench_aes()
    bench_masking()
    bench_masking_near_addresses()
    bench_sanitize()
    bench_argon2()
