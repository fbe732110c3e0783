"""An independent set model of envelope intersection.

Reads lines "a<TAB>b<TAB>ours" (three compact envelope JSON texts) from the
file named on the command line, folds a with b in plain Python sets and
prints "ok N" when every ours equals the model, else the first differing
line and field.
"""
import json
import math
import sys

ALL = set(range(24))


def hours_of(windows):
    out = set()
    for start, end in windows:
        if (start, end) == (0, 24):
            return set(ALL)
        s, e = start % 24, end % 24
        if s < e:
            out |= set(range(s, e))
        elif s > e:
            out |= set(range(s, 24)) | set(range(0, e))
    return out


def windows_of(hours):
    runs, h = [], 0
    while h < 24:
        if h in hours:
            start = h
            while h < 24 and h in hours:
                h += 1
            runs.append([start, h])
        else:
            h += 1
    if len(runs) >= 2 and runs[0][0] == 0 and runs[-1][1] == 24:
        runs[0] = [runs[-1][0], runs[0][1]]
        runs.pop()
    return sorted(runs, key=lambda w: w[0])


def allow(a, b):
    if a is None and b is None:
        return None
    if a is None or b is None:
        return sorted(set(a if b is None else b))
    return sorted(set(a) & set(b))


def limit(a, b):
    vals = [v for v in (a, b) if v is not None and math.isfinite(v)]
    return min(vals) if vals else None


def fold(a, b):
    out = {"operational": {}, "data_access": {}, "financial": {}, "temporal": {}, "communication": {}}
    o, da, f, t, c = (out[k] for k in out)
    o["allowed_actions"] = allow(a["operational"]["allowed_actions"], b["operational"]["allowed_actions"])
    o["blocked_actions"] = sorted(set(a["operational"]["blocked_actions"]) | set(b["operational"]["blocked_actions"]))
    for k in ("read_paths", "write_paths"):
        da[k] = allow(a["data_access"][k], b["data_access"][k])
    for k in ("blocked_paths", "blocked_patterns"):
        da[k] = sorted(set(a["data_access"][k]) | set(b["data_access"][k]))
    for k in ("max_cost_per_session", "max_cost_per_action"):
        f[k] = limit(a["financial"][k], b["financial"][k])
    f["budget_tracking"] = a["financial"]["budget_tracking"] or b["financial"]["budget_tracking"]
    t["max_session_hours"] = limit(a["temporal"]["max_session_hours"], b["temporal"]["max_session_hours"])
    ha, hb = a["temporal"]["allowed_hours"], b["temporal"]["allowed_hours"]
    if ha is None and hb is None:
        t["allowed_hours"] = None
    else:
        hours = set(ALL)
        for w in (ha, hb):
            if w is not None:
                hours &= hours_of(w)
        t["allowed_hours"] = windows_of(hours)
    ca, cb = a["temporal"]["cooldown_minutes"], b["temporal"]["cooldown_minutes"]
    t["cooldown_minutes"] = max(ca, cb) if ca is not None and cb is not None else (ca if cb is None else cb)
    c["allowed_channels"] = allow(a["communication"]["allowed_channels"], b["communication"]["allowed_channels"])
    c["blocked_channels"] = sorted(set(a["communication"]["blocked_channels"]) |
                                   set(b["communication"]["blocked_channels"]))
    c["requires_review"] = a["communication"]["requires_review"] or b["communication"]["requires_review"]
    out["signed_by"] = None
    out["signed_at"] = None
    return out


def main():
    n = 0
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            a, b, ours = (json.loads(x) for x in line.rstrip("\n").split("\t"))
            model = fold(a, b)
            if model != ours:
                for k in model:
                    if model[k] != ours.get(k):
                        print(f"line {n + 1} {k}: model {model[k]} ours {ours.get(k)}")
                        return
            n += 1
    print(f"ok {n}")


if __name__ == "__main__":
    main()
