"""The shadow enforcer: both verdicts per action, the bounded history, the
report's figures and recommendation, promotion, and many threads on one
enforcer."""
import datetime
import re
import threading

import pytest

from quorvel import _quorvel as q

PROD = (0.80, 0.95)
SHADOW = (0.50, 0.70)
ACTIONS = ["llm_call", "tool_call", "data_access", "sub_agent_spawn", "user_interaction", "policy_decision"]
LEVELS = ["untrusted", "restricted", "supervised", "autonomous", "full"]
# The lowest level at which each action passes the trust check.
MINIMUM = {"llm_call": 1, "tool_call": 2, "data_access": 2, "sub_agent_spawn": 3, "user_interaction": 1,
           "policy_decision": 1}
U64 = 2**64 - 1


def enforcer(prod=PROD, shadow=SHADOW, max_records=None):
    return q.TamrixShadowEnforcer(q.VerificationConfig(*prod), q.VerificationConfig(*shadow), max_records)


def level(name):
    return getattr(q.TrustLevel, name)()


def usage(llm=0, tools=0, tokens=0, secs=0):
    return q.ResourceUsageSnapshot(llm, tools, tokens, secs)


def result(variant):
    return {"variant": variant, "is_auto_approved": variant == "auto_approved", "is_blocked": variant == "blocked"}


def test_construction_repr_and_fresh_report():
    for bound in (None, 0):
        assert repr(enforcer(max_records=bound)) == "ShadowEnforcer(max_records=10000)"
    assert repr(enforcer(max_records=7)) == "ShadowEnforcer(max_records=7)"
    e = q.TamrixShadowEnforcer(shadow_config=q.VerificationConfig(), production_config=q.VerificationConfig())
    rep = e.report()
    assert (rep.total_evaluated, rep.divergent_count, rep.divergence_rate, rep.recommendation) == \
        (0, 0, 0.0, "Promote")
    assert repr(rep) == "ShadowReport(total=0, divergent=0, rate=0.0000, recommendation=Promote)"
    assert e.records() == []


@pytest.mark.parametrize("args, error", [
    ((None, q.VerificationConfig()), TypeError),
    ((q.VerificationConfig(), "cfg"), TypeError),
    ((q.VerificationConfig(),), TypeError),
    ((q.VerificationConfig(), q.VerificationConfig(), -1), OverflowError),
    ((q.VerificationConfig(), q.VerificationConfig(), 2**64), OverflowError),
    ((q.VerificationConfig(), q.VerificationConfig(), 1.0), TypeError),
])
def test_constructor_refusals(args, error):
    with pytest.raises(error):
        q.TamrixShadowEnforcer(*args)


def test_classes_without_constructors_and_not_subclassable():
    for cls in (q.TamrixShadowRecord, q.TamrixShadowReport):
        with pytest.raises(TypeError):
            cls()
    for cls in (q.TamrixShadowEnforcer, q.TamrixShadowRecord, q.TamrixShadowReport):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    assert q.TamrixShadowEnforcer.__doc__.startswith(
        "Dual-config verification evaluator for safe rollout of threshold changes.")
    assert q.TamrixShadowReport.__doc__.startswith("Aggregate statistics from shadow evaluation history.")
    assert q.TamrixShadowEnforcer.evaluate.__text_signature__ == \
        "($self, action_type, trust_level, usage, max_llm_calls=50, max_tool_calls=20, max_tokens=100000, " \
        "max_secs=300)"


@pytest.mark.parametrize("action", ACTIONS)
@pytest.mark.parametrize("lvl", range(5))
def test_trust_check_per_action_and_level(action, lvl):
    e = enforcer()
    got = e.evaluate(action, level(LEVELS[lvl]), usage())
    assert got == result("auto_approved" if lvl >= MINIMUM[action] else "blocked")
    (rec,) = e.records()
    assert rec.action_type == action and rec.trust_level == level(LEVELS[lvl])
    assert rec.production_verdict == rec.shadow_verdict == got["variant"]
    assert rec.divergent is False  # a blocked verdict never diverges


