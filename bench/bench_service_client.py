"""ServiceClient.get and HttpClient.get from Python, beside python3-requests
and python3-httpx doing the same exchanges.

Every side talks HTTPS to the same loopback fake (the tests' fake in a
process of its own, routed under svc.test) answering a small JSON object:

- ServiceClient.get("/item") (join, send, status check, JSON decode to a
  dict) beside requests.Session().get(url).json(), one thread, then 16
  threads on one client / one Session each (goals: 1.5x and 4x);
- HttpClient.get(url) (the whole response record) beside
  httpx.Client().get(url) (goal: 2x).

Rounds alternate the sides; prints calls/s of each (median and spread over
rounds) and the ratio.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_service_client.py
"""
import threading

import httpx
import requests

from quorvel import _quorvel as q

import bench_support as bs

HOST = "svc.test"
REPLY = {"id": 42, "name": "widget", "tags": ["a", "b"], "price": 9.5}
CALLS = 50
THREADS = 16
ROUNDS = bs.rounds(5)


def threaded(call):
    """One round: THREADS threads making CALLS calls each."""
    def run():
        barrier = threading.Barrier(THREADS + 1)

        def worker():
            barrier.wait()
            for _ in range(CALLS):
                call()

        return bs.timed_threads([threading.Thread(target=worker) for _ in range(THREADS)], barrier)
    return run


def report(label_ours, label_peer, mine, base, calls, goal):
    rate = lambda t: calls / t  # noqa: E731
    m, m_lo, m_hi = bs.summary([rate(t) for t in mine])
    p, p_lo, p_hi = bs.summary([rate(t) for t in base])
    print(f"  {label_ours:36s} {m:9.1f} calls/s  spread {m_lo:.1f} .. {m_hi:.1f}")
    print(f"  {label_peer:36s} {p:9.1f} calls/s  spread {p_lo:.1f} .. {p_hi:.1f}")
    print(f"  ratio ours / peer: {m / p:.2f}x (goal >= {goal}x: {bs.verdict(m / p >= goal, missed='MISSED')})")


def main():
    with bs.fake_provider(HOST, REPLY) as (port, ca_file):
        url = f"https://127.0.0.1:{port}/item"
        service = q.ServiceClient(f"https://{HOST}/")
        client = q.HttpClient()
        session = requests.Session()
        session.verify = ca_file
        session.trust_env = False  # a CA bundle from the environment would replace verify
        session.headers["Host"] = HOST
        peer = httpx.Client(verify=ca_file, headers={"Host": HOST})

        bs.require_equal(service.get("/item") == session.get(url).json() == REPLY, "both sides read the same JSON")
        bs.require_equal(client.get(f"https://{HOST}/item").status == peer.get(url).status_code == 200,
                         "both sides get 200")

        def ours_one():
            for _ in range(CALLS):
                service.get("/item")

        def theirs_one():
            for _ in range(CALLS):
                session.get(url).json()

        def ours_raw():
            for _ in range(CALLS):
                client.get(f"https://{HOST}/item")

        def theirs_raw():
            for _ in range(CALLS):
                peer.get(url)

        print(f"small JSON GET over kept-alive HTTPS on loopback, fake in another process, {ROUNDS} rounds")
        print("ServiceClient.get vs requests Session.get().json(), one thread")
        mine, base = bs.alternate(ours_one, theirs_one, ROUNDS)
        report("ServiceClient.get", "requests (peer)", mine, base, CALLS, 1.5)

        local = threading.local()

        def session_get():
            s = getattr(local, "s", None)
            if s is None:
                s = local.s = requests.Session()
                s.verify = ca_file
                s.trust_env = False
                s.headers["Host"] = HOST
            s.get(url).json()

        print(f"the same, {THREADS} threads")
        mine, base = bs.alternate(threaded(lambda: service.get("/item")), threaded(session_get), ROUNDS)
        report("ServiceClient.get, one client", "requests, a Session per thread", mine, base, CALLS * THREADS, 4)

        print("HttpClient.get vs httpx Client.get, one thread")
        mine, base = bs.alternate(ours_raw, theirs_raw, ROUNDS)
        report("HttpClient.get", "httpx (peer)", mine, base, CALLS, 2)
        peer.close()
        session.close()


if __name__ == "__main__":
    main()
