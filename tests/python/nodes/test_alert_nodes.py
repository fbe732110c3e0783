"""The HTTP alert nodes (AlertNode and the Slack, Teams, Discord and
PagerDuty types) posting to a loopback capture server that records headers,
body bytes and arrival times and answers with scripted statuses. The exact
back-off gaps are checked on an injected clock in the C++ tests; here the
waits are real and only checked from below."""
import json
import re
import socket

import pytest
from quorvel import _quorvel as q

from net_kit import FakeHttpServer, Reply
from node_support import build, run

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
CHAT = ["SlackAlertNode", "TeamsAlertNode", "DiscordAlertNode"]


@pytest.fixture
def hook():
    with FakeHttpServer() as server:
        yield server


def failure(type_name, inputs, config=None):
    with pytest.raises(RuntimeError) as e:
        run(type_name, config or {}, inputs)
    return str(e.value)


def sent_bodies(server):
    return [r.body for r in server.requests]


def assert_canonical(body):
    """No whitespace between tokens and keys sorted at every depth."""
    doc = json.loads(body)
    assert body == json.dumps(doc, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()
    return doc


def chat_inputs(type_name, url, **more):
    return {"webhook_url": url, "message": "disk full", **more}


# --- delivery -----------------------------------------------------------------

def test_slack_retries_503_with_growing_waits_and_no_warning(hook, capfd):
    hook.script([Reply(503)])
    out = run("SlackAlertNode", {}, chat_inputs("SlackAlertNode", hook.url("/services/x")))
    assert (out["sent"], out["response_status"]) == (False, 503)
    times = [r.time for r in hook.requests]
    assert len(times) == 4
    gaps = [b - a for a, b in zip(times, times[1:])]
    for gap, least in zip(gaps, [0.1, 0.2, 0.4]):
        assert gap >= least - 0.01, gaps
    assert "delivery failed" not in capfd.readouterr().err
    # Every attempt sends the same bytes, JSON without whitespace, sorted.
    bodies = sent_bodies(hook)
    assert len(set(bodies)) == 1
    assert_canonical(bodies[0])
    request = hook.requests[0]
    assert request.method == "POST" and request.path == "/services/x"
    assert request.header("content-type") == "application/json"


@pytest.mark.parametrize("type_name, replies, config, posts, sent, status", [
    ("SlackAlertNode", [Reply(429), Reply(200)], {}, 2, True, 200),
    ("SlackAlertNode", [Reply(404)], {}, 1, False, 404),
    ("SlackAlertNode", [Reply(503)], {"max_retries": 4294967296}, 1, False, 503),
    ("SlackAlertNode", [Reply(503)], {"max_retries": "3"}, 4, False, 503),
    ("SlackAlertNode", [Reply(500), Reply(200)], {}, 2, True, 200),
    ("TeamsAlertNode", [Reply(400)], {}, 1, False, 400),
    ("DiscordAlertNode", [Reply(204)], {}, 1, True, 204),
    ("DiscordAlertNode", [Reply(429)], {"max_retries": 2}, 3, False, 429),
    ("DiscordAlertNode", [Reply(301, location="/elsewhere")], {}, 1, False, 301),
    ("AlertNode", [Reply(429), Reply(200)], {}, 1, False, 429),
    ("AlertNode", [Reply(500), Reply(200)], {}, 2, True, 200),
])
def test_outcome_per_status(hook, type_name, replies, config, posts, sent, status):
    hook.script(replies)
    inputs = {"webhook_url": hook.url("/h"), "message": "m"}
    out = run(type_name, config, inputs)
    assert (out["sent"], out["response_status"], len(hook.requests)) == (sent, status, posts)
    assert [r.path for r in hook.requests] == ["/h"] * posts  # a redirect is never followed


def test_attempts_without_response_log_a_warning_each(capfd):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    out = run("TeamsAlertNode", {"max_retries": 2}, {"webhook_url": "http://127.0.0.1:%d/t" % port, "message": "m"})
    assert (out["sent"], out["response_status"]) == (False, 0)
    err = capfd.readouterr().err
    lines = [line for line in err.splitlines() if "teams alert webhook delivery failed" in line]
    assert len(lines) == 3
    for n, line in enumerate(lines):
        assert "quorvel_nodes::alerts::teams" in line
        assert "attempt=%d" % n in line and "error=" in line


@pytest.mark.parametrize("type_name", ["AlertNode", "SlackAlertNode", "TeamsAlertNode", "DiscordAlertNode",
                                       "PagerDutyAlertNode"])
def test_max_retries_limits(type_name):
    for value, error in [(-1, "expected non-negative integer, got -1"), (1001, "expected at most 1000, got 1001"),
                         (4294968297, "expected at most 1000, got 4294968297")]:
        with pytest.raises(RuntimeError) as info:
            build(type_name, {"max_retries": value})
        assert str(info.value.__cause__) == "invalid input 'max_retries': " + error
    build(type_name, {"max_retries": 1000})


def test_identity_differs_per_execution_and_is_a_v4_uuid(hook):
    hook.script([Reply(200)])
    a = run("SlackAlertNode", {}, chat_inputs("SlackAlertNode", hook.url()))
    b = run("SlackAlertNode", {}, chat_inputs("SlackAlertNode", hook.url()))
    assert sorted(a) == ["alert_id", "response_status", "sent", "timestamp"]
    assert UUID.match(a["alert_id"]) and UUID.match(b["alert_id"]) and a["alert_id"] != b["alert_id"]
    assert abs(a["timestamp"] - b["timestamp"]) <= 1


@pytest.mark.parametrize("type_name", CHAT)
@pytest.mark.parametrize("inputs, missing", [
    ({"message": "m"}, "webhook_url"),
    ({"webhook_url": 3, "message": "m"}, "webhook_url"),
    ({}, "webhook_url"),
    ({"webhook_url": "http://127.0.0.1:9/"}, "message"),
])
def test_chat_required_inputs(type_name, inputs, missing):
    assert "missing required input: " + missing in failure(type_name, inputs)


# --- Slack --------------------------------------------------------------------

def slack_body(hook, **inputs):
    hook.script([Reply(200)])
    out = run("SlackAlertNode", {}, {"webhook_url": hook.url(), "message": "disk *full*", **inputs})
    assert out["sent"] is True
    return assert_canonical(hook.requests[-1].body)


def test_slack_payload(hook):
    body = slack_body(hook, severity="Critical", channel="",
                      metadata={"b": True, "a": 1.0, "c": None, "d": [1]})
    assert body["channel"] == ""
    attachment, = body["attachments"]
    assert attachment["color"] == "#2ECC71"
    header, message, fields = attachment["blocks"]
    assert header == {"type": "header", "text": {"type": "plain_text", "text": ":information_source: Alert: CRITICAL"}}
    assert message == {"type": "section", "text": {"type": "mrkdwn", "text": "disk *full*"}}
    assert fields == {"type": "section", "fields": [{"type": "mrkdwn", "text": "*a:* 1"},
                                                    {"type": "mrkdwn", "text": "*b:* true"}]}


@pytest.mark.parametrize("severity, colour, header", [
    (None, "#2ECC71", ":information_source: Alert: INFO"),
    ("critical", "#FF0000", ":rotating_light: Alert: CRITICAL"),
    ("error", "#E74C3C", ":x: Alert: ERROR"),
    ("warning", "#F39C12", ":warning: Alert: WARNING"),
    ("", "#2ECC71", ":information_source: Alert: "),
    ("straße", "#2ECC71", ":information_source: Alert: STRASSE"),
])
def test_slack_severity_styles(hook, severity, colour, header):
    inputs = {} if severity is None else {"severity": severity}
    body = slack_body(hook, channel=7, metadata=["x"], **inputs)
    assert "channel" not in body
    attachment, = body["attachments"]
    assert attachment["color"] == colour
    assert len(attachment["blocks"]) == 2
    assert attachment["blocks"][0]["text"]["text"] == header


# --- Teams --------------------------------------------------------------------

def teams_body(hook, **inputs):
    hook.script([Reply(200)])
    run("TeamsAlertNode", {}, {"webhook_url": hook.url(), "message": 'line one\nsaid "two"', **inputs})
    return assert_canonical(hook.requests[-1].body)


def test_teams_card(hook):
    body = teams_body(hook, severity="error", metadata={"n": 3, "f": 2.5, "b": False, "x": None})
    assert body["type"] == "message"
    attachment, = body["attachments"]
    assert attachment["contentType"] == "application/vnd.microsoft.card.adaptive"
    card = attachment["content"]
    assert len(card["$schema"]) == 50 and card["$schema"].endswith("/schemas/adaptive-card.json")
    assert (card["type"], card["version"]) == ("AdaptiveCard", "1.4")
    title, message, facts = card["body"]
    assert title == {"type": "TextBlock", "size": "Large", "weight": "Bolder", "color": "attention",
                     "text": "\u274c Alert: ERROR"}
    assert message == {"type": "TextBlock", "text": 'line one\nsaid "two"', "wrap": True}
    assert facts == {"type": "FactSet", "facts": [{"title": "b", "value": "false"}, {"title": "f", "value": "2.5"},
                                                  {"title": "n", "value": "3"}]}


def test_teams_channel_changes_nothing_and_no_metadata_gives_two_elements(hook):
    plain = teams_body(hook, severity="warning")
    with_channel = teams_body(hook, severity="warning", channel="#ops", metadata={})
    assert plain == with_channel
    card = plain["attachments"][0]["content"]
    assert len(card["body"]) == 2
    assert card["body"][0]["color"] == "warning"
    assert card["body"][0]["text"] == "\u26a0\ufe0f Alert: WARNING"
    assert teams_body(hook)["attachments"][0]["content"]["body"][0]["text"] == "\u2139\ufe0f Alert: INFO"


# --- Discord ------------------------------------------------------------------

TIME_TEXT = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00$")


def discord_body(hook, **inputs):
    hook.script([Reply(204)])
    run("DiscordAlertNode", {}, {"webhook_url": hook.url(), "message": "m", **inputs})
    return assert_canonical(hook.requests[-1].body)


def test_discord_embed(hook):
    embed, = discord_body(hook, severity="warning")["embeds"]
    assert (embed["title"], embed["color"], embed["fields"], embed["description"]) == \
        ("Alert: WARNING", 15965202, [], "m")
    assert TIME_TEXT.match(embed["timestamp"]), embed["timestamp"]
    fraction = re.search(r"\.(\d+)\+", embed["timestamp"])
    assert fraction is None or not fraction.group(1).endswith("000")


def test_discord_title_and_fields(hook):
    embed, = discord_body(hook, severity="critical", title="Disk",
                          metadata={"zone": "eu", "cpu": 0.75, "tags": ["a"]})["embeds"]
    assert (embed["title"], embed["color"]) == ("Disk", 16711680)
    assert embed["fields"] == [{"inline": True, "name": "cpu", "value": "0.75"},
                               {"inline": True, "name": "zone", "value": "eu"}]
    embed, = discord_body(hook, severity="error", title=5)["embeds"]
    assert (embed["title"], embed["color"]) == ("Alert: ERROR", 15158332)


# --- PagerDuty ----------------------------------------------------------------

@pytest.fixture
def pagerduty(routed_https):
    return routed_https(["events.pagerduty.com"])


def test_pagerduty_default_endpoint_and_minimal_event(pagerduty):
    pagerduty.script([Reply(202, {"status": "success"})])
    out = run("PagerDutyAlertNode", {}, {"routing_key": "R0UT1NG", "summary": "down", "severity": "Critical"})
    assert sorted(out) == ["alert_id", "dedup_key", "response_status", "sent", "timestamp"]
    assert (out["sent"], out["response_status"]) == (True, 202)
    request, = pagerduty.requests
    assert (request.method, request.path) == ("POST", "/v2/enqueue")
    event = assert_canonical(request.body)
    assert (event["event_action"], event["routing_key"], event["dedup_key"]) == ("trigger", "R0UT1NG", out["dedup_key"])
    assert len(out["dedup_key"]) == 36 and UUID.match(out["dedup_key"]) and out["dedup_key"] != out["alert_id"]
    payload = event["payload"]
    assert (payload["severity"], payload["source"], payload["summary"]) == ("warning", "quorvel", "down")
    assert "component" not in payload
    assert TIME_TEXT.match(payload["timestamp"])
    assert "R0UT1NG" not in json.dumps(out)


def test_pagerduty_retries_429_and_passes_given_fields(pagerduty):
    pagerduty.script([Reply(429), Reply(202)])
    out = run("PagerDutyAlertNode", {}, {"routing_key": "r", "summary": "s", "severity": "error", "source": "db",
                                         "component": "disk", "dedup_key": ""})
    assert (out["sent"], out["response_status"], out["dedup_key"]) == (True, 202, "")
    first, second = pagerduty.requests
    assert first.body == second.body
    assert second.time - first.time >= 0.09
    payload = json.loads(first.body)["payload"]
    assert (payload["severity"], payload["source"], payload["component"]) == ("error", "db", "disk")


def test_pagerduty_configured_events_url_and_required_inputs(hook):
    hook.script([Reply(400)])
    out = run("PagerDutyAlertNode", {"events_url": hook.url("/enqueue")}, {"routing_key": "r", "summary": "s"})
    assert (out["sent"], out["response_status"], len(hook.requests)) == (False, 400, 1)
    assert "missing required input: routing_key" in failure("PagerDutyAlertNode", {"summary": "s"})
    assert "missing required input: summary" in failure("PagerDutyAlertNode", {"routing_key": "r", "summary": 1})


# --- AlertNode ----------------------------------------------------------------

def test_alert_node_without_url_only_builds_the_payload():
    out = run("AlertNode", {}, {"message": "m"})
    assert (out["sent"], out["response_status"]) == (False, 0)
    assert out["payload"] == {"alert_id": out["alert_id"], "message": "m", "metadata": {}, "severity": "info",
                              "timestamp": out["payload"]["timestamp"]}
    assert abs(out["payload"]["timestamp"] - out["timestamp"]) <= 1
    assert "missing required input: message" in failure("AlertNode", {"severity": "info"})


@pytest.mark.parametrize("alert_type", ["webhook", "Slack", "DISCORD", None])
def test_alert_node_generic_form(alert_type):
    inputs = {"message": "m", "severity": "urgent",
              "metadata": {"b": False, "i": -3, "s": "x", "f": 1.5, "l": [1], "n": None}}
    if alert_type is not None:
        inputs["alert_type"] = alert_type
    payload = run("AlertNode", {}, inputs)["payload"]
    assert payload["severity"] == "urgent"
    assert payload["metadata"] == {"b": False, "i": -3, "s": "x"}


def test_alert_node_slack_and_discord_forms(hook):
    hook.script([Reply(200)])
    out = run("AlertNode", {}, {"message": "m", "alert_type": "slack", "severity": "warning", "webhook_url": hook.url(),
                                "metadata": {"host": "h1", "load": 7, "up": True, "f": 0.5}})
    assert out["sent"] is True
    body = assert_canonical(hook.requests[0].body)
    assert body == out["payload"]
    attachment, = body["attachments"]
    assert attachment["color"] == "#F39C12"
    assert attachment["blocks"][0]["text"]["text"] == ":warning: Alert: WARNING"
    assert attachment["blocks"][2]["fields"] == [{"text": "*host:* h1", "type": "mrkdwn"},
                                                 {"text": "*load:* 7", "type": "mrkdwn"}]
    embed, = run("AlertNode", {}, {"message": "m", "alert_type": "discord", "severity": "urgent"})["payload"]["embeds"]
    assert (embed["title"], embed["color"], embed["fields"]) == ("Alert: URGENT", 3066993, [])
    assert TIME_TEXT.match(embed["timestamp"])


def test_alert_node_empty_url_fails_every_attempt(capfd):
    out = run("AlertNode", {"max_retries": 1}, {"message": "m", "webhook_url": ""})
    assert (out["sent"], out["response_status"]) == (False, 0)
    lines = [line for line in capfd.readouterr().err.splitlines() if "alert webhook delivery failed" in line]
    assert len(lines) == 2 and "quorvel_nodes::monitoring::alert" in lines[0]


def test_tls_is_verified(capfd):
    with FakeHttpServer(tls=True, hosts=["127.0.0.1"]) as server:
        server.script([Reply(200)])
        out = run("DiscordAlertNode", {"max_retries": 0}, {"webhook_url": server.url("/w"), "message": "m"})
        assert (out["sent"], out["response_status"], server.requests) == (False, 0, [])
    assert "discord alert webhook delivery failed" in capfd.readouterr().err
