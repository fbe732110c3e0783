"""The governed distiller beside plain Python and psycopg2.

1. The pass: 200 documents of 50 clusters each (one span a cluster, a few
   boilerplate spans, some multi-byte text), every reply scripted. Ours is
   bench_distill's BM_Pass (DistillPass::run with a mock client); the peer
   is the same pass in Python: the user message built, the JSON object cut
   from the reply and read with json.loads, every span checked (order,
   length, UTF-8 boundary), the cluster and chunk ids and the outcome's
   records built. Goal: ours at least 5x faster.
2. The landing: the confirm of the plan those documents give (10,000
   chunks, 10,000 index entries, 5,000 anchors) on PostgreSQL, no
   embeddings. Ours is BM_LandPostgres; the peer is psycopg2 sending the
   same statements in one transaction: for every row a SELECT of all the
   model's columns by key and tenant, then the INSERT, the rows being those
   ours landed (read back once, untimed). Goal: at least as fast (1x).

Held equal first: ours' outcome JSON must equal the peer's outcome, and the
peer must land as many rows as ours. Each part runs several rounds, ours and
the peer alternating; it prints the median and the spread (lowest to highest
round) of each and the ratio of the medians. Part 2 needs
QUORVEL_TEST_POSTGRES_URL (scripts/services.sh).

Run after a build: /usr/bin/python3 bench/tools/bench_distill.py [pass] [land]
"""
import json
import os
import random
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_support as bs  # noqa: E402

BUILD_DIR = bs.build_dir(os.path.join(bs.ROOT, "build"))
ROUNDS = bs.rounds(5)
DOCS = 200
CLUSTERS = 50
WORDS = ["the", "refund", "policy", "covers", "orders", "shipped", "late", "café", "naïve", "review", "of",
         "every", "invoice", "and", "its", "customer", "señal", "data", "is", "kept"]
TABLES = ["rag_index_entries", "rag_chunks", "rag_accountability_anchors"]

DISTILL_PROMPT = (
    "You are a knowledge-distillation agent performing topology-aware agentic chunking. Read the raw document and "
    "identify its SEMANTIC clusters \u2014 groups of passages that form one coherent unit of meaning. For EACH "
    "cluster author a plain-language description written for a NON-CODER domain expert: it must be retrievable AND "
    "legible, translating every technical term into ordinary words. Separately identify spans that are boilerplate "
    "(navigation, licence headers, repeated furniture) to drop from the index. Reply with ONLY a JSON object of the "
    "exact shape: {\"clusters\":[{\"description\":\"<plain-language>\",\"anchor\":\"<spec-path \u00a7heading OR "
    "artifact-path + symbol>\",\"chunks\":[{\"start\":<byte>,\"end\":<byte>}]}],\"boilerplate\":[{\"start\":<byte>,"
    "\"end\":<byte>}]}. Every start/end is a half-open [start,end) BYTE offset into the document. Each cluster MUST "
    "have at least one chunk. Do not include commentary outside the JSON.")


def documents():
    """(source_id, locator, content, reply) per document."""
    rng = random.Random(7)
    out = []
    for d in range(DOCS):
        source, locator = f"doc-{d}", f"docs/guide-{d}.md"
        header = "Home | Guides | Contact\n"
        parts, clusters, at = [header], [], len(header.encode())
        for k in range(CLUSTERS):
            para = " ".join(rng.choice(WORDS) for _ in range(14)) + ".\n"
            n = len(para.encode())
            clusters.append({"description": f"How {rng.choice(WORDS)} {rng.choice(WORDS)} works, part {k}",
                             "anchor": f"{locator}#Section-{k % 25}",
                             "chunks": [{"start": at, "end": at + n - 1}]})
            parts.append(para)
            at += n
        reply = "Here is the distillation:\n```json\n" + json.dumps(
            {"clusters": clusters, "boilerplate": [{"start": 0, "end": len(header.encode()) - 1}]}) + "\n```"
        out.append((source, locator, "".join(parts), reply))
    return out


# --- the peer pass -------------------------------------------------------------


class PassFailed(Exception):
    pass


def check_span(start, end, content, source):
    if start >= end:
        raise PassFailed(f"invalid span [{start}, {end}) for source '{source}': start must be < end")
    if end > len(content):
        raise PassFailed(f"span [{start}, {end}) for source '{source}' exceeds content length {len(content)}")
    for at in (start, end):
        if at < len(content) and (content[at] & 0xC0) == 0x80:
            raise PassFailed(f"span [{start}, {end}) for source '{source}' is not on a UTF-8 char boundary")


def python_pass(docs, client):
    chunks, descriptions, anchors = [], [], []
    distilled = dropped = 0
    for source, locator, content in docs:
        request = {"model": "distill-model", "system": DISTILL_PROMPT, "seed": 42,
                   "messages": [{"role": "user", "content": f"Source id: {source}\nLocator: {locator}\n---\n{content}"}]}
        text = client(request)
        first = text.find("{")
        last = text.rfind("}")
        if first < 0 or last < first:
            raise PassFailed("LLM response contained no JSON object")
        try:
            body = json.loads(text[first:last + 1])
            clusters = body["clusters"]
            boilerplate = body.get("boilerplate", [])
        except (ValueError, KeyError, TypeError) as e:
            raise PassFailed(f"distillation response was not the expected JSON: {e}")
        raw = content.encode()
        for k, cluster in enumerate(clusters):
            description, anchor, spans = cluster["description"], cluster["anchor"], cluster["chunks"]
            if not spans:
                raise PassFailed(f"cluster {k} of source '{source}' has no backing chunk (\u00a74 unbacked anchor)")
            refs = []
            ref = {"anchor": anchor, "origin": "distilled"}
            for j, span in enumerate(spans):
                start, end = span["start"], span["end"]
                check_span(start, end, raw, source)
                chunk_id = f"{source}::distilled::{k}::{j}"
                chunks.append({"chunk_id": chunk_id,
                               "source_ref": {"source_id": source, "locator": locator,
                                              "span": {"start": start, "end": end}},
                               "coverage_status": "distilled", "anchors": [ref]})
                refs.append(chunk_id)
            descriptions.append({"cluster_id": f"{source}::cluster::{k}", "description": description,
                                 "coverage_status": "distilled", "chunk_refs": refs})
            anchors.append(ref)
            distilled += 1
        for span in boilerplate:
            check_span(span["start"], span["end"], raw, source)
            dropped += 1
    return {"artifacts": [], "specs": [], "chunks": chunks, "descriptions": descriptions, "anchors": anchors,
            "coverage": {"distilled_clusters": distilled, "fallback_chunked_clusters": 0,
                         "boilerplate_dropped_spans": dropped}}


