"""The organisation definition's JSON reader and writer beside Python's json.

One definition of 1,000 roles (10 departments of 10 teams of 10 roles, every
role with all nine keys) is written here and read by bench_org_model
(Google Benchmark, one repetition per round): reading the text into the
records, and writing the records back to compact text. The peer is
json.loads of the same text, and json.dumps of the loaded dicts with compact
separators. Our written text must equal the input byte for byte. Goal: ours
at least 2x faster on each.

Each part runs several rounds; it prints the median and the spread (lowest
to highest round) of each side and the ratio of the medians.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_org_model.py
"""
import json
import os
import subprocess
import tempfile
import timeit

import bench_support as bs

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(7)


def definition():
    departments = []
    for d in range(10):
        teams = []
        for t in range(10):
            roles = []
            for r in range(10):
                n = (d * 10 + t) * 10 + r
                roles.append({"id": f"role-{n}", "name": "Role", "reports_to_role_id": "lead", "is_vacant": False,
                              "is_external": False, "agent_id": f"agent-{n}", "is_primary_for_unit": False,
                              "unit_id": None, "auto_suspend_on_vacancy": False})
            teams.append({"id": f"team-{d * 10 + t}", "name": "Team", "lead_role_id": "lead", "roles": roles})
        departments.append({"id": f"dept-{d}", "name": "Department", "head_role_id": f"head-{d}", "teams": teams,
                            "roles": [], "departments": []})
    return {"org_id": "org", "name": "Bench", "departments": departments}


def main():
    text = json.dumps(definition(), separators=(",", ":"))
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        f.write(text)
        path = f.name
    try:
        check = subprocess.run(
            [bs.binary("bench_org_model", BUILD_DIR), "--benchmark_filter=^BM_ReadOrgJson$",
             "--benchmark_min_time=0.01"], env=dict(os.environ, QUORVEL_ORG_JSON=path),
            capture_output=True, text=True, check=True)
        bs.require_equal("error_occurred" not in check.stdout, "the definition reads")
        records = bs.gbench("bench_org_model", ROUNDS, env={"QUORVEL_ORG_JSON": path}, build=BUILD_DIR)
    finally:
        os.unlink(path)
    runs = bs.by_run(records)
    loaded = json.loads(text)
    bs.require_equal(json.dumps(loaded, separators=(",", ":")) == text, "json.dumps gives the text back")
    peer_read = [timeit.timeit(lambda: json.loads(text), number=20) / 20 for _ in range(ROUNDS)]
    peer_write = [timeit.timeit(lambda: json.dumps(loaded, separators=(",", ":")), number=20) / 20
                  for _ in range(ROUNDS)]
    print(f"organisation definition of 1,000 roles, {len(text)} bytes")
    bs.compare_peers("read: from_json<OrgDefinition>", runs["BM_ReadOrgJson"], {"json.loads": (peer_read, 2, "rate")})
    bs.compare_peers("write: to_json", runs["BM_WriteOrgJson"], {"json.dumps": (peer_write, 2, "rate")})


if __name__ == "__main__":
    main()
