"""The edge family's record-keeping nodes from Python: state machines,
clusters, migrations and data entries in their process-wide registries.
Identifiers are fresh per test, since the registries outlive every
workflow of the process."""
import hashlib
import json
import os
import subprocess
import sys
import uuid

import pytest

from node_support import run


def fresh(prefix):
    return f"{prefix}-{uuid.uuid4().hex}"


def fails(type_name, inputs, config=None):
    with pytest.raises(RuntimeError) as e:
        run(type_name, config or {}, inputs)
    return str(e.value)


def sm(**inputs):
    return run("EdgeStateMachineNode", {}, inputs)


def co(config=None, **inputs):
    return run("EdgeCoordinationNode", config or {}, inputs)


def mig(**inputs):
    return run("EdgeMigrationNode", {}, inputs)


def data(**inputs):
    return run("EdgeDataNode", {}, inputs)


# ------------------------------------------------------------ conventions

EDGE_TYPES = [
    ("EdgeStateMachineNode", "define, transition, get_state, reset, list"),
    ("EdgeCoordinationNode", "create_cluster, join, leave, elect_leader, get_leader, get_members, check_quorum"),
    ("EdgeMigrationNode", "plan, start, advance, rollback, complete, status, list"),
    ("EdgeDataNode", "store, retrieve, delete, sync, validate, diff, list"),
]


@pytest.mark.parametrize("type_name,operations", EDGE_TYPES)
def test_operation_is_a_required_string_and_must_name_an_operation(type_name, operations):
    for bad in ({}, {"operation": 1}, {"operation": None}, {"operation": ["list"]}):
        assert "missing required input: operation" in fails(type_name, bad)
    assert (f"invalid input 'operation': expected {operations}, got List"
            in fails(type_name, {"operation": "List"}))


def test_string_inputs_of_another_kind_count_as_absent():
    # optional string given as a number: the first declared state is used
    m = fresh("m")
    assert sm(operation="define", machine_id=m, states=["on", "off"], initial_state=5)["current_state"] == "on"
    # required string given as a number
    assert "missing required input: machine_id" in fails("EdgeStateMachineNode", {"operation": "get_state",
                                                                                  "machine_id": 7})
    # optional strategy given as a number: live
    out = mig(operation="plan", source="a", target="b", strategy=3)
    assert out["strategy"] == "live"


def test_outputs_hold_exactly_the_operations_keys():
    m = fresh("m")
    assert set(sm(operation="define", machine_id=m, states=["a", "b"])) == {
        "machine_id", "current_state", "success", "message"}
    assert set(sm(operation="transition", machine_id=m, target_state="b")) == {
        "machine_id", "current_state", "previous_state", "success", "message"}
    assert set(sm(operation="transition", machine_id=m, target_state="x")) == {
        "machine_id", "current_state", "success", "message"}
    c = fresh("c")
    co(operation="create_cluster", cluster_id=c)
    assert set(co(operation="elect_leader", cluster_id=c)) == {"cluster_id", "success", "message"}


# ---------------------------------------------------------- state machine

def test_define_keeps_string_states_and_checks_the_initial_state():
    m = fresh("m")
    out = sm(operation="define", machine_id=m, states=["idle", 3, "busy"])
    assert out == {"machine_id": m, "current_state": "idle", "success": True,
                   "message": "State machine defined successfully"}
    cases = [
        ({"states": []}, "invalid input 'states': expected non-empty array of states, got empty array"),
        ({"states": [1, 2]}, "invalid input 'states': expected non-empty array of states, got empty array"),
        ({"states": "on"}, "invalid input 'states': expected array of strings, got String(\"on\")"),
        ({"states": ["on", "standby"], "initial_state": "off"},
         "invalid input 'initial_state': expected one of: on, standby, got off"),
        ({}, "missing required input: states"),
    ]
    for extra, message in cases:
        assert message in fails("EdgeStateMachineNode", {"operation": "define", "machine_id": fresh("m"), **extra})


