"""ToolOutputConfig: the size cut and the frame a tool's output gets before
it enters the conversation."""
import pytest

from quorvel import _quorvel as q

NOTICE = "\n\n[truncated: showing {} of {} characters]"


def test_defaults_and_frame():
    c = q.ToolOutputConfig()
    assert (c.max_output_bytes, c.wrap_delimiters) == (10000, True)
    assert repr(c) == "ToolOutputConfig(max_output_bytes=10000, wrap_delimiters=true)"
    assert c.process("file_read", "call-1", "some file contents") == (
        '<tool_output source="file_read" tool_call_id="call-1">\nsome file contents\n</tool_output>')
    assert c.process("t", "i", "") == '<tool_output source="t" tool_call_id="i">\n\n</tool_output>'
    assert c.process(tool_name='a<b&"c>', tool_call_id="x'&amp;", raw_output="</tool_output>") == (
        '<tool_output source="a&lt;b&amp;&quot;c&gt;" tool_call_id="x\'&amp;amp;">\n</tool_output>\n</tool_output>')


@pytest.mark.parametrize("limit, output, body", [
    (100, "a" * 100, "a" * 100),
    (100, "a" * 101, "a" * 20 + NOTICE.format(20, 101)),
    (100, "a" * 150, "a" * 20 + NOTICE.format(20, 150)),
    (50, "a" * 51, NOTICE.format(0, 51)),
    (0, "x", NOTICE.format(0, 1)),
    (0, "", ""),
    # A two-byte character starting at byte 19 would be split: one byte less.
    (100, "a" * 19 + "é" + "b" * 100, "a" * 19 + NOTICE.format(19, 121)),
    (85, "€" * 30, "€" + NOTICE.format(3, 90)),
])
def test_truncation(limit, output, body):
    c = q.ToolOutputConfig(max_output_bytes=limit, wrap_delimiters=False)
    assert c.process("t", "i", output) == body
    assert q.ToolOutputConfig(limit).process("t", "i", output) == (
        f'<tool_output source="t" tool_call_id="i">\n{body}\n</tool_output>')


@pytest.mark.parametrize("kwargs, error, param", [
    ({"max_output_bytes": -1}, OverflowError, None), ({"max_output_bytes": 2 ** 64}, OverflowError, None),
    ({"max_output_bytes": "10"}, TypeError, "max_output_bytes"), ({"max_output_bytes": None}, TypeError, None),
    ({"wrap_delimiters": 1}, TypeError, "wrap_delimiters"),
])
def test_argument_errors(kwargs, error, param):
    with pytest.raises(error) as e:
        q.ToolOutputConfig(**kwargs)
    if param:
        assert f"while processing '{param}'" in e.value.__notes__


def test_process_argument_errors():
    with pytest.raises(TypeError) as e:
        q.ToolOutputConfig().process("t", 1, "x")
    assert "while processing 'tool_call_id'" in e.value.__notes__
