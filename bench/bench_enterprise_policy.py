"""The policy engine beside plain Python.

1. PolicyEngine::evaluate of one policy of ten custom rules
   (bench_enterprise_policy.cpp; every expression parsed afresh, as the
   engine does) beside a small recursive-descent evaluator in Python over
   dicts, which also tokenizes and parses each rule on every evaluation, with
   the same precedence, paths, tolerance equality and number-only ordering.
   Goal: ours at least 5x faster.
2. validate_expression of a 1,000-byte expression. Goal: at most 5 us.

Each part runs several rounds, ours and the peer alternating; it prints the
median and the spread (lowest to highest round) of each and the ratio of
the medians (peer time / our time: above 1 means ours is faster).

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_enterprise_policy.py
"""
import statistics

import bench_support as bs

ROUNDS = bs.rounds(7)
PEER_CALLS = 2000

# The same rules and context as bench_enterprise_policy.cpp.
RULES = [
    'user.department == "eng" AND user.level >= 3',
    'resource == "docs" AND action == "read"',
    'env.region == "eu" OR env.region == "us"',
    'NOT user.suspended == true',
    'user.clearance > 2.5 AND user.clearance <= 5',
    'user.user_id != "mallory"',
    'user.team == "core" OR user.team == "infra" OR user.team == "data"',
    'env.hour >= 8 AND env.hour < 18',
    'user.level < 10 AND NOT user.department == "ops"',
    'action != "delete" AND resource != "secrets"',
]
CONTEXT = {"user": {"user_id": "ann", "attributes": {"department": "eng", "level": 5, "suspended": False,
                                                     "clearance": 3.5, "team": "data"}},
           "resource": "docs", "action": "read", "environment": {"region": "us", "hour": 10}}

KEYWORDS = {"AND": "And", "OR": "Or", "NOT": "Not", "true": "True", "false": "False"}


def tokenize(text):
    tokens, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c.isspace():
            i += 1
        elif c in "=!":
            if i + 1 >= n or text[i + 1] != "=":
                raise ValueError(f"expected '{c}=' but found single '{c}'")
            tokens.append(("Eq" if c == "=" else "Ne", None))
            i += 2
        elif c in "<>":
            eq = i + 1 < n and text[i + 1] == "="
            tokens.append(({"<": "Le", ">": "Ge"}[c] if eq else {"<": "Lt", ">": "Gt"}[c], None))
            i += 2 if eq else 1
        elif c == ".":
            tokens.append(("Dot", None))
            i += 1
        elif c == '"':
            j = text.find('"', i + 1)
            if j < 0:
                raise ValueError("unterminated string literal")
            tokens.append(("Str", text[i + 1:j]))
            i = j + 1
        elif c.isdigit():
            j = i
            while j < n and text[j].isdigit():
                j += 1
            if j + 1 < n and text[j] == "." and text[j + 1].isdigit():
                j += 1
                while j < n and text[j].isdigit():
                    j += 1
                tokens.append(("Num", float(text[i:j])))
            else:
                tokens.append(("Num", int(text[i:j])))
            i = j
        elif c.isalpha() or c == "_":
            j = i
            while j < n and (text[j].isalnum() or text[j] == "_"):
                j += 1
            word = text[i:j]
            tokens.append((KEYWORDS.get(word, "Ident"), word))
            i = j
        else:
            raise ValueError(f"unexpected character: {c}")
    tokens.append(("Eof", None))
    return tokens


