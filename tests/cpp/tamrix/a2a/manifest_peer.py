"""Reads written manifests back with Python's tomllib for the manifest
writer's cross-check.

argv[1] names a directory of pairs N.toml and N.json: the TOML text our
writer made, and the fields it was made from as a JSON object (absent
optional fields left out). Prints one line per pair: "N ok", or "N" and
what tomllib read when it differs.
"""
import json
import os
import sys
import tomllib

directory = sys.argv[1]
for name in sorted(n[:-5] for n in os.listdir(directory) if n.endswith(".toml")):
    with open(os.path.join(directory, name + ".toml"), "rb") as f:
        read = tomllib.load(f)
    with open(os.path.join(directory, name + ".json"), encoding="utf-8") as f:
        expected = json.load(f)
    print(name, "ok" if read == expected else json.dumps(read, sort_keys=True))
