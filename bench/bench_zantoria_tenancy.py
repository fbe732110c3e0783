"""Tenancy and SQL log masking beside Python.

Runs $BUILD_DIR/bench/bench_zantoria_tenancy (Google Benchmark, several
repetitions) and, in the same run, Python's re.sub with the five password
patterns over the same 10,000 statements (half carry a password):
  - ours: the tenant WHERE rewrite of a 1 KB SELECT, goal <= 2 us;
  - ours: mask_password_literals over the 10,000 statements, goal at least
    10x faster than the re.sub loop.
Each side is measured over several rounds: median, spread (min..max) and the
ratio peer / ours.

    BUILD_DIR=build /usr/bin/python3 bench/bench_zantoria_tenancy.py
"""
import re
import sys
import timeit

import bench_support as bs

ROUNDS = bs.rounds(7)
MARKER = "'<redacted-by-mask_password_literals>'"
PATTERNS = [re.compile(p) for p in (
    r"""(?i)(\bPASSWORD\s+)('(?:''|[^'])*'|"(?:""|[^"])*")""",
    r"""(?i)(\bIDENTIFIED\s+BY\s+)('(?:''|[^'])*'|"(?:""|[^"])*")""",
    r"""(?i)(\bIDENTIFIED\s+WITH\s+\w+\s+BY\s+)('(?:''|[^'])*'|"(?:""|[^"])*")""",
    r"""(?is)(\bPASSWORD\s+)(\$[A-Za-z0-9_]*\$.*?\$[A-Za-z0-9_]*\$)""",
    r"""(?i)(\bPASSWORD\s+)(E'(?:\\.|[^'\\])*')""",
)]


def corpus():
    out = []
    for i in range(10000):
        if i % 4 == 0:
            out.append(f"ALTER USER user_{i} WITH PASSWORD 'secret''{i}' VALID UNTIL '2030-01-01'")
        elif i % 4 == 2:
            out.append(f"CREATE USER 'u{i}'@'%' IDENTIFIED BY \"pw{i}\"")
        else:
            out.append(f"SELECT id, name, email FROM accounts WHERE id = {i} AND status = 'active' "
                       "ORDER BY name LIMIT 50")
    return out


def resub_rounds():
    statements = corpus()
    repl = lambda m: m.group(1) + MARKER  # noqa: E731

    def once():
        total = 0
        for s in statements:
            for p in PATTERNS:
                s = p.sub(repl, s)
            total += len(s)
        return total

    masked = [s for s in statements]
    for p in PATTERNS:
        masked = [p.sub(repl, s) for s in masked]
    assert masked[0].endswith(MARKER + " VALID UNTIL '2030-01-01'") and "pw2" not in masked[2]
    return list(timeit.repeat(once, number=1, repeat=ROUNDS))


def show(label, samples):
    return bs.show(label, samples, 48, lambda s: bs.fmt_us(s, 12))


def main():
    runs = bs.by_run(bs.gbench("bench_zantoria_tenancy", ROUNDS))
    py = resub_rounds()
    print(f"tenant rewrite and SQL log masking, {ROUNDS} rounds each")
    where = show("ours: intercept_where, 1 KB SELECT", runs["BM_InterceptWhere1KB"])
    mask = show("ours: mask_password_literals, 10,000 statements", runs["BM_MaskPasswordLiterals10k"])
    py_med = show("Python re.sub, five patterns, same statements", py)
    ratio = py_med / mask
    print(f"  intercept_where: {where * 1e6:.3f} us   goal <= 2 us: {'met' if where <= 2e-6 else 'missed'}")
    print(f"  ratio Python / ours (masking): {ratio:8.1f}x   goal >= 10x: {'met' if ratio >= 10 else 'missed'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