def test_transitions_follow_the_rules_and_refusals_are_results():
    m = fresh("m")
    sm(operation="define", machine_id=m, states=["a", "b", "c"],
       transitions=[{"from": "a", "to": "b"}, {"from": "a"}, 7, {"from": "b", "to": 3}])
    out = sm(operation="transition", machine_id=m, target_state="c")
    assert out == {"machine_id": m, "current_state": "a", "success": False,
                   "message": "transition from 'a' to 'c' is not allowed"}
    out = sm(operation="transition", machine_id=m, target_state="x")
    assert out["success"] is False and out["message"] == "invalid target state: x"
    out = sm(operation="transition", machine_id=m, target_state="b")
    assert (out["current_state"], out["previous_state"], out["success"]) == ("b", "a", True)
    state = sm(operation="get_state", machine_id=m)
    assert state["history"] == ["a", "b"] and state["initial_state"] == "a"
    out = sm(operation="reset", machine_id=m)
    assert (out["current_state"], out["previous_state"]) == ("a", "b")
    assert sm(operation="get_state", machine_id=m)["history"] == ["a"]


def test_without_rules_every_declared_move_is_allowed_and_unknown_machines_fail():
    m = fresh("m")
    sm(operation="define", machine_id=m, states=["a", "b"])
    for target in ("a", "b", "b"):
        assert sm(operation="transition", machine_id=m, target_state=target)["success"] is True
    assert sm(operation="get_state", machine_id=m)["history"] == ["a", "a", "b", "b"]
    assert m in sm(operation="list")["machines"]
    ghost = fresh("ghost")
    for op, extra in (("get_state", {}), ("reset", {}), ("transition", {"target_state": "a"})):
        assert f"state machine '{ghost}' not found" in fails(
            "EdgeStateMachineNode", {"operation": op, "machine_id": ghost, **extra})


# ----------------------------------------------------------- coordination

def test_membership_and_byte_order_election():
    c = fresh("c")
    assert co(operation="create_cluster", cluster_id=c, members=["b", 7, "a"])["members"] == ["b", "a"]
    assert co(operation="elect_leader", cluster_id=c)["leader"] == "a"
    for members, leader in ((["node9", "node10"], "node10"), (["ab", "a"], "a")):
        k = fresh("c")
        co(operation="create_cluster", cluster_id=k, members=members)
        assert co(operation="elect_leader", cluster_id=k)["leader"] == leader
    assert co(operation="join", cluster_id=c, member_id="z")["member_count"] == 3
    assert co(operation="join", cluster_id=c, member_id="z")["member_count"] == 3
    out = co(operation="leave", cluster_id=c, member_id="a")
    assert out["member_count"] == 2 and out["message"] == "Member left cluster"
    assert co(operation="get_leader", cluster_id=c)["leader"] is None
    assert co(operation="get_members", cluster_id=c)["members"] == ["b", "z"]
    assert co(operation="leave", cluster_id=c, member_id="q")["member_count"] == 2


def test_empty_cluster_refuses_election_and_unknown_clusters_fail():
    c = fresh("c")
    co(operation="create_cluster", cluster_id=c, members=[])
    assert co(operation="elect_leader", cluster_id=c) == {
        "cluster_id": c, "success": False, "message": "Cannot elect leader: no members in cluster"}
    ghost = fresh("ghost")
    assert f"cluster '{ghost}' not found" in fails("EdgeCoordinationNode",
                                                  {"operation": "join", "cluster_id": ghost, "member_id": "m"})
    assert "missing required input: member_id" in fails("EdgeCoordinationNode",
                                                        {"operation": "leave", "cluster_id": ghost})


