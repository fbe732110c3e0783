"""Trust projects on disk for the tests: fresh interpreters for what a process
reads once (the trust root), the environment that arms a loaded project, and
the record files a project wrote."""
import json
import os
import subprocess
import sys

KIT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HERE = os.path.dirname(os.path.abspath(__file__))
KEY_VARIABLES = ("ZAVOV_ODADE_TRUST_DIR", "ZAVOV_ODADE_OPERATIONAL_KEY", "ZAVOV_ODADE_OPERATIONAL_KEY_FILE",
                 "ZAVOV_ODADE_AUTHORITY_PUBKEY")


def child_env(extra=None):
    env = {k: v for k, v in os.environ.items() if k not in KEY_VARIABLES and k != "QUORVEL_LOG"}
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [env.get("PYTHONPATH", ""), KIT, HERE]))
    env.update(extra or {})
    return env


def run_child(body, extra_env=None, timeout=180):
    """Runs `body` in a fresh interpreter; gives the JSON value it printed last."""
    proc = subprocess.run([sys.executable, "-c", body], env=child_env(extra_env), capture_output=True, text=True,
                          timeout=timeout)
    assert proc.returncode == 0, proc.stderr[-4000:]
    return json.loads(proc.stdout.strip().splitlines()[-1])


def authority_pubkey(trust_dir):
    with open(os.path.join(trust_dir, "keys", "authority.pub")) as f:
        return f.read().strip()


def armed_env(trust_dir, key, root=None):
    """What a process needs to bind `key` to the project at `trust_dir`."""
    return {"ZAVOV_ODADE_TRUST_DIR": root or trust_dir, "ZAVOV_ODADE_AUTHORITY_PUBKEY": authority_pubkey(trust_dir),
            "ZAVOV_ODADE_OPERATIONAL_KEY": key}


def records(trust_dir, folder):
    """The JSON records of one folder, in file-name order."""
    path = os.path.join(trust_dir, folder)
    if not os.path.isdir(path):
        return []
    out = []
    for name in sorted(os.listdir(path)):
        if name.endswith(".json"):
            with open(os.path.join(path, name)) as f:
                out.append(json.load(f))
    return out


def manifest(trust_dir):
    with open(os.path.join(trust_dir, "manifest.json")) as f:
        return json.load(f)