class Parser:
    def __init__(self, tokens):
        self.tokens, self.pos = tokens, 0

    def peek(self):
        return self.tokens[self.pos][0]

    def take(self):
        t = self.tokens[self.pos]
        if t[0] != "Eof":
            self.pos += 1
        return t

    def parse(self):
        node = self.or_expr()
        if self.peek() != "Eof":
            raise ValueError("unexpected token after expression")
        return node

    def or_expr(self):
        node = self.and_expr()
        while self.peek() == "Or":
            self.take()
            node = ("or", node, self.and_expr())
        return node

    def and_expr(self):
        node = self.not_expr()
        while self.peek() == "And":
            self.take()
            node = ("and", node, self.not_expr())
        return node

    def not_expr(self):
        if self.peek() == "Not":
            self.take()
            return ("not", self.not_expr())
        return self.comparison()

    def comparison(self):
        left = self.value()
        if self.peek() in ("Eq", "Ne", "Ge", "Gt", "Le", "Lt"):
            op = self.take()[0]
            return ("cmp", op, left, self.value())
        return left

    def value(self):
        kind, payload = self.take()
        if kind == "Ident":
            if self.peek() == "Dot":
                self.take()
                k, member = self.take()
                if k != "Ident":
                    raise ValueError("expected identifier after '.'")
                return ("path", payload, member)
            return ("path", payload, None)
        if kind in ("Str", "Num"):
            return ("lit", payload)
        if kind in ("True", "False"):
            return ("lit", kind == "True")
        raise ValueError("unexpected token in value position")


def num(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def equal(a, b):
    if a is None or b is None or isinstance(a, bool) or isinstance(b, bool):
        return type(a) is type(b) and a == b
    if num(a) and num(b):
        if isinstance(a, int) and isinstance(b, int):
            return a == b
        return abs(a - b) < 1e-10
    return isinstance(a, str) and isinstance(b, str) and a == b


ORDER = {"Ge": lambda x, y: x >= y, "Gt": lambda x, y: x > y, "Le": lambda x, y: x <= y, "Lt": lambda x, y: x < y}


def resolve(head, member, ctx):
    if head == "user" and member is not None:
        return ctx["user"]["user_id"] if member == "user_id" else ctx["user"]["attributes"].get(member)
    if head == "env" and member is not None:
        return ctx["environment"].get(member)
    if head in ("resource", "action") and member is None:
        return ctx[head]
    return None


def evaluate(node, ctx):
    kind = node[0]
    if kind == "lit":
        return node[1]
    if kind == "path":
        return resolve(node[1], node[2], ctx)
    if kind == "cmp":
        a, b = evaluate(node[2], ctx), evaluate(node[3], ctx)
        if node[1] == "Eq":
            return equal(a, b)
        if node[1] == "Ne":
            return not equal(a, b)
        return num(a) and num(b) and ORDER[node[1]](a, b)
    if kind == "not":
        v = evaluate(node[1], ctx)
        if not isinstance(v, bool):
            raise ValueError("NOT requires a boolean operand")
        return not v
    left, right = evaluate(node[1], ctx), evaluate(node[2], ctx)
    if not (isinstance(left, bool) and isinstance(right, bool)):
        raise ValueError(f"{kind.upper()} requires boolean operands")
    return (left and right) if kind == "and" else (left or right)


def peer_evaluate(rules, ctx):
    passed = 0
    first_failed = None
    for i, text in enumerate(rules):
        if not text or len(text.encode()) > 1024:
            raise ValueError("length")
        try:
            ok = evaluate(Parser(tokenize(text)).parse(), ctx)
            if not isinstance(ok, bool):
                raise ValueError("expression must evaluate to a boolean")
        except ValueError:
            ok = False
        if ok:
            passed += 1
        elif first_failed is None:
            first_failed = i
    if first_failed is None:
        return "Allow"
    return f"Deny(policy 'p' denied: rule {first_failed} failed (all_must_pass))"


def main():
    bs.require_equal(peer_evaluate(RULES, CONTEXT) == "Allow", "the peer allows as the C++ side checks itself")
    ours, parse, peer = [], [], []
    for _ in range(ROUNDS):
        runs = bs.by_run(bs.gbench("bench_enterprise_policy", 1))
        ours += runs["BM_EvaluateTenCustomRules"]
        parse += runs["BM_ParseExpression1000"]
        peer.append(bs.per_call(lambda: peer_evaluate(RULES, CONTEXT), PEER_CALLS))
    bs.report_pair("PolicyEngine::evaluate, ten custom rules (goal >= 5x)", ours, peer, 1, "evaluation", 5)
    med = statistics.median(parse)
    print(f"validate_expression of 1,000 bytes: median {med * 1e6:.2f} us  spread {min(parse) * 1e6:.2f}.."
          f"{max(parse) * 1e6:.2f}  goal <= 5 us  {bs.verdict(med <= 5e-6, missed='MISSED')}")


if __name__ == "__main__":
    main()
