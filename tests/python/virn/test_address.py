"""VirnAddress: parsing with the shape check first, the derived addresses,
and comparison by value without a hash."""
import pytest

from quorvel import _quorvel as q

parse = q.VirnAddress.parse


def addr_or_none(a):
    return None if a is None else str(a)


def test_parse_normalises_and_reads_back():
    a = parse("d01-r1")
    assert repr(a) == "VirnAddress('D1-R1')" and str(a) == "D1-R1"
    b = parse("D1-R1-T1-R1")
    assert b.depth() == 4 and str(b) == "D1-R1-T1-R1"
    assert parse(s="R1").depth() == 1
    assert str(parse("D1-R1-R2")) == "D1-R1-R2"
    assert str(parse("D4294967295-R1")) == "D4294967295-R1"
    hundred = "-".join(["R1"] * 100)
    assert parse(hundred).depth() == 100


@pytest.mark.parametrize(
    "text, message",
    [
        ("", "address: D/T/R address must not be empty"),
        ("D1 R1", "address: D/T/R address contains characters outside the grammar allowlist [A-Za-z0-9_:./-]"),
        ("+D1-R1", "address: D/T/R address contains characters outside the grammar allowlist [A-Za-z0-9_:./-]"),
        ("R" * 1025, "address: input exceeds 1024-char limit (len=1025)"),
        ("D0-R1", "invalid sequence number '0': must be >= 1"),
        ("D4294967296-R1", "invalid sequence number '4294967296': must be >= 1"),
        ("DX-R1", "invalid sequence number 'X': must be >= 1"),
        ("X1-R1", "unrecognized node type character: 'X'"),
        ("D-R1", "segment must be a type character (D/T/R) followed by a positive integer, got: 'D'"),
        ("D1--R1", "segment must be a type character (D/T/R) followed by a positive integer, got: ''"),
        ("D1-R1-", "segment must be a type character (D/T/R) followed by a positive integer, got: ''"),
        ("D1", "Department (D) segment must be immediately followed by a Role (R) segment"),
        ("D1-T1-R1", "Department (D) segment must be immediately followed by a Role (R) segment"),
        ("T1", "Team (T) segment must be immediately followed by a Role (R) segment"),
        ("-".join(["R1"] * 101), "invalid segment format: address has 101 segments, maximum is 100"),
        # The count is checked before any piece is read.
        ("X-" * 100 + "X", "invalid segment format: address has 101 segments, maximum is 100"),
    ],
)
def test_parse_refusals(text, message):
    with pytest.raises(ValueError) as e:
        parse(text)
    assert str(e.value) == message


def test_parse_argument_errors():
    with pytest.raises(TypeError) as e:
        parse(1)
    assert e.value.__notes__ == ["while processing 's'"]
    with pytest.raises(TypeError):
        q.VirnAddress()  # no constructor
    assert q.VirnAddress.parse.__text_signature__ == "(s)"
    assert q.VirnAddress.lca.__text_signature__ == "(a, b)"
    assert q.VirnAddress.is_prefix_of.__text_signature__ == "($self, other)"


@pytest.mark.parametrize(
    "text, parent, ancestors, team, department, unit",
    [
        ("D1-R1-R2", "D1-R1", ["D1-R1"], None, "D1-R1", "D1-R1"),
        ("D1-R1-T1-R1", None, ["D1-R1"], "D1-R1-T1-R1", "D1-R1", "D1-R1-T1-R1"),
        ("D1-R1-T1-R1-R5", "D1-R1-T1-R1", ["D1-R1", "D1-R1-T1-R1"], "D1-R1-T1-R1", "D1-R1", "D1-R1-T1-R1"),
        ("D1-R1", None, [], None, "D1-R1", "D1-R1"),
        ("R1", None, [], None, None, None),
        ("R1-R2", "R1", ["R1"], None, None, None),
        ("D1-R1-D2-R1-R3", "D1-R1-D2-R1", ["D1-R1", "D1-R1-D2-R1"], None, "D1-R1-D2-R1", "D1-R1-D2-R1"),
    ],
)
def test_derived_addresses(text, parent, ancestors, team, department, unit):
    a = parse(text)
    assert addr_or_none(a.parent()) == parent
    assert [str(x) for x in a.ancestors()] == ancestors
    assert all(type(x) is q.VirnAddress for x in a.ancestors())
    assert addr_or_none(a.team_segment()) == team
    assert addr_or_none(a.department_segment()) == department
    assert addr_or_none(a.containment_unit()) == unit


@pytest.mark.parametrize(
    "a, b, lca",
    [
        ("D1-R1-T1-R1", "D1-R1-T2-R1", "D1-R1"),
        ("D1-R1", "D2-R1", None),
        ("D1-R1", "D1-R2", None),  # the only common prefix, D1, is no address
        ("D1-R1-R2", "D1-R1-R2", "D1-R1-R2"),
        ("D1-R1-T1-R1-R2", "D1-R1-T1-R1-R3", "D1-R1-T1-R1"),
    ],
)
def test_lca(a, b, lca):
    assert addr_or_none(q.VirnAddress.lca(parse(a), parse(b))) == lca
    assert addr_or_none(q.VirnAddress.lca(b=parse(b), a=parse(a))) == lca


def test_lca_and_prefix_take_only_addresses():
    a = parse("D1-R1")
    for call, name in [(lambda: q.VirnAddress.lca("D1-R1", a), "a"), (lambda: q.VirnAddress.lca(a, None), "b"),
                       (lambda: a.is_prefix_of("D1-R1-R2"), "other")]:
        with pytest.raises(TypeError) as e:
            call()
        assert e.value.__notes__ == [f"while processing '{name}'"]


def test_is_prefix_of():
    short, long = parse("D1-R1"), parse("D1-R1-T1-R1")
    assert short.is_prefix_of(long)
    assert not long.is_prefix_of(short)
    assert not short.is_prefix_of(parse("D1-R1"))  # not of itself
    assert not short.is_prefix_of(short)
    assert not parse("D1-R2").is_prefix_of(long)


def test_comparison_by_value_without_hash():
    a, b = parse("D1-R1"), parse("d1-r1")
    assert a == b and not (a != b)
    assert a != parse("D1-R2") and not (a == parse("D1-R2"))
    assert a != "D1-R1" and not (a == "D1-R1")
    for order in (lambda: a < b, lambda: a <= b, lambda: a > b, lambda: a >= b):
        with pytest.raises(TypeError):
            order()
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        {a}
