"""A TokenManager store written in Python, for the tests that hand a
manager their own store: `DictStore` keeps what it is given (tokens by
value, the revoked texts in a set) and records the names of its store
calls."""


class DictStore:
    """A token store in Python that keeps what it is given."""

    def __init__(self):
        self.tokens, self.revoked, self.calls = {}, set(), []

    def store(self, token):
        self.calls.append("store")
        self.tokens[token["value"]] = token

    def get(self, value):
        return self.tokens.get(value)

    def revoke(self, value):
        self.revoked.add(value)

    def is_revoked(self, value):
        return value in self.revoked

    def list_active(self):
        return [t for v, t in self.tokens.items() if v not in self.revoked]

    def cleanup_expired(self):
        return 0

    def update_expiry(self, value, expires_at):
        self.tokens[value] = dict(self.tokens[value], expires_at=expires_at)
