"""PostgreSQL for the SQL lock tests.

`pg` is a schema of its own on the test server (its own lock table and fence
sequence), reachable through `pg.url` by the lock and through `pg.execute`
directly. Without QUORVEL_TEST_POSTGRES_URL the PostgreSQL tests fail when
CI=true and are skipped elsewhere.
"""
import os
import uuid

import pytest


def postgres_base_url():
    url = os.environ.get("QUORVEL_TEST_POSTGRES_URL", "")
    if not url:
        if os.environ.get("CI") == "true":
            pytest.fail("QUORVEL_TEST_POSTGRES_URL is not set in CI")
        pytest.skip("QUORVEL_TEST_POSTGRES_URL is not set; source scripts/services.sh and call services_start_postgres")
    return url


class PostgresSchema:
    def __init__(self, base_url):
        import psycopg

        self.schema = "qv_lock_" + uuid.uuid4().hex[:16]
        self.base_url = base_url
        self.conn = psycopg.connect(base_url, autocommit=True)
        self.conn.execute(f"CREATE SCHEMA {self.schema}")
        self.conn.execute(f"SET search_path TO {self.schema}")
        sep = "&" if "?" in base_url else "?"
        self.url = f"{base_url}{sep}options=-csearch_path%3D{self.schema}"

    def execute(self, sql, params=()):
        cur = self.conn.execute(sql, params)
        return cur.fetchall() if cur.description else []

    def close(self):
        self.conn.execute(f"DROP SCHEMA {self.schema} CASCADE")
        self.conn.close()


@pytest.fixture
def pg():
    db = PostgresSchema(postgres_base_url())
    yield db
    db.close()
