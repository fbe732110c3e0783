"""The fixture served through the middleware stack: a preset, then the
sections of a middleware spec, as a client sees them over a socket."""
import json
import subprocess

import pytest

from vorda_kit import FIXTURE, Platform, json_body

ORIGIN = "https://app.example"


@pytest.fixture(scope="module")
def platform():
    p = Platform({
        "preset": "standard",
        "middleware": {"cors": [ORIGIN], "body_limit": 64, "rate_limit": 100000, "security_headers": True},
        "handlers": [{"name": "echo", "kind": "echo"}],
    })
    yield p
    p.stop()


def test_every_answer_carries_the_configured_headers(platform):
    status, headers, _ = platform.post_json("/api/echo", {"inputs": {"a": 1}})
    assert status == 200
    assert headers["x-content-type-options"] == "nosniff"
    assert headers["x-frame-options"] == "SAMEORIGIN"
    # Unrouted answers and refusals pass the same layers.
    status, headers, _ = platform.request("GET", "/nowhere")
    assert status == 404
    assert headers["x-content-type-options"] == "nosniff"


@pytest.mark.parametrize("origin, admitted", [(ORIGIN, True), ("https://evil.example", False)])
def test_cors_admits_only_the_listed_origin(platform, origin, admitted):
    expected = origin if admitted else None
    status, headers, body = platform.request(
        "OPTIONS", "/api/echo", headers={"Origin": origin, "Access-Control-Request-Method": "POST"})
    assert (status, body) == (200, b"")
    assert headers.get("access-control-allow-origin") == expected
    status, headers, _ = platform.request("POST", "/api/echo", json.dumps({"inputs": {}}),
                                          {"Content-Type": "application/json", "Origin": origin})
    assert status == 200
    assert headers.get("access-control-allow-origin") == expected


def test_a_body_past_the_section_limit_is_refused(platform):
    status, _, body = platform.post_json("/api/echo", {"inputs": {"text": "x" * 100}})
    assert (status, body) == (413, b"length limit exceeded")
    status, _, _ = platform.post_json("/api/echo", {"inputs": {"t": "x"}})
    assert status == 200


@pytest.mark.parametrize("spec, message", [
    ({"preset": "Standard"}, "unknown preset: Standard"),
    ({"middleware": {"rate_limit": 0}}, "rate_limit: max_requests_per_minute must be > 0"),
    ({"middleware": {"cors": ["ftp://x"]}}, "origin"),
    ({"middleware": {"cors": ["*", ORIGIN]}}, "invalid CORS origin: *"),
])
def test_a_refused_configuration_stops_the_fixture_with_its_reason(spec, message):
    spec["handlers"] = [{"name": "echo", "kind": "echo"}]
    done = subprocess.run([FIXTURE, json.dumps(spec)], capture_output=True, text=True, timeout=30)
    assert done.returncode == 2
    assert message in done.stderr
