"""Makes vectors.json: trust-directory inputs with the exact bytes and
hashes an independent writer gives them, using only the json and hashlib
modules and PyNaCl. Run from this folder with Debian's python3 (python3-nacl): /usr/bin/python3 make_vectors.py

Rows (each has "kind" and "name"):
  envelope            input text -> "file" (indented), "compact", "hash"
  content_hash        "value" text -> "hash"
  plan_hash           "ids" -> "hash"
  manifest            input text -> "file"
  bundle_hash         "genesis", "anchors", "decisions", "milestones" -> "hash"
  envelope_signature  input text, "seed" -> "public_key", "signature"
  decision, milestone, execution, escalation, intervention
                      input text (its `id` empty) -> "id", "hash" (of the record
                      with that id), "file" (the record file form)
  posture             "from", "to", "reason", "parent" -> "record_id",
                      "record_hash", "anchor_id"
  anchor_id           "prefix", "record_hash", "parent" -> "anchor_id"
  genesis_signature   "input" (genesis file text), "seed" -> "signature"
  competency          "executions", "interventions" (category words),
                      "escalations" (a count) -> "markdown"
"""
import fractions
import datetime
import hashlib
import json

import nacl.signing

DIMENSIONS = {
    "operational": [("allowed_actions", None), ("blocked_actions", [])],
    "data_access": [("read_paths", None), ("write_paths", None), ("blocked_paths", []), ("blocked_patterns", [])],
    "financial": [("max_cost_per_session", None), ("max_cost_per_action", None), ("budget_tracking", False)],
    "temporal": [("max_session_hours", None), ("allowed_hours", None), ("cooldown_minutes", None)],
    "communication": [("allowed_channels", None), ("blocked_channels", []), ("requires_review", False)],
}
FLOATS = {"max_cost_per_session", "max_cost_per_action", "max_session_hours"}


def utc_text(text):
    """RFC 3339 in UTC with "Z" and 0, 3 or 6 fraction digits."""
    t = datetime.datetime.fromisoformat(text).astimezone(datetime.timezone.utc)
    out = t.strftime("%Y-%m-%dT%H:%M:%S")
    if t.microsecond % 1000 == 0 and t.microsecond:
        out += ".%03d" % (t.microsecond // 1000)
    elif t.microsecond:
        out += ".%06d" % t.microsecond
    return out + "Z"


def envelope_form(envelope):
    out = {}
    for dim, members in DIMENSIONS.items():
        given = envelope[dim]
        out[dim] = {}
        for key, default in members:
            value = given.get(key, default)
            if key in FLOATS and value is not None:
                value = float(value)
                if value != value or value in (float("inf"), float("-inf")):
                    value = None
            out[dim][key] = value
    out["signed_by"] = envelope.get("signed_by")
    at = envelope.get("signed_at")
    out["signed_at"] = None if at is None else utc_text(at)
    return out


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True)