@pytest.mark.parametrize("used, limits, prod, shadow", [
    (usage(llm=30), {}, "auto_approved", "flagged"),
    (usage(llm=40), {}, "flagged", "held"),
    (usage(llm=48), {}, "held", "held"),
    (usage(tools=15), {}, "auto_approved", "held"),  # 0.75
    (usage(tokens=60000), {}, "auto_approved", "flagged"),
    (usage(secs=290), {}, "held", "held"),
    (usage(llm=10**6, tools=10**6, tokens=10**9, secs=10**9),
     {"max_llm_calls": U64, "max_tool_calls": U64, "max_tokens": U64, "max_secs": 1}, "auto_approved",
     "auto_approved"),
    (usage(llm=10**6, tools=10**6, tokens=10**9, secs=10**9),
     {"max_llm_calls": 0, "max_tool_calls": 0, "max_tokens": 0, "max_secs": 0}, "auto_approved", "auto_approved"),
    (usage(llm=3), {"max_llm_calls": 4}, "auto_approved", "held"),  # 0.75 under the shadow's 0.70
    (usage(llm=3), {"max_llm_calls": 4, "max_tool_calls": 0}, "auto_approved", "held"),
])
def test_gradient_verdicts_under_both_configs(used, limits, prod, shadow):
    e = enforcer()
    assert e.evaluate("llm_call", level("supervised"), used, **limits) == result(prod)
    (rec,) = e.records()
    assert (rec.production_verdict, rec.shadow_verdict, rec.divergent) == (prod, shadow, prod != shadow)


def test_a_zero_flag_threshold_flags_a_peak_of_zero():
    e = enforcer(prod=(0.0, 0.5))
    limits = {"max_llm_calls": 0, "max_tool_calls": 0, "max_tokens": 0, "max_secs": 0}
    assert e.evaluate("llm_call", level("full"), usage(), **limits) == result("flagged")


def test_record_fields_and_repr():
    e = enforcer()
    before = datetime.datetime.now(datetime.timezone.utc)
    e.evaluate("tool_call", level("supervised"), usage(tools=12))  # 0.6: production approves, shadow flags
    after = datetime.datetime.now(datetime.timezone.utc)
    (rec,) = e.records()
    assert repr(rec) == "ShadowRecord(action=tool_call, production=auto_approved, shadow=flagged, divergent=true)"
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00", rec.timestamp)
    stamp = datetime.datetime.fromisoformat(rec.timestamp[:19] + "+00:00")  # whole seconds
    assert before - datetime.timedelta(seconds=1) <= stamp <= after
    e.evaluate("llm_call", level("full"), usage())
    assert repr(e.records()[1]).endswith("divergent=false)")
    rep = e.report()
    assert (rep.total_evaluated, rep.divergent_count, rep.divergence_rate, rep.recommendation) == \
        (2, 1, 0.5, "Revert")
    assert repr(rep) == "ShadowReport(total=2, divergent=1, rate=0.5000, recommendation=Revert)"


@pytest.mark.parametrize("call, error, text", [
    (lambda e: e.evaluate("LLM_CALL", level("full"), usage()), ValueError,
     'unknown action type: "LLM_CALL". Valid values: llm_call, tool_call, data_access, sub_agent_spawn, '
     'user_interaction, policy_decision'),
    (lambda e: e.evaluate(" llm_call", level("full"), usage()), ValueError, 'unknown action type: " llm_call".'),
    (lambda e: e.evaluate('a"b\n', level("full"), usage()), ValueError, r'unknown action type: "a\"b\n".'),
    (lambda e: e.evaluate(1, level("full"), usage()), TypeError, "action_type"),
    (lambda e: e.evaluate("llm_call", 2, usage()), TypeError, "trust_level"),
    (lambda e: e.evaluate("llm_call", level("full"), None), TypeError, "usage"),
    (lambda e: e.evaluate("llm_call", level("full"), usage(), None), TypeError, "max_llm_calls"),
    (lambda e: e.evaluate("llm_call", level("full"), usage(), max_secs=-1), OverflowError, None),
    (lambda e: e.evaluate("llm_call", level("full"), usage(), max_tokens=2**64), OverflowError, None),
    (lambda e: e.evaluate("llm_call", level("full")), TypeError, "usage"),
])
def test_evaluate_refusals_record_nothing(call, error, text):
    e = enforcer()
    with pytest.raises(error) as info:
        call(e)
    if text:
        assert text in str(info.value) + "".join(getattr(info.value, "__notes__", []))
    assert e.records() == [] and e.report().total_evaluated == 0


