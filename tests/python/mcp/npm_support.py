"""What the tests against the official MCP packages share: installing them
with npm into a folder of their own, and skipping when something they need is
missing, except under CI=true, where that fails the test."""
import os
import shutil
import subprocess

import pytest


def need(condition, why):
    if condition:
        return
    if os.environ.get("CI") == "true":
        pytest.fail(why)
    pytest.skip(why)


def npm_install(tmp_path_factory, name, *packages):
    """A new folder holding `packages` installed by npm."""
    need(shutil.which("node") and shutil.which("npm"), "node and npm are needed")
    folder = tmp_path_factory.mktemp(name)
    done = subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--prefix", str(folder), *packages],
                          capture_output=True, text=True, timeout=300)
    need(done.returncode == 0, f"npm install {' '.join(packages)} failed: {done.stderr[-500:]}")
    return folder