def sha(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def envelope_hash(form):
    return sha(canonical({k: form[k] for k in DIMENSIONS}))


def envelope_row(name, text):
    form = envelope_form(json.loads(text))
    return {"kind": "envelope", "name": name, "input": text,
            "file": json.dumps(form, indent=2, ensure_ascii=False),
            "compact": json.dumps(form, separators=(",", ":"), ensure_ascii=False),
            "hash": envelope_hash(form)}


ENVELOPES = [
    ("empty dimensions", '{"operational":{},"data_access":{},"financial":{},"temporal":{},"communication":{}}'),
    ("every member", json.dumps({
        "operational": {"allowed_actions": [], "blocked_actions": ["rm -rf", "deploy"]},
        "data_access": {"read_paths": ["/src", "/docs"], "write_paths": None, "blocked_paths": ["/etc"],
                        "blocked_patterns": ["*.key", "**/secret*"]},
        "financial": {"max_cost_per_session": 500, "max_cost_per_action": 0.25, "budget_tracking": True},
        "temporal": {"max_session_hours": 7.5, "allowed_hours": [[9, 17], [22, 6], [30, 40]],
                     "cooldown_minutes": 18446744073709551615},
        "communication": {"allowed_channels": ["slack"], "blocked_channels": ["fax"], "requires_review": True},
        "signed_by": "authority", "signed_at": "2025-03-01T13:00:00.120+01:00"})),
    ("texts to escape", json.dumps({
        "operational": {"blocked_actions": ["caf\u00e9", "quote \" back \\ slash", "tab\tnl\nctl\u0001del\u007f",
                                            "emoji \U0001F600"]},
        "data_access": {}, "financial": {"max_cost_per_action": 1e16}, "temporal": {},
        "communication": {"blocked_channels": ["\u2028"]}, "signed_by": "\u00e9"}, ensure_ascii=False)),
    ("unknown members", '{"operational":{"x":1},"data_access":{},"financial":{},"temporal":{"allowed_hours":[]},'
                        '"communication":{},"extra":[1,2]}'),
]

CONTENT = [
    ("key order", '{"b":1,"a":"x"}'),
    ("nested", '{"z":[{"y":null,"x":true}],"a":{"c":-5,"b":18446744073709551615}}'),
    ("non-ascii", '{"t":"\u00e9 \U0001F600 \u007f"}'),
    ("floats", '{"f":[0.5,500.0,1e+16,-2.25]}'),
]

PLANS = [("two", ["del-b", "del-a"]), ("empty", []), ("repeats and bytes", ["\u00e9", "z", "Z", "z"])]

MANIFEST = json.dumps({
    "project_name": "demo \"q\"", "author": "ad\u00e1", "created_at": "2025-03-01T12:00:05Z",
    "updated_at": "2025-03-01T12:00:05.120Z", "version": "0.1.0", "decision_count": 3, "milestone_count": 0,
    "anchor_count": 18446744073709551615, "last_anchor_id": "anc-0123456789ab", "trust_posture": None,
    "metadata": {"z": [1, 2.5, {"b": None, "a": []}], "a": {}}}, ensure_ascii=False)


def manifest_file(text):
    m = json.loads(text)
    m["metadata"] = json.loads(canonical(m["metadata"]))  # keys in byte order at every depth
    return json.dumps(m, indent=2, ensure_ascii=False)


BUNDLE = {
    "genesis": {"org_id": "org-1", "public_key_hex": "ab" * 32, "created_at": "2025-03-01T12:00:05Z",
                "capabilities": ["LlmCall"], "constraints": {"max_context_tokens": 5, "allowed_tools": None},
                "metadata": {}},
    "anchors": [{"record_hash": "h1", "anchor_id": "anc-1", "parent_anchor_id": None}],
    "decisions": [{"decision": "caf\u00e9", "confidence": 0.75, "tags": ["b", "a"]}],
    "milestones": [{"id": "ms-1", "n": 2}, {"id": "ms-2", "n": 3}],
}


def bundle_hash(b):
    records = [b["genesis"]] + b["anchors"] + b["decisions"] + b["milestones"]
    return sha(json.dumps(records, sort_keys=True, separators=(",", ":"), ensure_ascii=False))


# RFC 8032 test 1.
SEED = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"


def signature_row(name, text):
    key = nacl.signing.SigningKey(bytes.fromhex(SEED))
    digest = envelope_hash(envelope_form(json.loads(text)))
    return {"kind": "envelope_signature", "name": name, "input": text, "seed": SEED,
            "public_key": key.verify_key.encode().hex(), "signature": key.sign(digest.encode()).signature.hex()}


# Members in file order; None marks an optional member (null when absent).
RECORDS = {
    "decision": ("dec-", ["id", "decision", "rationale", "decision_type", "confidence", "alternatives", "risks",
                          "related_decisions", "evidence", "created_at", "review_requirement", "confidentiality"]),
    "milestone": ("ms-", ["id", "version", "description", "file_path", "file_hash", "created_at"]),
    "execution": ("exec-", ["id", "action", "outcome", "competency_category", "notes", "created_at"]),
    "escalation": ("esc-", ["id", "reason", "resolution", "escalated_to", "created_at"]),
    "intervention": ("int-", ["id", "action_taken", "context", "outcome", "competency_category", "created_at"]),
}
OPTIONAL = {"confidence", "file_path", "file_hash", "notes", "resolution", "outcome"}


def record_form(kind, given):
    out = {}
    for key in RECORDS[kind][1]:
        value = given.get(key) if key in OPTIONAL else given[key]
        if key == "created_at":
            value = utc_text(value)
        if key == "confidence" and value is not None:
            value = float(value)
        out[key] = value
    return out


def record_row(kind, name, given):
    form = record_form(kind, given)
    form["id"] = ""
    form["id"] = RECORDS[kind][0] + sha(canonical(form))[:12]
    return {"kind": kind, "name": name, "input": json.dumps(given, ensure_ascii=False), "id": form["id"],
            "hash": sha(canonical(form)), "file": json.dumps(form, indent=2, ensure_ascii=False)}


RECORD_INPUTS = [
    ("decision", "named kind, two alternatives", {
        "id": "", "decision": "use sqlite", "rationale": "small", "decision_type": "architecture", "confidence": 0.85,
        "alternatives": ["postgres", "flat files"], "risks": [], "related_decisions": [], "evidence": ["b.txt"],
        "created_at": "2025-03-01T12:00:05Z", "review_requirement": "standard", "confidentiality": "Public"}),
    ("decision", "custom kind, whole confidence, offset time", {
        "id": "", "decision": "caf\u00e9 \"q\"", "rationale": "r\n", "decision_type": "Architecture", "confidence": 1,
        "alternatives": [], "risks": ["x"], "related_decisions": ["dec-0123456789ab"], "evidence": [],
        "created_at": "2025-03-01T13:00:05.250+01:00", "review_requirement": "full", "confidentiality": "TopSecret"}),
    ("decision", "no confidence", {
        "id": "", "decision": "d", "rationale": "r", "decision_type": "", "alternatives": [], "risks": [],
        "related_decisions": [], "evidence": [], "created_at": "2025-03-01T12:00:05.000001Z",
        "review_requirement": "quick", "confidentiality": "Secret"}),
    ("milestone", "without a file", {
        "id": "", "version": "1.0.0", "description": "first", "created_at": "2025-03-01T12:00:05Z"}),
    ("milestone", "with a file", {
        "id": "", "version": "v2", "description": "\u00e9", "file_path": "dist/a.tar",
        "file_hash": hashlib.sha256(b"release").hexdigest(), "created_at": "2025-03-01T12:00:05.5Z"}),
    ("execution", "with notes", {
        "id": "", "action": "deploy", "outcome": "ok", "competency_category": "ethical_judgment", "notes": "n",
        "created_at": "2025-03-01T12:00:05Z"}),
    ("execution", "without notes", {
        "id": "", "action": "a", "outcome": "o", "competency_category": "cultural_navigation",
        "created_at": "2025-03-01T12:00:05.123Z"}),
    ("escalation", "unresolved", {
        "id": "", "reason": "budget", "escalated_to": "ops", "created_at": "2025-03-01T12:00:05Z"}),
    ("intervention", "without outcome", {
        "id": "", "action_taken": "stop", "context": "c", "competency_category": "contextual_wisdom",
        "created_at": "2025-03-01T12:00:05Z"}),
]


def anchor_id(prefix, record_hash, parent):
    return prefix + sha(canonical({"record_hash": record_hash, "parent_anchor_id": parent}))[:12]


def posture_row(frm, to, reason, parent):
    record_hash = sha(canonical({"from": frm, "to": to, "reason": reason}))
    return {"kind": "posture", "name": frm + " to " + to, "from": frm, "to": to, "reason": reason, "parent": parent,
            "record_id": "posture-" + frm + "-to-" + to, "record_hash": record_hash,
            "anchor_id": anchor_id("anc-posture-", record_hash, parent)}


GENESIS = json.dumps({
    "org_id": "org-\u00e9", "public_key_hex": "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
    "created_at": "2025-03-01T12:00:05Z", "capabilities": ["LlmCall", "TrustManagement"],
    "constraints": {"allow_network": True, "allow_filesystem": False, "allow_code_execution": False,
                    "allow_state_mutation": False, "allow_delegation": True, "max_context_tokens": 4096,
                    "allowed_tools": ["grep"], "reasoning_required": False},
    "metadata": {"b": "2", "a": "1"}}, indent=4, ensure_ascii=False)

DISPLAY = {"ethical_judgment": "EthicalJudgment", "relationship_capital": "RelationshipCapital",
           "contextual_wisdom": "ContextualWisdom", "creative_synthesis": "CreativeSynthesis",
           "emotional_intelligence": "EmotionalIntelligence", "cultural_navigation": "CulturalNavigation"}


def tenths(part, whole):
    """part / whole x 100 to one decimal, from the exact quotient, a tie to even."""
    q = fractions.Fraction(part * 1000, whole)
    n = q.numerator // q.denominator
    rest = q - n
    if rest > fractions.Fraction(1, 2) or (rest == fractions.Fraction(1, 2) and n % 2 == 1):
        n += 1
    return "%d.%d%%" % (n // 10, n % 10)


def competency_markdown(executions, interventions, escalations):
    counts = {}
    for c in executions + interventions:
        counts[c] = counts.get(c, 0) + 1
    total = len(executions) + len(interventions) + escalations
    out = "### Competency Distribution\n\n"
    if total == 0:
        return out + "No records to analyze.\n"
    out += "| Category | Count | Percentage |\n|----------|------:|----------:|\n"
    for c in sorted(counts, key=lambda c: DISPLAY[c].encode()):
        out += "| %s | %d | %s |\n" % (DISPLAY[c], counts[c], tenths(counts[c], total))
    best = max(counts.values(), default=0)
    top = [c for c in counts if counts[c] == best]
    out += "\n**Dominant category**: " + (DISPLAY[top[0]] if len(top) == 1 else "none (tied or empty)") + "\n\n"
    rate = len(executions) / total
    return out + "**AI autonomy rate**: %.1f%%\n" % (rate * 100)


COMPETENCY = [
    ("two and one", ["ethical_judgment", "ethical_judgment"], ["cultural_navigation"], 0),
    ("only escalations", [], [], 2),
    ("none", [], [], 0),
    ("a tie", ["creative_synthesis"], ["relationship_capital"], 0),
    ("sixteenths tie to even", ["emotional_intelligence"], ["contextual_wisdom"] * 3, 12),
    ("sixths", ["ethical_judgment"] * 5, ["contextual_wisdom"] * 3, 4),
]


def main():
    rows = [envelope_row(n, t) for n, t in ENVELOPES]
    rows += [{"kind": "content_hash", "name": n, "value": t, "hash": sha(canonical(json.loads(t)))} for n, t in CONTENT]
    rows += [{"kind": "plan_hash", "name": n, "ids": ids,
              "hash": hashlib.sha256(b"\n".join(sorted(i.encode() for i in ids))).hexdigest()} for n, ids in PLANS]
    rows.append({"kind": "manifest", "name": "every member", "input": MANIFEST, "file": manifest_file(MANIFEST)})
    rows.append(dict(kind="bundle_hash", name="four kinds", hash=bundle_hash(BUNDLE), **BUNDLE))
    rows += [signature_row(n, t) for n, t in ENVELOPES[:2]]
    rows += [record_row(k, n, g) for k, n, g in RECORD_INPUTS]
    rows.append(posture_row("Supervised", "Autonomous", "earned", None))
    rows.append(posture_row("Restricted", "Untrusted", "caf\u00e9 \"x\"", "anc-0123456789ab"))
    rows += [{"kind": "anchor_id", "name": n, "prefix": p, "record_hash": h, "parent": parent,
              "anchor_id": anchor_id(p, h, parent)}
             for n, p, h, parent in [("first", "anc-", sha("a"), None), ("with a parent", "anc-", sha("a"),
                                                                           "anc-000000000000")]]
    key = nacl.signing.SigningKey(bytes.fromhex(SEED))
    genesis = json.loads(GENESIS)
    genesis["metadata"] = dict(sorted(genesis["metadata"].items()))
    rows.append({"kind": "genesis_signature", "name": "reformatted file", "input": GENESIS, "seed": SEED,
                 "signature": key.sign(canonical(genesis).encode()).signature.hex()})
    rows += [{"kind": "competency", "name": n, "executions": e, "interventions": i, "escalations": k,
              "markdown": competency_markdown(e, i, k)} for n, e, i, k in COMPETENCY]
    with open("vectors.json", "w", encoding="utf-8") as f:
        json.dump(rows, f, indent=1, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    main()