def test_the_history_keeps_the_newest_records_oldest_first():
    e = enforcer(max_records=3)
    for i in range(5):
        e.evaluate(ACTIONS[i], level("full"), usage(llm=i))
    assert [r.action_type for r in e.records()] == ACTIONS[2:5]
    assert e.report().total_evaluated == 3


@pytest.mark.parametrize("divergent, total, rate, recommendation", [
    (0, 20, 0.0, "Promote"),
    (1, 20, 0.05, "Keep"),
    (1, 5, 0.2, "Keep"),
    (1, 4, 0.25, "Revert"),
    (1, 21, 1 / 21, "Promote"),
    (3, 3, 1.0, "Revert"),
])
def test_report_rates_and_recommendation(divergent, total, rate, recommendation):
    e = enforcer()
    for i in range(total):
        # 30 LLM calls diverge (approved vs flagged); 1 does not.
        e.evaluate("llm_call", level("supervised"), usage(llm=30 if i < divergent else 1))
    rep = e.report()
    assert (rep.total_evaluated, rep.divergent_count, rep.recommendation) == (total, divergent, recommendation)
    assert rep.divergence_rate == rate
    assert sum(r.divergent for r in e.records()) == divergent


def test_promote_clear_and_snapshots():
    e = enforcer()
    e.promote()  # an empty history: fine
    assert e.records() == []
    assert e.evaluate("llm_call", level("supervised"), usage(llm=30)) == result("flagged")
    assert not e.records()[0].divergent

    e = enforcer()
    e.evaluate("llm_call", level("supervised"), usage(llm=30))
    kept = e.records()
    report = e.report()
    e.clear_records()
    assert e.records() == [] and e.report().total_evaluated == 0
    assert len(kept) == 1 and kept[0].divergent and report.total_evaluated == 1  # snapshots unchanged
    # Clearing leaves both configs: the next evaluation diverges as before.
    assert e.evaluate("llm_call", level("supervised"), usage(llm=30)) == result("auto_approved")
    assert e.records()[0].divergent
    e.promote()
    rep = e.report()
    assert (rep.total_evaluated, rep.divergent_count, rep.divergence_rate, rep.recommendation) == \
        (0, 0, 0.0, "Promote")
    for n in (1, 30, 40, 48):
        e.evaluate("llm_call", level("supervised"), usage(llm=n))
    assert [r.divergent for r in e.records()] == [False] * 4
    assert kept[0].production_verdict == "auto_approved" and kept[0].shadow_verdict == "flagged"


def test_sixteen_threads_on_one_enforcer():
    bound = 40
    e = enforcer(max_records=bound)
    errors = []

    def worker(t):
        try:
            for i in range(400):
                k = (t + i) % 10
                if k == 0:
                    e.promote()
                elif k == 1:
                    e.clear_records()
                elif k == 2:
                    rep = e.report()
                    if rep.total_evaluated > bound or rep.divergent_count > rep.total_evaluated:
                        errors.append(repr(rep))
                elif k == 3:
                    recs = e.records()
                    if len(recs) > bound:
                        errors.append(len(recs))
                else:
                    got = e.evaluate(ACTIONS[i % 6], level(LEVELS[i % 5]), usage(llm=i % 50))
                    if set(got) != {"variant", "is_auto_approved", "is_blocked"}:
                        errors.append(got)
        except Exception as ex:  # reported through `errors`
            errors.append(repr(ex))

    threads = [threading.Thread(target=worker, args=(t,)) for t in range(16)]
    for th in threads:
        th.start()
    for th in threads:
        th.join(60)
    assert not any(th.is_alive() for th in threads), "deadlock: a worker is still waiting after 60 s"
    assert errors == []
    # Quiet now: the report counts what records holds.
    recs = e.records()
    rep = e.report()
    assert rep.total_evaluated == len(recs) <= bound
    assert rep.divergent_count == sum(r.divergent for r in recs)
    assert q._tamrix_tasks_on_row() == 0
