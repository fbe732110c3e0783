"""An independent derivation of the audit chain's tip, on json and PyNaCl.

    /usr/bin/python3 anchor_chain_reference.py <root>

Every folder <root>/<case> holds `key` (the operational verifying key, 64
hexadecimal digits) and `anchors/`. One line per case, in name order:

    <case> tip <anchor id or -> <signed anchors> <excluded entries>
    <case> error <duplicate | no_tip | ambiguous | cycle | unreachable | io>
"""
import json
import os
import re
import stat
import sys

import nacl.exceptions
import nacl.signing

REQUIRED = ("anchor_id", "anchor_type", "record_id", "record_hash", "signature", "created_at")
TIME = re.compile(r"^\d{4}-\d\d-\d\d[Tt]\d\d:\d\d:\d\d(\.\d+)?([Zz]|[+-]\d\d:\d\d)$")
HEX = re.compile(r"^[0-9a-fA-F]{128}$")


class Duplicate(Exception):
    pass


def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise Duplicate()
    return dict(pairs)


def read_anchor(path):
    """The anchor's members, or None when the file does not read as one."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        data = b""
        while True:
            part = os.read(fd, 1 << 16)
            if not part:
                break
            data += part
    finally:
        os.close(fd)
    try:
        value = json.loads(data.decode("utf-8"), object_pairs_hook=no_duplicates)
    except (UnicodeDecodeError, ValueError, Duplicate):
        return None
    if not isinstance(value, dict):
        return None
    for key in REQUIRED:
        if not isinstance(value.get(key), str):
            return None
    parent = value.get("parent_anchor_id")
    if parent is not None and not isinstance(parent, str):
        return None
    if not TIME.match(value["created_at"]):
        return None
    return value


def signed(anchor, key):
    if not HEX.match(anchor["signature"]):
        return False
    try:
        nacl.signing.VerifyKey(key).verify(anchor["record_hash"].encode(), bytes.fromhex(anchor["signature"]))
        return True
    except (nacl.exceptions.BadSignatureError, nacl.exceptions.CryptoError, ValueError):
        return False


def derive(anchors_dir, key):
    if not os.path.isdir(anchors_dir):
        return ("tip", "-", 0, 0)
    try:
        names = os.listdir(anchors_dir)
    except OSError:
        return ("error", "io")
    excluded = 0
    listed = []
    for name in names:
        dot = name.rfind(".")
        if dot <= 0 or name[dot + 1:] != "json":
            continue
        anchor = read_anchor(os.path.join(anchors_dir, name))
        if anchor is None or not signed(anchor, key):
            excluded += 1
            continue
        listed.append(anchor)
    by_id = {}
    for a in listed:
        if a["anchor_id"] in by_id:
            return ("error", "duplicate")
        by_id[a["anchor_id"]] = a
    if not by_id:
        return ("tip", "-", 0, excluded)
    claimed = {a.get("parent_anchor_id") for a in listed if a.get("parent_anchor_id") is not None}
    tips = sorted(i for i in by_id if i not in claimed)
    if not tips:
        return ("error", "no_tip")
    if len(tips) > 1:
        return ("error", "ambiguous")
    visited = set()
    at = tips[0]
    while True:
        if at in visited:
            return ("error", "cycle")
        visited.add(at)
        parent = by_id[at].get("parent_anchor_id")
        if parent is None or parent not in by_id:
            break
        at = parent
    if len(visited) < len(by_id):
        return ("error", "unreachable")
    return ("tip", tips[0], len(by_id), excluded)


def main():
    root = sys.argv[1]
    out = []
    for case in sorted(os.listdir(root)):
        with open(os.path.join(root, case, "key")) as f:
            key = bytes.fromhex(f.read().strip())
        result = derive(os.path.join(root, case, "anchors"), key)
        out.append(case + " " + " ".join(str(x) for x in result))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
