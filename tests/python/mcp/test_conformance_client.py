"""The client scenarios of the MCP conformance suite (@modelcontextprotocol/
conformance 0.1.10, the last release that runs on Debian's nodejs 20, with
the SDK release it was made for) that this client covers, run against mcp_http_client_fixture (the MCP client over
the HTTP transport as a command): "initialize" and "tools_call". Each must
pass every check the suite makes.

The suite's other client scenarios need what this client does not do:
"elicitation-sep1034-client-defaults" answers a server's elicitation/create
request (the client reads one reply per request and takes no server
requests), "sse-retry" keeps a GET event stream open and reconnects with
Last-Event-ID (the transports post only), and every "auth/..." scenario
discovers the authorization server from the protected resource's metadata
and WWW-Authenticate, registers the client dynamically and attaches the
token to MCP requests (the OAuth2 client only speaks to given endpoints and
leaves attaching the token to its caller).

The fixture is a C++ test binary of build/tests/cpp
(QUORVEL_MCP_HTTP_CLIENT_FIXTURE names another). Without node, npm or the
fixture the test skips, except under CI=true, where it fails."""
import json
import os
import subprocess

import pytest

from npm_support import need, npm_install

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
FIXTURE = os.environ.get("QUORVEL_MCP_HTTP_CLIENT_FIXTURE",
                         os.path.join(ROOT, os.environ.get("BUILD_DIR", "build"), "tests", "cpp",
                                      "mcp_http_client_fixture"))
SUITE = "@modelcontextprotocol/conformance@0.1.10"
# The lowest SDK release the suite asks for (^1.25.2). Its tools_call server
# connects one SDK Server to a fresh transport per POST, which later SDK
# releases refuse after the first ("Already connected to a transport"), so
# with the newest SDK that scenario fails whatever the client.
SUITE_SDK = "@modelcontextprotocol/sdk@1.25.2"


@pytest.fixture(scope="module")
def suite_dir(tmp_path_factory):
    need(os.access(FIXTURE, os.X_OK), f"the fixture binary is needed: {FIXTURE}")
    return npm_install(tmp_path_factory, "mcp-conformance", SUITE, SUITE_SDK)


@pytest.mark.parametrize("scenario", ["initialize", "tools_call"])
def test_client_scenario_passes(suite_dir, tmp_path, scenario):
    cli = suite_dir / "node_modules" / "@modelcontextprotocol" / "conformance" / "dist" / "index.js"
    results = tmp_path / "results"
    done = subprocess.run(["node", str(cli), "client", "--command", FIXTURE, "--scenario", scenario,
                           "-o", str(results)], capture_output=True, text=True, timeout=120, cwd=tmp_path)
    checks_files = list(results.rglob("checks.json"))
    assert checks_files, f"no checks written: {done.stdout[-2000:]} {done.stderr[-2000:]}"
    checks = json.loads(checks_files[0].read_text())
    failed = [c for c in checks if c["status"] not in ("SUCCESS", "INFO")]
    assert checks and not failed, json.dumps(failed, indent=1)
    assert done.returncode == 0, done.stdout[-2000:]
