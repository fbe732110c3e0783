"""Express read by primary key on PostgreSQL beside the Python drivers, and
the WHERE builder beside SQLAlchemy 1.4.

Runs $BUILD_DIR/bench/bench_zantoria_read (Google Benchmark, several
repetitions) against QUORVEL_TEST_POSTGRES_URL (scripts/services.sh) and, in
the same run:
  - point read, cache miss / psycopg 3 execute().fetchone() of the same
    SELECT: time per read, goal at most 1.3x;
  - cache hit / cache miss: goal at least 5x faster;
  - 100 reads in flight at once (pool of 10) / an asyncpg pool of 10 with
    100 fetchrow() gathered: time per batch, goal at most 1.5x;
  - WHERE parse + render + tenant splice + $n numbering / SQLAlchemy 1.4
    select().where(...).compile() of the same filter: goal under 2 us and at
    least 20x faster.
Each side is measured over several rounds: median, spread (min..max), ratio.

    BUILD_DIR=build /usr/bin/python3 bench/bench_zantoria_read.py
"""
import asyncio
import sys

import bench_support as bs

ROUNDS = bs.rounds(5)
ROWS = 1000
READS = 5000
BATCHES = 50
CONCURRENT = 100
COMPILES = 20_000
SELECT = 'SELECT "id", "name", "email" FROM "qv_bench_read" WHERE "id" = %s'


def plain(url):
    return url + ("&" if "?" in url else "?") + "sslmode=disable"


def setup(url):
    import psycopg

    with psycopg.connect(plain(url), autocommit=True) as conn:
        conn.execute("DROP TABLE IF EXISTS qv_bench_read")
        conn.execute("CREATE TABLE qv_bench_read (id BIGINT PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL)")
        conn.execute(f"INSERT INTO qv_bench_read SELECT g, 'user', 'user@example.com' FROM generate_series(1, {ROWS}) g")


def psycopg_reads(url):
    import psycopg

    with psycopg.connect(plain(url), autocommit=True) as conn:
        def run():
            for i in range(READS):
                assert conn.execute(SELECT, (i % ROWS + 1,)).fetchone() is not None

        return [t / READS for t in bs.sample(run, ROUNDS)]


def asyncpg_batches(url):
    import asyncpg

    async def main():
        pool = await asyncpg.create_pool(plain(url), min_size=10, max_size=10)
        sql = 'SELECT "id", "name", "email" FROM "qv_bench_read" WHERE "id" = $1'

        async def batch(offset):
            rows = await asyncio.gather(*(pool.fetchrow(sql, (offset + k) % ROWS + 1) for k in range(CONCURRENT)))
            assert all(r is not None for r in rows)

        await batch(0)  # opens the pool's connections

        async def round_():
            for b in range(BATCHES):
                await batch(b * CONCURRENT)

        out = [t / BATCHES for t in await bs.sample_async(round_, ROUNDS)]
        await pool.close()
        return out

    return asyncio.run(main())


def sqlalchemy_compile():
    from sqlalchemy import BigInteger, Column, MetaData, Table, Text, and_, select
    from sqlalchemy.dialects import postgresql

    notes = Table("notes", MetaData(), Column("id", BigInteger, primary_key=True), Column("org", Text),
                  Column("age", BigInteger), Column("owner", Text), Column("status", Text))
    dialect = postgresql.dialect()

    def run():
        for _ in range(COMPILES):
            stmt = select(notes.c.id, notes.c.age, notes.c.owner, notes.c.status).where(
                and_(notes.c.org == "acme", notes.c.age >= 18, notes.c.age <= 65,
                     notes.c.owner.in_(["a", "b"]), notes.c.status == "open"))
            str(stmt.compile(dialect=dialect))

    return [t / COMPILES for t in bs.sample(run, ROUNDS)]


def fmt(seconds):
    return f"{seconds * 1e6:10.2f} us"


def main():
    url = bs.service_url("postgres")
    if not url:
        print("QUORVEL_TEST_POSTGRES_URL is not set: nothing to measure", file=sys.stderr)
        return 0
    setup(url)
    mine = bs.by_run(bs.gbench("bench_zantoria_read", ROUNDS, env={"QUORVEL_TEST_POSTGRES_URL": plain(url)}), base=True)
    miss = bs.show("ours: read, cache miss", mine["BM_ReadMissPostgres"], 44, fmt)
    hit = bs.show("ours: read, cache hit", mine["BM_ReadHitPostgres"], 44, fmt)
    peer = bs.show("psycopg 3 execute().fetchone()", psycopg_reads(url), 44, fmt)
    print(f"  point read: ours / psycopg {miss / peer:5.2f}x (goal <= 1.3x: {bs.verdict(miss / peer <= 1.3)}); "
          f"hit {miss / hit:6.1f}x faster than a miss (goal >= 5x: {bs.verdict(miss / hit >= 5)})")
    conc = bs.show(f"ours: {CONCURRENT} reads in flight, pool of 10", mine["BM_Read100ConcurrentPostgres"], 44, fmt)
    apg = bs.show(f"asyncpg pool of 10, {CONCURRENT} gathered", asyncpg_batches(url), 44, fmt)
    print(f"  {CONCURRENT} concurrent: ours / asyncpg {conc / apg:5.2f}x (goal <= 1.5x: {bs.verdict(conc / apg <= 1.5)})")
    where = bs.show("ours: WHERE build + tenant splice + $n", mine["BM_WhereBuildAndSplice"], 44, fmt)
    sa = bs.show("SQLAlchemy 1.4 select().where().compile()", sqlalchemy_compile(), 44, fmt)
    print(f"  WHERE: {where * 1e6:.2f} us (goal < 2 us: {bs.verdict(where < 2e-6)}), "
          f"{sa / where:5.1f}x faster than SQLAlchemy (goal >= 20x: {bs.verdict(sa / where >= 20)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
