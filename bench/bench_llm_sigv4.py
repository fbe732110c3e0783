"""Bedrock's per-request credential and framing work beside botocore.

1. SigV4: signing a 2 KB Bedrock invoke request (JSON body, content type
   and accept headers, a session token) with the clock fixed. Ours is
   bench_llm_sigv4's BM_SigV4Apply (AwsSigV4Auth::apply on a fresh
   request); the peer is python3-botocore's SigV4Auth.add_auth on a fresh
   AWSRequest with the same keys and time. Goal: ours at least 10x faster.
2. Event stream: 1,000 frames as Bedrock streams them (three string
   headers, a {"bytes": base64} payload of a streamed Anthropic event, real
   checksums), cut and decoded to their texts. Ours is BM_EventStream1000
   (parse_bedrock_event_stream); the peer is botocore's EventStreamBuffer
   with each payload's JSON read, its base64 decoded and checked as UTF-8.
   Goal: ours at least 5x faster.

The signed headers and the decoded texts are held equal to botocore's
first. Each part runs several rounds, ours and the peer alternating; it
prints the median and the spread (lowest to highest round) of each and the
ratio of the medians.

Run after a build: /usr/bin/python3 bench/bench_llm_sigv4.py
"""
import base64
import binascii
import datetime
import json
import os
import statistics
import struct
import subprocess
import tempfile
import time

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
from botocore.eventstream import EventStreamBuffer

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(7)
SIGNING_TIME = 1735600000
URL = "https://bedrock-runtime.us-east-1.amazonaws.com/model/anthropic.claude-3-5-sonnet-20240620-v1:0/invoke"
CREDENTIALS = Credentials("AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                          "FQoGZXIvYXdzEXAMPLEtoken")


def request_body():
    text = ""
    while len(text) < 1900:
        text += "Summarise the quarterly figures for the northern region. "
    return ('{"anthropic_version":"bedrock-2023-05-31","max_tokens":512,"messages":[{"role":"user","content":"'
            + text + '"}]}').encode()


class _FixedClock(datetime.datetime):
    @classmethod
    def utcnow(cls):
        return datetime.datetime.utcfromtimestamp(SIGNING_TIME)


def botocore_signer():
    botocore.auth.datetime.datetime = _FixedClock
    signer = botocore.auth.SigV4Auth(CREDENTIALS, "bedrock", "us-east-1")
    body = request_body()

    def one():
        request = AWSRequest(method="POST", url=URL, data=body,
                             headers={"Content-Type": "application/json", "Accept": "application/json"})
        signer.add_auth(request)
        return request

    return one


def frame(payload):
    headers = b""
    for name, value in ((":event-type", "chunk"), (":content-type", "application/json"),
                        (":message-type", "event")):
        headers += bytes([len(name)]) + name.encode() + b"\x07" + struct.pack(">H", len(value)) + value.encode()
    total = 16 + len(headers) + len(payload)
    prelude = struct.pack(">II", total, len(headers))
    prelude += struct.pack(">I", binascii.crc32(prelude))
    message = prelude + headers + payload
    return message + struct.pack(">I", binascii.crc32(message))


def frames_body():
    texts = [json.dumps({"type": "content_block_delta", "index": 0,
                         "delta": {"type": "text_delta", "text": f"token {i} of the streamed answer"}},
                        separators=(",", ":")) for i in range(1000)]
    body = b"".join(frame(json.dumps({"bytes": base64.b64encode(t.encode()).decode(), "p": "abcdefgh"},
                                     separators=(",", ":")).encode()) for t in texts)
    return body, texts


def botocore_frames(body):
    buffer = EventStreamBuffer()
    buffer.add_data(body)
    out = []
    for message in buffer:
        value = json.loads(message.payload)
        out.append(base64.b64decode(value["bytes"], validate=True).decode("utf-8"))
    return out


def native(benchmark, env):
    [one] = bs.benchmark_seconds("bench_llm_sigv4", 1, benchmark, env=env)
    return one


def report(title, ours, peer, peer_name, goal, per):
    print(f"{title}, {ROUNDS} rounds, per {per}")
    bs.show("ours (bench_llm_sigv4)", ours, 44)
    bs.show(peer_name, peer, 44)
    ratio = statistics.median(peer) / statistics.median(ours)
    print(f"   ours is {ratio:.1f}x faster (goal >= {goal}x: {bs.verdict(ratio >= goal, missed='MISSED')})")


def main():
    os.environ.setdefault("BUILD_DIR", BUILD_DIR)
    binary = bs.binary("bench_llm_sigv4", BUILD_DIR)
    print(f"load average before: {os.getloadavg()[0]:.1f} {os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f}")
    sign = botocore_signer()
    body, texts = frames_body()
    with tempfile.TemporaryDirectory() as d:
        frames_path = os.path.join(d, "frames.bin")
        with open(frames_path, "wb") as f:
            f.write(body)
        env = {"QUORVEL_SIGV4_BENCH_FRAMES": frames_path}
        dumped = subprocess.run([binary, "--dump"], env=dict(os.environ, **env), capture_output=True, text=True,
                                check=True).stdout
        ours_headers, ours_texts = dumped.split("\n\n", 1)
        signed = sign()
        theirs = "\n".join(f"{k.lower()}: {signed.headers[k]}"
                           for k in sorted(signed.headers.keys(), key=str.lower)
                           if k.lower() in ("authorization", "x-amz-date", "x-amz-security-token"))
        bs.require_equal(ours_headers == theirs, "the signed headers")
        bs.require_equal(ours_texts.splitlines() == botocore_frames(body) == texts, "the 1,000 decoded texts")

        ours, peer = [], []
        for _ in range(ROUNDS):
            ours.append(native("BM_SigV4Apply", env))
            n = 5000
            t0 = time.perf_counter()
            for _ in range(n):
                sign()
            peer.append((time.perf_counter() - t0) / n)
        report("1. SigV4 apply, 2 KB Bedrock request", ours, peer, "botocore SigV4Auth.add_auth", 10, "request")

        ours, peer = [], []
        for _ in range(ROUNDS):
            ours.append(native("BM_EventStream1000", env))
            n = 20
            t0 = time.perf_counter()
            for _ in range(n):
                botocore_frames(body)
            peer.append((time.perf_counter() - t0) / n)
        report("2. event stream, 1,000 frames", ours, peer, "botocore EventStreamBuffer + json + base64", 5,
               "body")
    print(f"load average after: {os.getloadavg()[0]:.1f} {os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f}")


if __name__ == "__main__":
    main()
