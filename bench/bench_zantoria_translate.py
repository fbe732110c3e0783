"""Placeholder translation beside SQLAlchemy 1.4 compiling text() for PostgreSQL.

Runs $BUILD_DIR/bench/bench_zantoria_translate (Google Benchmark, several
repetitions) for:
  - a 4 KB statement with no "?" (goal: at most 0.5 us), and
  - INSERT INTO t (c0, ..., c99) VALUES (?, ..., ?), 100 placeholders,
and times, in the same run, SQLAlchemy compiling the same INSERT written as
text() with 100 named bind parameters (:p0 ... :p99) for the PostgreSQL
dialect: what turning a statement's placeholders into the driver's form costs
there. Each side is measured over several rounds; the table shows the median,
the spread (min..max) and the ratio SQLAlchemy / ours (goal: at least 20x).

    BUILD_DIR=build /usr/bin/python3 bench/bench_zantoria_translate.py
"""
import sys
import timeit

import bench_support as bs

ROUNDS = bs.rounds(7)


def sqlalchemy_rounds():
    from sqlalchemy import text
    from sqlalchemy.dialects import postgresql

    cols = ", ".join(f"c{i}" for i in range(100))
    binds = ", ".join(f":p{i}" for i in range(100))
    stmt = f"INSERT INTO t ({cols}) VALUES ({binds})"
    dialect = postgresql.dialect()
    # Build and compile a fresh text() each time, as a caller with a new
    # statement would: SQLAlchemy caches nothing for a text() it has not seen.
    def once():
        return text(stmt).compile(dialect=dialect)

    compiled = str(once())
    assert "%(p99)s" in compiled, compiled
    number = 200
    return [t / number for t in timeit.repeat(once, number=number, repeat=ROUNDS)]


def show(label, samples):
    return bs.show(label, samples, 38)


def main():
    runs = bs.by_run(bs.gbench("bench_zantoria_translate", ROUNDS))
    try:
        peer = sqlalchemy_rounds()
    except ImportError:
        print("SQLAlchemy is missing: apt-get install python3-sqlalchemy", file=sys.stderr)
        return 1
    print(f"placeholder translation for PostgreSQL, {ROUNDS} rounds each")
    no_q = show("ours: 4 KB, no '?'", runs["BM_TranslateNoPlaceholder4KB"])
    ours100 = show("ours: 100 placeholders", runs["BM_Translate100Placeholders"])
    sa100 = show("SQLAlchemy text() compile, 100 binds", peer)
    ratio = sa100 / ours100
    print(f"  ratio SQLAlchemy / ours (100 placeholders): {ratio:8.1f}x")
    print(f"  goal 4 KB without '?' <= 0.5 us: {'met' if no_q <= 0.5e-6 else 'missed'} ({no_q * 1e6:.3f} us)")
    print(f"  goal >= 20x SQLAlchemy: {'met' if ratio >= 20 else 'missed'} ({ratio:.1f}x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
