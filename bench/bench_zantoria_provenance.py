"""The provenance store beside peers doing the same work
(QUORVEL_TEST_POSTGRES_URL, scripts/services.sh; the C++ program fills the
tables rag_derives_from_edges and rag_artifact_activation_events, which the
peers then read):

  provenance_of: one artifact's ten edges among 10,000 of one tenant;
    - asyncpg, the same SELECT (every column, tenant and artifact bound,
      LIMIT/OFFSET as ours sends them), prepared; goal: ours at most 1.3x;
  artifact overlap over 100,000 events of one tenant:
    - SQLAlchemy 1.4 Core (psycopg2): select(table) of the tenant's rows,
      then a Python groupby of agents per artifact, sorted; goal: ours at
      least 3x faster;
  rank_by_cosine of 10,000 candidates of 768 dimensions, best 10:
    - NumPy: matrix-vector product over the row norms, stable argsort;
      goal: ours at most 1.5x its time.

Ours is the whole operation (the tenant check, the express listing with its
decoding and masking, the grouping or the span into a no-op tracer). Several
rounds each: median, spread (min..max) and the ratio.

    BUILD_DIR=build /usr/bin/python3 bench/bench_zantoria_provenance.py
"""
import asyncio
import sys

import bench_support as bs

ROUNDS = bs.rounds(5)
QUERIES = 2_000
ARTIFACTS = 1_000
NO_LIMIT = 9223372036854775807


def ours(env):
    return bs.by_run(bs.gbench("bench_zantoria_provenance", ROUNDS, env=env, skip_errors=True), base=True)


def asyncpg_edges(url):
    import asyncpg

    sql = ('SELECT "id", "artifact", "endpoint", "emitted_by", "tenant_id", "created_at", "updated_at" '
           'FROM "rag_derives_from_edges" WHERE "tenant_id" = $1 AND "artifact" = $2 LIMIT $3 OFFSET $4')

    async def run():
        conn = await asyncpg.connect(url, ssl=False)
        counter = [0]

        async def round_():
            for _ in range(QUERIES):
                n = counter[0]
                counter[0] += 1
                rows = await conn.fetch(sql, "acme", f"§artifact {n % ARTIFACTS}", NO_LIMIT, 0)
                assert len(rows) == 10

        times = await bs.sample_async(round_, ROUNDS)
        await conn.close()
        return [t / QUERIES for t in times]

    return asyncio.run(run())


def sqlalchemy_overlap(url):
    import sqlalchemy as sa

    engine = sa.create_engine(bs.sqlalchemy_postgres(url))
    table = sa.Table("rag_artifact_activation_events", sa.MetaData(), autoload_with=engine)
    stmt = sa.select(table).where(table.c.tenant_id == "acme")

    def round_():
        with engine.connect() as conn:
            groups = {}
            for row in conn.execute(stmt).mappings():
                agents = groups.setdefault(row["artifact_id"], set())
                if row["agent_id"] is not None:
                    agents.add(row["agent_id"])
        out = []
        for key in sorted(groups, key=lambda k: k.encode()):
            n = len(groups[key])
            out.append((key, n, "activated-unattributed" if n == 0 else "1-agent" if n == 1
                        else "some" if n <= 5 else "many"))
        assert len(out) == 1000

    result = bs.sample(round_, ROUNDS)
    engine.dispose()
    return result


def numpy_rank():
    import numpy as np

    rng = np.random.default_rng(7)
    m = rng.uniform(-1.0, 1.0, (10_000, 768))
    q = rng.uniform(-1.0, 1.0, 768)
    reps = 50

    def round_():
        for _ in range(reps):
            scores = (m @ q) / (np.linalg.norm(m, axis=1) * np.linalg.norm(q))
            best = np.argsort(-scores, kind="stable")[:10]
            assert len(best) == 10

    return [t / reps for t in bs.sample(round_, ROUNDS)]


def fmt(seconds):
    return f"{seconds * 1e6:12.1f} us/op"


def compare(title, mine, label, samples, goal, faster):
    print(title)
    m = bs.show("ours", mine, 44, fmt)
    p = bs.show(label, samples, 44, fmt)
    if faster:
        print(f"    time {label} / ours: {p / m:5.2f}x (goal >= {goal}x: {bs.verdict(p / m >= goal, missed='MISSED')})")
    else:
        print(f"    time ours / {label}: {m / p:5.2f}x (goal <= {goal}x: {bs.verdict(m / p <= goal, missed='MISSED')})")


def main():
    url = bs.service_url("postgres")
    env = {"QUORVEL_TEST_POSTGRES_URL": bs.without_tls(url)} if url else {}
    mine = ours(env)
    if "BM_ProvenanceOfPostgres" in mine:
        compare(f"PostgreSQL: provenance_of, {QUERIES} calls per round, {ROUNDS} rounds",
                mine["BM_ProvenanceOfPostgres"], "asyncpg fetch, same SELECT", asyncpg_edges(url), 1.3, False)
    if "BM_ArtifactOverlapPostgres" in mine:
        compare(f"PostgreSQL: artifact overlap over 100,000 events, {ROUNDS} rounds",
                mine["BM_ArtifactOverlapPostgres"], "SQLAlchemy 1.4 Core + Python groupby", sqlalchemy_overlap(url),
                3, True)
    compare(f"rank_by_cosine 10,000 x 768, best 10, {ROUNDS} rounds", mine["BM_RankByCosine"],
            "NumPy matmul + norms + stable argsort", numpy_rank(), 1.5, False)
    if not url:
        print("QUORVEL_TEST_POSTGRES_URL is not set: the PostgreSQL parts were not measured", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
