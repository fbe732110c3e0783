"""The Python ZantoriaExpressSync methods create (one INSERT that returns
the stored row) and read by primary key, 10,000 calls per round from
one Python thread, on a model of public fields, beside peers:

  SQLite (a file in a temporary folder) and PostgreSQL
  (QUORVEL_TEST_POSTGRES_URL, scripts/services.sh):
    - Django 3.2 ORM: objects.create + objects.get(pk=...) / objects.get;
      goal: ours at least 3x its operations per second;
  PostgreSQL:
    - psycopg 3, prepared statements with the same SQL (INSERT, SELECT
      lastval(), SELECT by id / SELECT by id) on one connection;
      goal: ours at most 1.3x its time per call.

Each side is measured over several rounds: median, spread (min..max) and
the ratio. Our side is the ZantoriaExpress benchmark's, run on the blocking
object; the psycopg peer is the blocking express benchmark's.

    PYTHONPATH=python /usr/bin/python3 bench/bench_zantoria_express_sync_py.py
"""
import os
import sys
import tempfile

import bench_support as bs
import bench_zantoria_express_py as express
import bench_zantoria_express_sync as peers

OPS = peers.OPS
DJ_TABLE = "qv_bench_sync_py_dj"


def configure_django(sqlite_path, pg_url):
    """Django once for both databases: "lite" the SQLite file, "default"
    PostgreSQL when there is a URL (else SQLite as well)."""
    import django
    from django.conf import settings

    lite = {"ENGINE": "django.db.backends.sqlite3", "NAME": sqlite_path}
    default = bs.django_postgres(pg_url) if pg_url else dict(lite)
    settings.configure(DATABASES={"default": default, "lite": lite}, INSTALLED_APPS=[], USE_TZ=True)
    django.setup()


def django_peer(alias):
    from django.db import connections, models

    class Meta:
        app_label = "qvbench"
        db_table = DJ_TABLE

    user = type(f"DjSyncPyUser_{alias}", (models.Model,),
                {"__module__": __name__, "name": models.TextField(), "email": models.TextField(), "Meta": Meta})
    conn = connections[alias]
    with conn.cursor() as c:
        if conn.vendor == "sqlite":
            for p in peers.SQLITE_PRAGMAS:
                c.execute(p)
        c.execute(f"DROP TABLE IF EXISTS {DJ_TABLE}")
    with conn.schema_editor() as ed:
        ed.create_model(user)
    objects = user.objects.using(alias)
    key = [None]

    def create():
        for _ in range(OPS):
            made = objects.create(name=peers.ROW[0], email=peers.ROW[1])
            key[0] = objects.get(pk=made.pk).pk

    def read():
        for _ in range(OPS):
            objects.get(pk=key[0])

    out = peers.per_op(create), peers.per_op(read)
    with conn.cursor() as c:
        c.execute(f"DROP TABLE IF EXISTS {DJ_TABLE}")
    return out


def compare(db, op, mine, against):
    express.compare(db, op, mine, against, cls="ZantoriaExpressSync")


def main():
    url = bs.service_url("postgres")
    with tempfile.TemporaryDirectory() as tmp:
        configure_django(os.path.join(tmp, "django.db"), bs.without_tls(url) if url else None)
        create, read = express.express_side("sqlite://" + os.path.join(tmp, "ours.db"), "ZantoriaExpressSync")
        dc, dr = django_peer("lite")
        compare("SQLite", "create", create, {"Django 3.2 create + get": (dc, 3, "rate")})
        compare("SQLite", "read", read, {"Django 3.2 get": (dr, 3, "rate")})
    if not url:
        print("QUORVEL_TEST_POSTGRES_URL is not set: PostgreSQL rows left out", file=sys.stderr)
        return 0
    plain = bs.without_tls(url)
    express.drop_pg_table(plain)
    create, read = express.express_side(plain, "ZantoriaExpressSync")
    express.drop_pg_table(plain)
    pc, pr = peers.psycopg_peer(url)
    dc, dr = django_peer("default")
    compare("PostgreSQL", "create", create,
            {"psycopg 3 prepared INSERT + lastval + SELECT": (pc, 1.3, "time"), "Django 3.2 create + get": (dc, 3, "rate")})
    compare("PostgreSQL", "read", read,
            {"psycopg 3 prepared SELECT by id": (pr, 1.3, "time"), "Django 3.2 get": (dr, 3, "rate")})
    return 0


if __name__ == "__main__":
    sys.exit(main())
