"""One process of the fenced-counter test: THREADS threads each take the
lock INCREMENTS times and, holding it, read-modify-write a counter file that
also keeps the highest fence it has seen. Prints the fences it used and the
number of writes that saw a fence not above the stored one, as JSON."""
import json
import sys
import threading
import time

import quorvel._quorvel as q


def main():
    url, path, threads, increments = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    lock = q.SqlxDistributedLock(url)
    fences = []
    regressions = []
    guard = threading.Lock()

    def work():
        for _ in range(increments):
            lease = lock.acquire("counter", 10.0, 15.0)
            with open(path, "r+") as f:
                value, last_fence = (int(x) for x in f.read().split())
                time.sleep(0.001)  # widen the window a broken lock would let others into
                if lease.fence <= last_fence:
                    with guard:
                        regressions.append(lease.fence)
                f.seek(0)
                f.write(f"{value + 1} {lease.fence}")
                f.truncate()
            lock.release(lease)
            with guard:
                fences.append(lease.fence)

    workers = [threading.Thread(target=work) for _ in range(threads)]
    for t in workers:
        t.start()
    for t in workers:
        t.join()
    print(json.dumps({"fences": fences, "regressions": regressions}))


if __name__ == "__main__":
    main()
