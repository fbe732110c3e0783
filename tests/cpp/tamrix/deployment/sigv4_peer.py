"""Signs requests with botocore's SigV4Auth for the signer's cross-check.

Reads a JSON list of cases from the file named by argv[1]; each names the
method, URL, headers, body, keys, region, service and Unix time. Prints, per
case, the headers botocore added as "name: value" lines (lower-cased
names, sorted), then a blank line.
"""
import datetime
import json
import sys

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


class _FixedClock(datetime.datetime):
    now_value = None

    @classmethod
    def utcnow(cls):
        return cls.now_value


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)
    botocore.auth.datetime.datetime = _FixedClock
    for case in cases:
        _FixedClock.now_value = datetime.datetime.utcfromtimestamp(case["time"])
        request = AWSRequest(method=case["method"], url=case["url"], data=case["body"].encode("utf-8"))
        for name, value in case["headers"]:
            request.headers[name] = value
        before = {name.lower() for name in request.headers.keys()}
        credentials = Credentials(case["key"], case["secret"], case.get("token"))
        botocore.auth.SigV4Auth(credentials, case["service"], case["region"]).add_auth(request)
        added = {name.lower(): value for name, value in request.headers.items() if name.lower() not in before}
        for name in sorted(added):
            print(f"{name}: {added[name]}")
        print()


if __name__ == "__main__":
    main()
