"""ToolExecutor.execute and PathSandbox.validate beside the Python a user
would write instead.

    tools        execute() of 1,000 calls to one Python handler, against a
                 plain loop calling the handler with each argument dict and
                 wrapping its result; goal: at most 10 us added per call
    sandbox      validate() of 2,000 paths (existing, new, outside, denied),
                 against os.path.realpath + os.path.commonpath and the same
                 deny checks; goal: ours at least 1.5x as fast

Each round runs both sides, alternating, and prints medians and spread.
Run: PYTHONPATH=python /usr/bin/python3 bench/bench_tool_executor.py [section]
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_support import alternate, require_equal, rounds, section_wanted, show  # noqa: E402

from quorvel import _quorvel as q  # noqa: E402

CALLS = 1000
PATHS = 2000


def handler(args):
    return {"echo": args["n"], "ok": True}


def bench_tool_calls(n_rounds):
    reg = q.ToolRegistry()
    reg.register(q.ToolDef("echo", "Echo n back", handler, [q.ToolParam("n", "int", required=True)]))
    ex = q.ToolExecutor(reg)
    requests = [q.ToolCallRequest(f"c{i}", "echo", {"n": i}) for i in range(CALLS)]
    argument_dicts = [{"n": i} for i in range(CALLS)]

    def ours():
        return ex.execute(requests)

    def peer():
        out = []
        for i, args in enumerate(argument_dicts):
            try:
                out.append({"call_id": f"c{i}", "tool_name": "echo", "content": handler(dict(args)), "is_error": False})
            except Exception as e:  # what a hand-written loop does with a failing tool
                out.append({"call_id": f"c{i}", "tool_name": "echo", "content": str(e), "is_error": True})
        return out

    got, want = ours(), peer()
    require_equal([(r.call_id, r.content, r.is_error) for r in got] ==
                  [(w["call_id"], w["content"], w["is_error"]) for w in want], "both sides give the same results")
    ours_t, peer_t = alternate(ours, peer, n_rounds)
    print(f"tool calls: {CALLS} calls per round, {n_rounds} rounds")
    mo = show("ToolExecutor.execute (per call)", [t / CALLS for t in ours_t], 34)
    mp = show("Python loop (per call)", [t / CALLS for t in peer_t], 34)
    added = mo - mp
    print(f"  added per call: {added * 1e6:.2f} us   goal <= 10 us   {'met' if added <= 10e-6 else 'MISSED'}")


def bench_sandbox(n_rounds):
    with tempfile.TemporaryDirectory() as base:
        base = os.path.realpath(base)
        root = os.path.join(base, "project")
        os.makedirs(os.path.join(root, "src", "deep", "er"))
        for i in range(20):
            open(os.path.join(root, "src", "deep", "er", f"f{i}.txt"), "w").close()
        home = os.path.realpath(os.path.expanduser("~"))
        box = q.PathSandbox(root)
        deny = [os.path.join(home, d) for d in (".ssh", ".gnupg", ".aws", ".kube")]
        deny += [os.path.realpath(d) for d in ("/etc", "/proc", "/sys", "/dev") if os.path.exists(d)]
        paths = []
        for i in range(PATHS):
            kind = i % 4
            if kind == 0:
                paths.append(os.path.join(root, "src", "deep", "er", f"f{i % 20}.txt"))
            elif kind == 1:
                paths.append(os.path.join(root, "src", "deep", "..", "deep", "er", f"new{i}.txt"))
            elif kind == 2:
                paths.append(os.path.join(root, "..", f"outside{i}"))
            else:
                paths.append(os.path.join(root, "src", "deep", "er", "..", "..", f"n{i}"))

        def ours():
            ok = 0
            for p in paths:
                try:
                    box.validate(p)
                    ok += 1
                except (PermissionError, RuntimeError):
                    pass
            return ok

        def py_validate(p):
            real = os.path.realpath(p, strict=False)
            if os.path.commonpath([real, root]) != root:
                raise PermissionError(f"path traversal blocked: {real} resolves outside project root {root}")
            for d in deny:
                if real == d or real.startswith(d + os.sep):
                    raise PermissionError(f"access denied: {real} matches deny pattern {d}")
            return real

        def peer():
            ok = 0
            for p in paths:
                try:
                    py_validate(p)
                    ok += 1
                except PermissionError:
                    pass
            return ok

        require_equal(ours() == peer(), "both sides accept the same paths")
        ours_t, peer_t = alternate(ours, peer, n_rounds)
        print(f"sandbox: {PATHS} paths per round, {n_rounds} rounds")
        mo = show("PathSandbox.validate (per path)", [t / PATHS for t in ours_t], 34)
        mp = show("realpath + commonpath (per path)", [t / PATHS for t in peer_t], 34)
        ratio = mp / mo
        print(f"  speed (ours vs peer): {ratio:.2f}x   goal >= 1.5x   {'met' if ratio >= 1.5 else 'MISSED'}")


def main():
    n = rounds(15)
    if section_wanted("tools"):
        bench_tool_calls(n)
    if section_wanted("sandbox"):
        bench_sandbox(n)


if __name__ == "__main__":
    main()
