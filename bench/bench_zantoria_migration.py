"""The migration schema diff beside SQLAlchemy 1.4's MetaData.reflect.

Runs $BUILD_DIR/bench/bench_zantoria_migration (Google Benchmark, several
repetitions), which makes the schema qv_bench_zmig with 50 tables of eight
columns from 50 registered models and measures:
  - one diff of the 50 models against the live schema (goal: at least 3x
    as fast as SQLAlchemy reflecting the same 50 tables with a fresh
    MetaData, i.e. a time ratio ours / peer of at most 0.33);
  - the checksum of 1 MB of statements (goal: at least 300 MB/s).
Each side is measured over several rounds on the same server in the same
run; the table shows the median, the spread (min..max) and the ratio.
Needs QUORVEL_TEST_POSTGRES_URL (scripts/services.sh).

    BUILD_DIR=build /usr/bin/python3 bench/bench_zantoria_migration.py
"""
import sys
import time

import bench_support as bs

ROUNDS = bs.rounds(7)
SCHEMA = "qv_bench_zmig"


def ours(url):
    records = bs.gbench("bench_zantoria_migration", ROUNDS, env={"QUORVEL_TEST_POSTGRES_URL": url})
    rates = bs.by_run([b for b in records if "bytes_per_second" in b], value=lambda b: b["bytes_per_second"],
                      base=True)
    return bs.by_run(records, base=True), rates


def sqlalchemy_reflect(url):
    import sqlalchemy as sa

    sa_url = url.split("?")[0].replace("postgres://", "postgresql+psycopg2://", 1)
    sa_url = sa_url.replace("postgresql://", "postgresql+psycopg2://", 1)
    engine = sa.create_engine(sa_url)
    samples = []
    with engine.connect() as conn:
        sa.MetaData().reflect(bind=conn, schema=SCHEMA)
        for _ in range(ROUNDS):
            start = time.perf_counter()
            md = sa.MetaData()
            md.reflect(bind=conn, schema=SCHEMA)
            samples.append(time.perf_counter() - start)
            assert len(md.tables) == 50, len(md.tables)
    engine.dispose()
    return samples


def show(label, samples):
    return bs.show(label, samples, 44, bs.fmt_us_ms)


def main():
    url = bs.service_url("postgres")
    if not url:
        print("QUORVEL_TEST_POSTGRES_URL is not set; source scripts/services.sh", file=sys.stderr)
        return 0
    runs, rates = ours(url)
    print(f"migration schema diff on PostgreSQL, 50 tables, {ROUNDS} rounds each")
    diff = show("ours: diff_schema of 50 models", runs["BM_DiffSchema50Models"])
    peer = show("SQLAlchemy 1.4 MetaData.reflect", sqlalchemy_reflect(url))
    speedup = peer / diff
    print(f"  diff, peer / ours: {speedup:5.2f}x faster  goal >= 3x: {'met' if speedup >= 3 else 'missed'}")
    mbps = [r / 1e6 for r in rates["BM_Checksum1MB"]]
    med, lo, hi = bs.summary(mbps)
    print(f"  checksum of 1 MB: median {med:8.0f} MB/s   spread {lo:.0f} .. {hi:.0f} MB/s"
          f"  goal >= 300 MB/s: {'met' if med >= 300 else 'missed'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