def scripted(replies):
    queue = iter(replies)
    return lambda request: next(queue)


# --- driving ours -------------------------------------------------------------


def ours(benchmark, env):
    records = bs.gbench("tools/bench_distill", 1, args=[f"--benchmark_filter=^{benchmark}/"], env=env,
                        build=BUILD_DIR)
    return [bs.seconds(r) for r in records]


def show(label, ours_times, peer_times, goal):
    mo, mp = statistics.median(ours_times), statistics.median(peer_times)
    for who, t in (("ours", ours_times), ("peer", peer_times)):
        print(f"  {who}: median {statistics.median(t) * 1000:9.1f} ms  spread {min(t) * 1000:.1f}..{max(t) * 1000:.1f}")
    print(f"  {label}: peer/ours {mp / mo:.2f}x  goal >= {goal}x  {bs.verdict(mp / mo >= goal, missed='MISSED')}")


def part_pass(env, docs, replies):
    print(f"pass: {DOCS} documents x {CLUSTERS} clusters, scripted replies")
    with tempfile.TemporaryDirectory() as tmp:
        out_path = os.path.join(tmp, "outcome.json")
        ours("BM_Pass", dict(env, QV_BENCH_DISTILL_OUT=out_path))
        with open(out_path, encoding="utf-8") as f:
            theirs = json.load(f)
    bs.require_equal(theirs == python_pass(docs, scripted(replies)), "outcome JSON equals the Python pass's")
    ours_t, peer_t = [], []
    for _ in range(ROUNDS):
        ours_t += ours("BM_Pass", env)
        peer_t.append(bs.timed(lambda: python_pass(docs, scripted(replies))))
    show("pass", ours_t, peer_t, 5)


def part_land(env, url):
    import psycopg2

    print("landing: one confirmed plan of 10,000 chunks on PostgreSQL, one transaction")
    ours("BM_LandPostgres", env)
    conn = psycopg2.connect(url)
    statements = []
    with conn, conn.cursor() as cur:
        for table in TABLES:
            cur.execute("SELECT column_name, data_type FROM information_schema.columns WHERE table_name = %s "
                        "AND table_schema = current_schema() ORDER BY ordinal_position", (table,))
            columns = cur.fetchall()
            names = ", ".join(f'"{c}"' for c, _ in columns)
            select = f'SELECT {names} FROM "{table}" WHERE "id" = %s AND "tenant_id" = %s'
            marks = ", ".join("%s::jsonb" if t == "jsonb" else "%s" for _, t in columns)
            insert = f'INSERT INTO "{table}" ({names}) VALUES ({marks})'
            cur.execute(f'SELECT {names} FROM "{table}" ORDER BY "id"')
            rows = [tuple(json.dumps(v, separators=(",", ":")) if isinstance(v, (list, dict)) else v for v in r)
                    for r in cur.fetchall()]
            statements.append((select, insert, rows))
    landed = sum(len(rows) for _, _, rows in statements)

    def empty():
        with conn, conn.cursor() as cur:
            for table in TABLES:
                cur.execute(f'DELETE FROM "{table}"')

    def peer():
        with conn, conn.cursor() as cur:
            for select, insert, rows in statements:
                for row in rows:
                    cur.execute(select, (row[0], "acme"))
                    cur.fetchone()
                    cur.execute(insert, row)

    empty()
    peer()
    with conn, conn.cursor() as cur:
        count = 0
        for table in TABLES:
            cur.execute(f'SELECT COUNT(*) FROM "{table}"')
            count += cur.fetchone()[0]
    bs.require_equal(count == landed and landed == 25_000, f"the peer lands the {landed} rows ours landed")
    ours_t, peer_t = [], []
    for _ in range(ROUNDS):
        ours_t += ours("BM_LandPostgres", env)
        empty()
        peer_t.append(bs.timed(peer))
    conn.close()
    show("landing", ours_t, peer_t, 1)


def main():
    docs_full = documents()
    docs = [(s, l, c) for s, l, c, _ in docs_full]
    replies = [r for *_, r in docs_full]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "docs.jsonl")
        with open(path, "w", encoding="utf-8") as f:
            for s, l, c, r in docs_full:
                f.write(json.dumps({"source_id": s, "locator": l, "content": c, "reply": r}) + "\n")
        env = {"QV_BENCH_DISTILL_DOCS": path}
        print(f"load average {os.getloadavg()[0]:.1f} at start, {ROUNDS} rounds")
        if bs.section_wanted("pass"):
            part_pass(env, docs, replies)
        if bs.section_wanted("land"):
            url = bs.required_postgres_url()
            if url:
                part_land(dict(env, QUORVEL_TEST_POSTGRES_URL=url), url)
        print(f"load average {os.getloadavg()[0]:.1f} at end")


if __name__ == "__main__":
    main()