@pytest.mark.parametrize("config,members,needed,has", [
    ({"quorum_fraction": 0.75}, 4, 3, True),
    ({"quorum_fraction": 1}, 4, 2, True),          # an Integer is not the Float setting: 0.5
    ({"quorum_fraction": 1.5}, 2, 3, False),
    ({}, 3, 2, True),
    ({}, 0, 0, False),
    ({"quorum_fraction": -2.0}, 3, 0, True),
    ({"quorum_fraction": float("nan")}, 3, 0, True),
    ({"quorum_fraction": 1e300}, 1, 2**63 - 1, False),
])
def test_quorum_takes_the_fraction_as_given(config, members, needed, has):
    c = fresh("c")
    co(operation="create_cluster", cluster_id=c, members=[f"m{i}" for i in range(members)])
    out = co(config, operation="check_quorum", cluster_id=c)
    assert (out["quorum_needed"], out["has_quorum"], out["total_members"], out["success"]) == (
        needed, has, members, True)


# -------------------------------------------------------------- migration

def test_cold_migration_walks_its_phases_and_stops_at_completed():
    mid = mig(operation="plan", source="s", target="t", strategy="cold")["migration_id"]
    states = [mig(operation="advance", migration_id=mid)["state"] for _ in range(5)]
    assert states == ["in_progress", "source_stopped", "transferring", "validating", "completed"]
    out = mig(operation="advance", migration_id=mid)
    assert out["success"] is False and out["message"] == "Cannot advance from state 'completed'"
    assert mig(operation="rollback", migration_id=mid)["message"] == "Cannot rollback a completed migration"


def test_canary_history_start_rollback_and_complete():
    mid = mig(operation="plan", source="s", target="t", strategy="canary")["migration_id"]
    mig(operation="advance", migration_id=mid)
    out = mig(operation="start", migration_id=mid)
    assert out["message"] == "Cannot start migration in state 'in_progress'" and out["success"] is False
    for _ in range(3):
        mig(operation="advance", migration_id=mid)
    assert mig(operation="status", migration_id=mid)["history"] == [
        "planned", "in_progress", "switching", "validating", "completed"]
    other = mig(operation="plan", source="s", target="t")["migration_id"]
    assert mig(operation="start", migration_id=other)["state"] == "in_progress"
    assert mig(operation="rollback", migration_id=other)["success"] is True
    assert mig(operation="rollback", migration_id=other)["success"] is True
    assert mig(operation="complete", migration_id=other)["state"] == "completed"
    assert mig(operation="status", migration_id=other)["history"] == [
        "planned", "in_progress", "rolled_back", "rolled_back", "completed"]


@pytest.mark.parametrize("given,stored", [(250, 100), (-5, 0), (25.0, 10), (None, 10), (40, 40)])
def test_canary_percent_is_clamped_and_only_an_integer_counts(given, stored):
    inputs = {"operation": "plan", "source": "s", "target": "t", "strategy": "canary"}
    if given is not None:
        inputs["canary_percent"] = given
    mid = run("EdgeMigrationNode", {}, inputs)["migration_id"]
    assert mig(operation="status", migration_id=mid)["canary_percent"] == stored


def test_plan_refusals_and_unknown_migrations():
    assert "missing required input: source" in fails("EdgeMigrationNode", {"operation": "plan"})
    assert ("invalid input 'strategy': expected live, cold, blue_green, canary, got Canary"
            in fails("EdgeMigrationNode", {"operation": "plan", "source": "s", "target": "t",
                                           "strategy": "Canary"}))
    a = mig(operation="plan", source="s", target="t", migration_id="mine")["migration_id"]
    assert a != "mine" and len(a) == 36
    listed = mig(operation="list")
    assert listed["count"] == len(listed["migrations"])
    assert {"id": a, "source": "s", "target": "t", "strategy": "live", "state": "planned"} in listed["migrations"]
    for op in ("start", "advance", "rollback", "complete", "status"):
        assert "migration 'nope' not found" in fails("EdgeMigrationNode", {"operation": op, "migration_id": "nope"})


# -------------------------------------------------------------- edge data

NULL_HASH = "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b"


def canonical_hash(v):
    text = json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return hashlib.sha256(text.encode()).hexdigest()


