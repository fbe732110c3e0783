"""The Redis and Kafka nodes as one-node workflows: one store per registry,
shared by every node that registry makes."""
import pytest

from quorvel import _quorvel as q

from node_support import build


class Nodes:
    """Runs one-node workflows against one registry (so one store)."""

    def __init__(self):
        self.registry = q.NodeRegistry()
        self.runtime = q.Runtime(self.registry)

    def run(self, type_name, config=None, inputs=None):
        _, workflow = build(type_name, config, self.registry)
        return self.runtime.execute(workflow, inputs or {})["results"]["n"]

    def fails(self, type_name, config=None, inputs=None):
        with pytest.raises(RuntimeError) as info:
            self.run(type_name, config, inputs)
        return str(info.value)

    def command(self, command, *args):
        return self.run("RedisCommandNode", {"command": command, "args": list(args)})["result"]


def test_a_value_set_in_one_registry_is_read_there_only():
    one, other = Nodes(), Nodes()
    assert one.run("RedisCommandNode", {"command": "SET", "args": ["k", "v"]}) == {"result": "OK"}
    assert one.run("RedisCommandNode", {"command": "GET", "args": ["k"]}) == {"result": "v"}
    assert other.run("RedisCommandNode", {"command": "GET", "args": ["k"]}) == {"result": None}
    # Inputs override the configuration; a non-Array args input is ignored.
    assert one.run("RedisCommandNode", {"command": "GET", "args": ["k"]},
                   {"command": "KEYS", "args": ["*"]}) == {"result": ["k"]}
    assert one.run("RedisCommandNode", {"command": "get", "args": ["k"]}, {"args": "zz"}) == {"result": "v"}
    assert "missing required input: command" in one.fails("RedisCommandNode", {"args": ["k"]}, {"command": 3})


def test_commands_through_the_node():
    n = Nodes()
    assert n.command("SET", "k", "v", "EX", 10) == "OK"
    assert n.command("TTL", "k") == -1
    assert n.command("EXISTS", "a", "a") == 0
    n.command("SET", "a", [1, {"x": 2}])
    assert n.command("EXISTS", "a", "a") == 2
    assert n.command("GET", "a") == [1, {"x": 2}]
    n.command("SET", "", "empty")
    assert n.command("MGET", 5, "k") == ["empty", "v"]
    n.command("SET", "user", 1)
    assert n.command("KEYS", "u*r") == []
    n.command("SET", "u*r", 1)
    assert n.command("KEYS", "u*r") == ["u*r"]
    assert n.command("XADD", "s", "*", "f", 1) == "1-0"
    assert n.command("XADD", "t", "*", "f", 2) == "2-0"
    assert "XADD only supports auto-generated IDs ('*'), got '5-0'" in n.fails(
        "RedisCommandNode", {"command": "XADD", "args": ["s", "5-0", "f", "v"]})
    assert n.command("XADD", "s", "*", "g", 3.0) == "3-0"
    assert "XREAD COUNT must be an integer" in n.fails(
        "RedisCommandNode", {"command": "XREAD", "args": ["COUNT", "2", "STREAMS", "s", "0"]})
    assert "NOGROUP No such consumer group 'g' for stream 's'" in n.fails(
        "RedisCommandNode", {"command": "XREADGROUP", "args": ["GROUP", "g", "c", "COUNT", 1, "STREAMS", "s", ">"]})
    assert n.command("XGROUP", "CREATE", "s", "g", "0") == "OK"
    read = ["GROUP", "g", "c", "COUNT", 1, "STREAMS", "s", ">"]
    assert n.command("XREADGROUP", *read) == [{"fields": {"f": 1}, "id": "1-0"}]
    assert n.command("XREADGROUP", *read) == [{"fields": {"g": 3.0}, "id": "3-0"}]
    assert "unsupported Redis command: FLUSHALL" in n.fails("RedisCommandNode", {"command": "flushall"})


@pytest.mark.parametrize("mode,subscribe", [
    ("Subscribe", True), ("SUB", True), ("pub", False), ("PUBLISH", False), ("listen", False), (3, False),
    (None, False), (" sub", False),
])
def test_pubsub_modes(mode, subscribe):
    n = Nodes()
    config = {"channel": "ch"}
    if mode is not None:
        config["mode"] = mode
    n.command("PUBLISH", "ch", 1)
    out = n.run("RedisPubSubNode", config, {"message": 2})
    assert out == {"result": [1] if subscribe else 1}


def test_pubsub_drains_the_mailbox():
    n = Nodes()
    assert "missing required input: message" in n.fails("RedisPubSubNode", {"channel": "ch"})
    assert "missing required input: channel" in n.fails("RedisPubSubNode", {}, {"message": 1})
    assert n.run("RedisPubSubNode", {"channel": "ch"}, {"message": {"a": 1}}) == {"result": 1}
    assert n.run("RedisPubSubNode", {}, {"channel": "ch", "message": None}) == {"result": 1}
    assert n.run("RedisPubSubNode", {"mode": "sub", "channel": "ch"}) == {"result": [{"a": 1}, None]}
    assert n.run("RedisPubSubNode", {"mode": "sub", "channel": "ch"}) == {"result": []}


