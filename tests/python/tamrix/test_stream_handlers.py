"""StreamEvent, StreamHandler, TokenCollector and ChannelStreamHandler: the
static constructors and reprs, the handlers' callbacks and their argument
checks, subclassing rules and the area's registration order."""
import inspect

import pytest

from quorvel import _quorvel as q

STREAMING = ["StreamHandler", "TokenCollector", "StreamEvent", "ChannelStreamHandler", "StreamingAgent",
             "TaodResultWire", "CallerEventWire", "TaodConfig", "TaodRunner", "CallerEventStream", "DelegateEngine"]


def test_streaming_classes_registered_in_order():
    names = list(q.__all__)
    at = [names.index(n) for n in STREAMING]
    assert at == sorted(at) and at[-1] - at[0] == len(STREAMING) - 1


@pytest.mark.parametrize("make, kind, text, shown", [
    (lambda: q.StreamEvent.start(), "start", "", "StreamEvent.Start"),
    (lambda: q.StreamEvent.token("hello"), "token", "hello", 'StreamEvent.Token("hello")'),
    (lambda: q.StreamEvent.end(full_text="all of it"), "end", "all of it", 'StreamEvent.End("all of it")'),
    (lambda: q.StreamEvent.error('a"b'), "error", 'a"b', 'StreamEvent.Error("a\\"b")'),
    (lambda: q.StreamEvent.token("tab\there\n\\"), "token", "tab\there\n\\", 'StreamEvent.Token("tab\\there\\n\\\\")'),
    (lambda: q.StreamEvent.token(""), "token", "", 'StreamEvent.Token("")'),
])
def test_events(make, kind, text, shown):
    e = make()
    flags = {k: getattr(e, "is_" + k) for k in ("token", "start", "end", "error")}
    assert flags == {k: k == kind for k in flags}
    assert e.text == text
    assert repr(e) == shown
    # Identity only: two equal events are two objects that compare unequal.
    assert make() != e


@pytest.mark.parametrize("call, param", [
    (lambda: q.StreamEvent.token(5), "text"),
    (lambda: q.StreamEvent.end(None), "full_text"),
    (lambda: q.StreamEvent.error(b"x"), "message"),
    (lambda: q.TokenCollector().on_token(5), "token"),
    (lambda: q.TokenCollector().on_end(5), "full_text"),
    (lambda: q.TokenCollector().on_error(5), "_error"),
    (lambda: q.ChannelStreamHandler().on_token(5), "token"),
    (lambda: q.ChannelStreamHandler().on_error(5), "error"),
    (lambda: q.StreamHandler().on_token(5), "_token"),
    (lambda: q.StreamHandler().on_end(5), "_full_text"),
    (lambda: q.StreamHandler().on_error(5), "_error"),
])
def test_text_arguments_must_be_str(call, param):
    with pytest.raises(TypeError) as e:
        call()
    assert f"while processing '{param}'" in "".join(getattr(e.value, "__notes__", []))


@pytest.mark.parametrize("call", [
    lambda: q.StreamEvent(),
    lambda: q.StreamEvent.start("x"),
    lambda: q.StreamHandler(1),
    lambda: q.TokenCollector(x=1),
    lambda: q.ChannelStreamHandler(None),
])
def test_constructors_take_no_arguments(call):
    with pytest.raises(TypeError):
        call()


def test_base_handler_callbacks_do_nothing():
    h = q.StreamHandler()
    assert [h.on_start(), h.on_token("t"), h.on_end(_full_text="t"), h.on_error("e")] == [None] * 4


def test_channel_handler_keeps_events_in_order():
    h = q.ChannelStreamHandler()
    assert (h.event_count, h.events, repr(h)) == (0, [], "ChannelStreamHandler(event_count=0)")
    h.on_start()
    h.on_token("x")
    h.on_end("x")
    h.on_error("boom")
    events = h.events
    assert [(e.is_start, e.is_token, e.is_end, e.is_error, e.text) for e in events] == [
        (True, False, False, False, ""), (False, True, False, False, "x"), (False, False, True, False, "x"),
        (False, False, False, True, "boom")]
    assert repr(h) == "ChannelStreamHandler(event_count=4)"
    # Each read is a fresh copy: new objects, unchanged by later events.
    again = h.events
    assert all(a is not b for a, b in zip(events, again))
    h.on_token("y")
    assert len(events) == 4 and h.event_count == 5


def test_token_collector_counts_bytes_and_resets():
    c = q.TokenCollector()
    assert (c.full_text, c.token_count, repr(c)) == ("", 0, "TokenCollector(token_count=0, text_len=0)")
    c.on_start()
    c.on_token("ab")
    c.on_token(token="é")
    c.on_end("ignored")
    c.on_error("ignored")
    assert (c.full_text, c.token_count) == ("abé", 2)
    assert repr(c) == "TokenCollector(token_count=2, text_len=4)"
    c.on_token("")
    assert (c.full_text, c.token_count) == ("abé", 3)
    c.reset()
    assert (c.full_text, c.token_count) == ("", 0)


def test_only_the_base_handler_is_subclassable():
    class Sub(q.StreamHandler):
        def __init__(self):
            self.tokens = []

        def on_token(self, token):
            self.tokens.append(token)

    s = Sub()
    s.on_token("a")
    s.extra = 1  # instances of a Python subclass have their own attributes
    assert s.tokens == ["a"] and s.on_end("x") is None and isinstance(s, q.StreamHandler)
    for base in (q.TokenCollector, q.ChannelStreamHandler, q.StreamEvent, q.StreamingAgent, q.DelegateEngine):
        with pytest.raises(TypeError):
            type("Sub", (base,), {})
    assert issubclass(q.TokenCollector, q.StreamHandler) and issubclass(q.ChannelStreamHandler, q.StreamHandler)
    assert isinstance(q.TokenCollector(), q.StreamHandler) and isinstance(q.ChannelStreamHandler(), q.StreamHandler)

    class Plain(q.StreamHandler):
        pass

    with pytest.raises(TypeError):
        Plain("arg")


@pytest.mark.parametrize("cls, sig", [
    (q.StreamHandler, "()"), (q.TokenCollector, "()"), (q.ChannelStreamHandler, "()"),
    (q.StreamingAgent, "(agent, handler=None)"),
    (q.DelegateEngine, "(agent, llm_client, governed=False, ungoverned=None)"),
])
def test_signatures(cls, sig):
    assert str(inspect.signature(cls)) == sig
    assert cls.__module__ == "builtins"
