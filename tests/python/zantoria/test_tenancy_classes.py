"""TenantContext and QueryInterceptor: the tenant column's check, the
accessors and reprs, and the rewrites the interceptor relays, including its
refusal of statements it cannot prove to be one statement the tenant
condition covers."""
import threading

import pytest

from quorvel import _quorvel as q

INVALID_CHARS = "SQL identifier contains invalid characters (must match [a-zA-Z_][a-zA-Z0-9_]*)"


def test_tenant_context_defaults_accessors_and_repr():
    ctx = q.TenantContext("acme-001")
    assert (ctx.tenant_id, ctx.column_name, ctx.is_bypass()) == ("acme-001", "tenant_id", False)
    assert repr(ctx) == 'TenantContext(tenant_id="acme-001", column="tenant_id", bypass=false)'
    admin = q.TenantContext(tenant_id='a"b\\c\n', column_name="org_id", bypass=True)
    assert admin.is_bypass() is True
    assert repr(admin) == 'TenantContext(tenant_id="a\\"b\\\\c\\n", column="org_id", bypass=true)'
    assert q.TenantContext("").tenant_id == ""
    assert q.TenantContext("t", "c" * 63).column_name == "c" * 63


@pytest.mark.parametrize("column, reason", [
    ("", "SQL identifier must not be empty"),
    ("a" * 64, "SQL identifier exceeds maximum length of 63 characters (got 64 characters)"),
    ("é" * 32, "SQL identifier exceeds maximum length of 63 characters (got 64 characters)"),  # bytes, not chars
    ("org-id", INVALID_CHARS),
    ("1col", INVALID_CHARS),
    ("tenant_id; DROP TABLE t", INVALID_CHARS),
])
def test_unusable_columns_are_refused_by_fingerprint(column, reason):
    for make in (lambda: q.TenantContext("acme", column_name=column),
                 lambda: q.QueryInterceptor(q.TenantContext("acme"), column)):
        with pytest.raises(ValueError) as e:
            make()
        text = str(e.value)
        assert text.startswith("invalid SQL identifier: tenant column_name (len=")
        assert text.endswith("): invalid SQL identifier: " + reason)
        if column:
            assert column not in text
    with pytest.raises(ValueError, match=r"^invalid SQL identifier: tenant column_name \(len=0\+h=23c53def\): "):
        q.TenantContext("acme", column_name="")


def test_tenant_context_argument_types():
    for args in [(None,), (1,), ("t", None), ("t", "c", 1)]:
        with pytest.raises(TypeError):
            q.TenantContext(*args)
    with pytest.raises(TypeError):
        class Sub(q.TenantContext):
            pass


def test_interceptor_copies_its_context_and_takes_the_override():
    ctx = q.TenantContext("acme-001", bypass=True)
    plain = q.QueryInterceptor(ctx)
    assert repr(plain) == 'QueryInterceptor(tenant_id="acme-001")'
    got = plain.tenant_context
    assert isinstance(got, q.TenantContext) and got is not ctx
    assert (got.tenant_id, got.column_name, got.is_bypass()) == ("acme-001", "tenant_id", True)
    over = q.QueryInterceptor(tenant_context=ctx, column_name_override="org_id")
    assert over.tenant_context.column_name == "org_id"
    assert over.intercept_query("SELECT * FROM t")["sql"] == "SELECT * FROM t WHERE org_id = ?"
    assert q.QueryInterceptor(ctx, None).tenant_context.column_name == "tenant_id"
    with pytest.raises(TypeError) as e:
        q.QueryInterceptor("acme-001")
    assert e.value.__notes__ == ["while processing 'tenant_context'"]
    with pytest.raises(TypeError) as e:
        q.QueryInterceptor(ctx, 5)
    assert e.value.__notes__ == ["while processing 'column_name_override'"]


@pytest.mark.parametrize("method, sql, rewritten", [
    ("intercept_query", "  \n select * from orders", "  \n select * from orders WHERE tenant_id = ?"),
    ("intercept_query", "SELECT * FROM t WHERE a = ? ORDER BY a LIMIT 5",
     "SELECT * FROM t WHERE (a = ?) AND tenant_id = ? ORDER BY a LIMIT 5"),
    ("intercept_query", "DELETE FROM t WHERE id = 1;", "DELETE FROM t WHERE (id = 1) AND tenant_id = ?"),
    ("intercept_query", "INSERT INTO t (a, b) VALUES (?, ?)", "INSERT INTO t (tenant_id, a, b) VALUES (?, ?, ?)"),
    ("intercept_select", "UPDATE t SET a = 1", "UPDATE t SET a = 1 WHERE tenant_id = ?"),
    ("intercept_select", "SELECT a FROM t WHERE b = 'x''y'", "SELECT a FROM t WHERE (b = 'x''y') AND tenant_id = ?"),
])
def test_rewrites(method, sql, rewritten):
    result = getattr(q.QueryInterceptor(q.TenantContext("acme-001")), method)(sql=sql)
    assert result == {"sql": rewritten, "params": ['"acme-001"']}


