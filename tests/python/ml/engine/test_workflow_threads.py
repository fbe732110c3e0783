"""A workflow over a registered Python estimator on the whole pool: the
search releases the interpreter lock, each candidate's fits take it back
on their own copies, and the run ends with the answer one thread gives."""
import json
import os
import subprocess
import sys

SCRIPT = r"""
import json, os, sys
sys.path[:0] = %(path)r
os.sched_setaffinity(0, %(cpus)r)
import numpy as np
import quorvel.ml as ml

class Shifted:
    def __init__(self, shift=0.0):
        self.shift = shift
    def get_params(self):
        return {"shift": self.shift}
    def set_params(self, **kw):
        self.__dict__.update(kw)
        return self
    def fit(self, X, y):
        self.mean = float(np.mean(y)) + self.shift
        return self
    def predict(self, X):
        return np.full(len(X), self.mean)

ml.register_estimator(Shifted)
rng = np.random.default_rng(4)
x = rng.normal(size=(300, 4))
y = x[:, 0] + rng.normal(size=300)
e = ml.MlEngine()
grid = {"shift": [float(s) for s in np.linspace(-1.0, 1.0, 17)]}
out = e.workflow(Shifted(), grid, scoring="neg_mean_squared_error", cv=8, cv_seed=3).run(x, y, e)
print(json.dumps({"best": out["best_params"], "score": out["best_score"]}))
"""


def run_on(cpus):
    script = SCRIPT % {"path": sys.path, "cpus": cpus}
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, timeout=60, text=True)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_python_estimator_search_on_many_threads_matches_one():
    available = sorted(os.sched_getaffinity(0))
    wide = run_on(available[:16])
    narrow = run_on(available[:1])
    assert wide == narrow
    assert abs(wide["best"]["shift"]) < 0.2