def test_store_hashes_canonical_json_and_versions_rise():
    k = fresh("k")
    out = data(operation="store", key=k)
    assert out == {"key": k, "hash": NULL_HASH, "version": 1, "success": True,
                   "message": "Data stored successfully"}
    assert data(operation="retrieve", key=k)["data"] is None
    assert [data(operation="store", key=k, data=i)["version"] for i in range(2)] == [2, 3]
    assert data(operation="delete", key=k) == {"success": True, "message": f"Deleted key '{k}'"}
    assert data(operation="delete", key=k) == {"success": False, "message": f"Key '{k}' not found"}
    assert data(operation="store", key=k, data=1)["version"] == 1
    value = {"b": [1, "é", None, True], "a": {"y": 2, "x": "q"}}
    assert data(operation="store", key=k, data=value)["hash"] == canonical_hash(value)
    got = data(operation="retrieve", key=k)
    assert got["data"] == value and got["version"] == 2


@pytest.mark.parametrize("given,json_form", [
    (b"ab", "YWI="),
    ({"x": [float("nan"), float("inf"), 1.5]}, {"x": [None, None, 1.5]}),
    ({"k": [b"\x00"]}, {"k": ["AA=="]}),
    ({"plain": [1, "two", 3.0]}, {"plain": [1, "two", 3.0]}),
])
def test_data_is_kept_in_its_json_form(given, json_form):
    k = fresh("k")
    out = data(operation="store", key=k, data=given)
    assert out["hash"] == canonical_hash(json_form)
    got = data(operation="retrieve", key=k)
    assert got["data"] == json_form
    assert data(operation="validate", key=k)["valid"] is True


def test_sync_validate_diff_and_missing_keys():
    a, b, c = fresh("a"), fresh("b"), fresh("c")
    for _ in range(4):
        data(operation="store", key=b, data="old")
    data(operation="store", key=a, data={"v": 1})
    assert data(operation="sync", source_key=a, target_key=b)["message"] == "Data synchronized successfully"
    assert data(operation="retrieve", key=b)["version"] == 5
    assert data(operation="sync", source_key=a, target_key=c) and data(operation="retrieve", key=c)["version"] == 1
    v = data(operation="validate", key=c)
    assert v["valid"] is True and v["stored_hash"] == v["computed_hash"]
    d = data(operation="diff", source_key=a, target_key=b)
    assert d["identical"] is True and d["message"] == "Data entries are identical"
    assert (d["diff"]["source_version"], d["diff"]["target_version"]) == (1, 5)
    ghost = fresh("ghost")
    cases = [
        ({"operation": "retrieve", "key": ghost}, f"key '{ghost}' not found"),
        ({"operation": "validate", "key": ghost}, f"key '{ghost}' not found"),
        ({"operation": "diff", "source_key": ghost, "target_key": ghost + "2"}, f"source key '{ghost}' not found"),
        ({"operation": "diff", "source_key": a, "target_key": ghost}, f"target key '{ghost}' not found"),
        ({"operation": "sync", "source_key": ghost, "target_key": a}, f"source key '{ghost}' not found"),
        ({"operation": "sync", "target_key": a}, "missing required input: source_key"),
    ]
    for inputs, message in cases:
        assert message in fails("EdgeDataNode", inputs)
    assert a in data(operation="list")["keys"]


def test_empty_registries_list_nothing():
    # The registries live for the whole process: a fresh interpreter sees them empty.
    body = (
        "import json\n"
        "from node_support import run\n"
        "print(json.dumps([run('EdgeStateMachineNode', {}, {'operation': 'list'}),\n"
        "                  run('EdgeMigrationNode', {}, {'operation': 'list'}),\n"
        "                  run('EdgeDataNode', {}, {'operation': 'list'})]))\n")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(os.path.abspath(__file__)), env.get("PYTHONPATH", "")])
    proc = subprocess.run([sys.executable, "-c", body], env=env, capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr[-2000:]
    machines, migrations, keys = json.loads(proc.stdout)
    assert machines == {"machines": [], "success": True, "message": "Listed all state machines"}
    assert migrations == {"migrations": [], "count": 0, "success": True, "message": "Listed all migrations"}
    assert keys == {"keys": [], "success": True, "message": "Listed all keys"}