def test_an_insert_of_several_rows_gets_one_tenant_value_per_row():
    result = q.QueryInterceptor(q.TenantContext("t1")).intercept_query("INSERT INTO t (a) VALUES (?), (?)")
    assert result == {"sql": "INSERT INTO t (tenant_id, a) VALUES (?, ?), (?, ?)", "params": ['"t1"', '"t1"']}


@pytest.mark.parametrize("sql", ["MERGE INTO t USING s ON t.id = s.id", "WITH x AS (SELECT 1) SELECT * FROM x", "",
                                 "  sel"])
def test_unsupported_statements_end_with_the_statement_as_passed(sql):
    with pytest.raises(RuntimeError) as e:
        q.QueryInterceptor(q.TenantContext("a")).intercept_query(sql)
    assert str(e.value) == "interception failed: unsupported SQL statement: cannot determine type from: " + sql


def test_malformed_insert():
    with pytest.raises(RuntimeError, match="^interception failed: malformed INSERT statement: no VALUES keyword found$"):
        q.QueryInterceptor(q.TenantContext("a")).intercept_query("INSERT INTO t (a) SELECT a FROM s")


# What a statement would look like if it tried to escape the tenant
# condition: the interceptor must refuse each, never hand it back rewritten.
@pytest.mark.parametrize("sql", [
    "SELECT * FROM orders; DELETE FROM orders",
    "DELETE FROM orders;DELETE FROM users",
    "INSERT INTO t (a) VALUES (?); DELETE FROM t",
    "SELECT * FROM orders -- WHERE tenant_id = 'x'",
    "SELECT * FROM orders /* WHERE */ LIMIT 1",
    "SELECT * FROM orders WHERE a = 1 UNION SELECT * FROM orders",
    "SELECT * FROM orders WHERE a = 1 union all select * from orders",
    "SELECT * FROM orders WHERE a = 1 INTERSECT SELECT * FROM orders",
    "SELECT * FROM orders EXCEPT(SELECT * FROM orders)",
    "SELECT * FROM orders WHERE note = 'x WHERE'",
    "SELECT 'WHERE' FROM orders",
    "SELECT * FROM orders WHERE a = 'unterminated",
    "SELECT * FROM orders WHERE id IN (SELECT id FROM orders WHERE b = 1)",
])
def test_statements_the_condition_would_not_cover_are_refused(sql):
    icpt = q.QueryInterceptor(q.TenantContext("acme"))
    for method in (icpt.intercept_query, icpt.intercept_select):
        with pytest.raises(RuntimeError) as e:
            method(sql)
        assert str(e.value).startswith("interception failed: failed to parse SQL for tenant injection: ")


def test_sql_argument_errors_and_shared_use_across_threads():
    icpt = q.QueryInterceptor(q.TenantContext("acme"))
    for bad in (None, 5):
        with pytest.raises(TypeError) as e:
            icpt.intercept_query(bad)
        assert e.value.__notes__ == ["while processing 'sql'"]
    with pytest.raises(TypeError):
        icpt.intercept_select()
    results = []
    threads = [threading.Thread(target=lambda: results.append(icpt.intercept_query("SELECT 1 FROM t")["sql"]))
               for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == ["SELECT 1 FROM t WHERE tenant_id = ?"] * 8


def test_documentation_texts():
    assert q.TenantContext.__text_signature__ == '(tenant_id, column_name="tenant_id", bypass=False)'
    assert q.TenantContext.__doc__.startswith("Multi-tenancy context for Zantoria queries.\n\nProvides tenant "
                                              "isolation by injecting tenant ID conditions into SQL queries.")
    assert "Raises:" in q.TenantContext.__doc__
    assert q.TenantContext.tenant_id.__doc__ == "The tenant identifier."
    assert q.TenantContext.column_name.__doc__ == "The column name used for tenant filtering."
    assert q.TenantContext.is_bypass.__doc__ == "Whether tenant filtering is bypassed (admin mode)."
    doc = q.QueryInterceptor.__doc__
    assert doc.startswith("SQL query interceptor for multi-tenancy.\n\nAutomatically injects tenant conditions into "
                          "SQL queries")
    assert "Args:\n    tenant_context: The tenant context to use for interception.\n" in doc
    assert "Example:" in doc and "Raises:" in doc
    assert q.QueryInterceptor.intercept_query.__doc__ == (
        "Intercept a SQL query, auto-detecting the statement type.\n\nReturns a dict with ``sql`` (modified query) "
        "and ``params`` (additional bind values).")
    assert q.QueryInterceptor.intercept_select.__doc__ == "Intercept a SELECT query."
    assert q.current_caller_clearance.__doc__.startswith("Returns the caller clearance currently in force on this "
                                                         "thread.")
    assert q.reset_caller_clearance.__doc__.startswith("Restore this thread's caller clearance to the fail-closed "
                                                       "floor")