def test_stream_node_operations():
    n = Nodes()
    add = {"operation": "XADD", "stream": "s"}
    assert "missing required input: stream" in n.fails("RedisStreamNode", {"operation": "add"}, {"entries": {}})
    assert "entries must contain at least one field-value pair" in n.fails("RedisStreamNode", add, {"entries": {}})
    assert "invalid input 'entries': expected Object (field-value pairs), got String(\"x\")" in n.fails(
        "RedisStreamNode", add, {"entries": "x"})
    assert "missing required input: entries" in n.fails("RedisStreamNode", add)
    for i in range(3):
        assert n.run("RedisStreamNode", add, {"entries": {"i": i, "b": "x"}}) == {"result": f"{i + 1}-0"}
    first_two = [{"fields": {"b": "x", "i": i}, "id": f"{i + 1}-0"} for i in range(2)]
    for _ in range(2):
        assert n.run("RedisStreamNode", {"stream": "s"}, {"count": 2}) == {"result": first_two}
    assert len(n.run("RedisStreamNode", {"operation": "bogus", "stream": "s"}, {"count": 2.5})["result"]) == 3
    group = {"operation": "XReadGroup", "stream": "s"}
    assert "NOGROUP No such consumer group 'g' for stream 's'" in n.fails(
        "RedisStreamNode", group, {"group": "g", "consumer": "c"})
    assert "missing required input: consumer" in n.fails("RedisStreamNode", group, {"group": "g"})
    assert n.run("RedisStreamNode", {"operation": "create_group", "stream": "s"}, {"group": "g"}) == {"result": "OK"}
    got = [n.run("RedisStreamNode", group, {"group": "g", "consumer": "c", "count": 2})["result"] for _ in range(3)]
    assert [len(r) for r in got] == [2, 1, 0]
    # A negative count sets no limit.
    n.run("RedisStreamNode", {"operation": "xgroup_create", "stream": "s"}, {"group": "g"})
    assert len(n.run("RedisStreamNode", group, {"group": "g", "consumer": "c", "count": -1})["result"]) == 3


class Kafka(Nodes):
    def produce(self, topic, value, **extra):
        return self.run("KafkaProducerNode", {}, {"topic": topic, "value": value, **extra})

    def consume(self, topic, group, **extra):
        return self.run("KafkaConsumerNode", {}, {"topic": topic, "group_id": group, **extra})


def test_kafka_produce_and_consume_per_group():
    k = Kafka()
    for i, v in enumerate("abc"):
        assert k.produce("t", v) == {"sent": True, "topic": "t", "partition": 0, "offset": i}
    first = k.consume("t", "g", max_messages=2)
    assert first["count"] == 2 and first["topic"] == "t"
    assert [m["value"] for m in first["messages"]] == ["a", "b"]
    assert first["messages"][0]["key"] is None and "headers" not in first["messages"][0]
    assert set(first["messages"][0]) == {"key", "value", "topic", "partition", "offset", "timestamp"}
    assert [m["value"] for m in k.consume("t", "g", max_messages=2)["messages"]] == ["c"]
    assert k.consume("t", "g", max_messages=2) == {"messages": [], "count": 0, "topic": "t"}
    assert [m["value"] for m in k.consume("t", "other", max_messages=2)["messages"]] == ["a", "b"]
    # Another registry has its own topics.
    assert Kafka().consume("t", "g")["count"] == 0


@pytest.mark.parametrize("max_messages,taken", [(None, 10), (2.0, 10), ("3", 10), (0, 0), (-1, 0),
                                                (-(2 ** 63), 0), (2 ** 63 - 1, 12)])
def test_kafka_max_messages(max_messages, taken):
    k = Kafka()
    for i in range(12):
        k.produce("t", str(i))
    extra = {} if max_messages is None else {"max_messages": max_messages}
    assert k.consume("t", "g", **extra)["count"] == taken
    # Nothing taken leaves the position where it was.
    assert k.consume("t", "g", max_messages=100)["count"] == 12 - taken


def test_kafka_keys_headers_and_missing_inputs():
    k = Kafka()
    assert "missing required input: value" in k.fails("KafkaProducerNode", {}, {"topic": "t", "value": 5})
    assert "missing required input: topic" in k.fails("KafkaProducerNode", {}, {"value": "x"})
    assert "missing required input: group_id" in k.fails("KafkaConsumerNode", {}, {"topic": "t"})
    assert k.consume("t", "early")["count"] == 0  # leaves no position
    k.produce("t", "x", key=5, headers={})
    k.produce("t", "y", key="k", headers={"h": 1})
    got = k.consume("t", "early")["messages"]
    assert got[0]["key"] is None and "headers" not in got[0]
    assert got[1]["key"] == "k" and got[1]["headers"] == {"h": 1}


@pytest.mark.parametrize("transform,out", [
    ("uppercase", "HELLO STRASSE"), ("lowercase", "hello straße"), ("Uppercase", "hello Straße"),
    ("reverse", "hello Straße"), (None, "hello Straße"),
])
def test_kafka_stream_transforms(transform, out):
    k = Kafka()
    k.produce("src", "hello Straße", key="k", headers={"h": "1"})
    inputs = {"source_topic": "src", "target_topic": "dst", "group_id": "g"}
    if transform is not None:
        inputs["transform_expression"] = transform
    assert k.run("KafkaStreamNode", {}, inputs) == {"processed_count": 1, "source_topic": "src",
                                                   "target_topic": "dst"}
    assert k.run("KafkaStreamNode", {}, inputs)["processed_count"] == 0
    [copied] = k.consume("dst", "g")["messages"]
    assert (copied["value"], copied["key"], copied["headers"]) == (out, "k", {"h": "1"})


def test_kafka_stream_onto_its_own_source_and_missing_inputs():
    k = Kafka()
    k.produce("t", "a")
    loop = {"source_topic": "t", "target_topic": "t", "group_id": "g"}
    assert k.run("KafkaStreamNode", {}, loop)["processed_count"] == 1
    assert k.run("KafkaStreamNode", {}, loop)["processed_count"] == 1
    assert k.consume("t", "x", max_messages=100)["count"] == 3
    assert "missing required input: target_topic" in k.fails("KafkaStreamNode", {}, {"source_topic": "t",
                                                                                      "group_id": "g"})
