"""PlanNodeOutput: a reference to one output of a plan node."""
import pytest

from quorvel import _quorvel as q

O = q.PlanNodeOutput


def test_fields_repr_and_free_text():
    o = O("fetch", "summary")
    assert (o.source_node, o.output_key, repr(o)) == ("fetch", "summary", "PlanNodeOutput(fetch.summary)")
    o = O(source_node="", output_key="é\n")
    assert (o.source_node, o.output_key) == ("", "é\n")
    # the full stop is not escaped: two different references print alike
    a, b = O("a.b", "c"), O("a", "b.c")
    assert repr(a) == repr(b) == "PlanNodeOutput(a.b.c)"
    assert (a == b, a != b) == (False, True)


def test_equality():
    assert (O("n", "k") == O("n", "k"), O("n", "k") != O("n", "k")) == (True, False)
    assert (O("n", "k") == O("n", "K"), O("n", "k") != O("n", "K")) == (False, True)
    assert (O("n", "k") == O("m", "k")) is False
    o = O("n", "k")
    assert (o == ("n", "k"), o != ("n", "k")) == (False, True)
    assert (o == "n.k", o == None) == (False, False)  # noqa: E711
    for order in (lambda: o < O("n", "k"), lambda: o <= o, lambda: o > o, lambda: o >= O("a", "b")):
        with pytest.raises(TypeError):
            order()
    with pytest.raises(TypeError):
        hash(o)
    with pytest.raises(TypeError):
        {o}


@pytest.mark.parametrize("args, name", [((1, "k"), "source_node"), (("n", None), "output_key"),
                                        ((b"n", 2), "source_node")])
def test_arguments_must_be_strings(args, name):
    with pytest.raises(TypeError) as info:
        O(*args)
    assert f"while processing '{name}'" in info.value.__notes__


def test_call_shape():
    with pytest.raises(TypeError):
        O("n")
    with pytest.raises(TypeError):
        O("n", "k", "x")
    assert O(output_key="k", source_node="n") == O("n", "k")
