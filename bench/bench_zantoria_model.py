"""The model layer beside its Python peers.

Runs $BUILD_DIR/bench/bench_zantoria_model (Google Benchmark, several
repetitions) and, in the same run:
  - SQLAlchemy 1.4 compiling CreateTable for the same 20-column table on the
    PostgreSQL dialect (the Table built once, the DDL compiled each time, as
    ours renders an already declared model), goal: ours at least 20x faster;
  - a Python dict comprehension masking the same 20-field record with the
    same masks (Public kept, PII "[REDACTED]", GDPR last four, Sensitive
    "[ENCRYPTED]"), goal: ours at least 5x faster.
Each side is measured over several rounds: median, spread (min..max) and the
ratio peer / ours.

    BUILD_DIR=build /usr/bin/python3 bench/bench_zantoria_model.py
"""
import sys
import timeit

import bench_support as bs

ROUNDS = bs.rounds(7)


def sqlalchemy_ddl_rounds():
    from sqlalchemy import (BigInteger, Boolean, Column, DateTime, Float, MetaData, Table, Text)
    from sqlalchemy.dialects import postgresql
    from sqlalchemy.schema import CreateIndex, CreateTable

    types = [Text, BigInteger, Float, Boolean, DateTime(timezone=False)]
    cols = [Column("id", BigInteger, primary_key=True)]
    for i in range(1, 20):
        cols.append(Column(f"col_{i}", types[i % 5], nullable=(i % 3 == 0), unique=(i % 7 == 0),
                           index=(i % 5 == 0)))
    table = Table("wide_table", MetaData(), *cols)
    dialect = postgresql.dialect()

    # The table statement and its index statements, as ours gives both.
    def once():
        out = [str(CreateTable(table).compile(dialect=dialect))]
        out.extend(str(CreateIndex(ix).compile(dialect=dialect)) for ix in table.indexes)
        return out

    assert "CREATE TABLE wide_table" in once()[0]
    number = 200
    return [t / number for t in timeit.repeat(once, number=number, repeat=ROUNDS)]


def dict_mask_rounds():
    levels = {"id": 0}
    masks = {}
    for i in range(1, 20):
        kind = i % 4
        levels[f"f{i}"] = {0: 0, 1: 3, 2: 4, 3: 2}[kind]
        masks[f"f{i}"] = {0: None, 1: "redact", 2: "last_four", 3: "encrypt"}[kind]
    record = {"id": 42}
    record.update({f"f{i}": f"value-number-{i * 1111}" for i in range(1, 20)})
    threshold = 1  # clearance Public: Internal and above are masked

    def mask(kind, v):
        if kind == "last_four":
            s = v if isinstance(v, str) else str(v)
            return s if len(s) <= 4 else "*" * (len(s) - 4) + s[-4:]
        if kind == "encrypt":
            return "[ENCRYPTED]"
        return "[REDACTED]"

    def once():
        return {k: (mask(masks.get(k), v) if levels.get(k, 5) >= threshold else v) for k, v in record.items()}

    shown = once()
    assert shown["f1"] == "[REDACTED]" and shown["f2"].endswith("2222") and shown["f4"] == record["f4"]
    number = 20000
    return [t / number for t in timeit.repeat(once, number=number, repeat=ROUNDS)]


def show(label, samples):
    return bs.show(label, samples, 44)


def main():
    runs = bs.by_run(bs.gbench("bench_zantoria_model", ROUNDS))
    try:
        sa = sqlalchemy_ddl_rounds()
    except ImportError:
        print("SQLAlchemy is missing: apt-get install python3-sqlalchemy", file=sys.stderr)
        return 1
    py = dict_mask_rounds()
    print(f"model DDL and read masking, {ROUNDS} rounds each")
    ddl = show("ours: CREATE TABLE + indexes, 20 fields", runs["BM_CreateTable20Fields"])
    sa_med = show("SQLAlchemy CreateTable compile, 20 columns", sa)
    mask = show("ours: mask a 20-field record", runs["BM_MaskRecord20Fields"])
    py_med = show("Python dict comprehension, same masks", py)
    r1 = sa_med / ddl
    r2 = py_med / mask
    print(f"  ratio SQLAlchemy / ours (DDL): {r1:8.1f}x   goal >= 20x: {'met' if r1 >= 20 else 'missed'}")
    print(f"  ratio Python / ours (masking): {r2:8.1f}x   goal >= 5x: {'met' if r2 >= 5 else 'missed'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
