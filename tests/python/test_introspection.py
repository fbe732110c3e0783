"""help(), pydoc and inspect over the whole module: every exported name and
every method and attribute of every class."""
import inspect
import keyword
import os
import pathlib
import pydoc
import subprocess
import sys

import pytest

from quorvel import _quorvel as q
from test_surface import PRIVATE, SURFACE

METHOD_KINDS = ("method_descriptor", "classmethod_descriptor", "builtin_function_or_method", "staticmethod")


def classes():
    names = [row[0] for row in SURFACE + PRIVATE]
    return [(name, getattr(q, name)) for name in names if isinstance(getattr(q, name), type)]


def members(only=None):
    """(qualified name, name, the object as Python code reaches it) of every
    method and attribute the module's classes define."""
    rows = []
    for class_name, cls in classes():
        if only is not None and class_name != only:
            continue
        for name, raw in vars(cls).items():
            kind = type(raw).__name__
            if name == "__new__":
                continue  # the interpreter's own wrapper; the class carries the constructor's signature
            if kind in METHOD_KINDS:
                rows.append((f"{class_name}.{name}", name, getattr(cls, name)))
            elif kind == "getset_descriptor" and name not in ("__dict__", "__weakref__"):
                rows.append((f"{class_name}.{name}", name, raw))
    return rows


def vars_of(qualified):
    class_name, name = qualified.split(".", 1)
    return vars(getattr(q, class_name))[name]


def keyword_parameter(text_signature):
    # A parameter named with a Python keyword (`from`) is callable through
    # **kwargs but has no inspect.Parameter.
    names = text_signature.strip("()").replace("*", "").split(",")
    return any(keyword.iskeyword(n.split("=")[0].strip()) for n in names)


def test_text_signatures_parse_wherever_the_table_gives_one():
    wrong = []
    for name, _kind, text_signature, _ in SURFACE:
        obj = getattr(q, name)
        try:
            signature = inspect.signature(obj)
        except ValueError:
            if text_signature is not None and not keyword_parameter(text_signature):
                wrong.append((name, text_signature, "ValueError"))
            continue
        if text_signature is not None and keyword_parameter(text_signature):
            wrong.append((name, text_signature, "parsed"))
        elif text_signature is not None:
            parsed = inspect._signature_fromstr(inspect.Signature, obj, text_signature)
            if signature != parsed:
                wrong.append((name, text_signature, str(signature)))
    assert wrong == []
    # The one spelled name Python cannot bind by keyword.
    assert [name for name, _, sig, _ in SURFACE if sig and keyword_parameter(sig)] == ["delegate_is_legal_transition"]


def test_every_method_has_a_text_signature_that_parses():
    wrong = []
    for qualified, name, obj in members():
        if type(obj).__name__ == "getset_descriptor":
            continue
        text = obj.__text_signature__
        if text is None:
            wrong.append((qualified, "no text signature", (obj.__doc__ or "")[:60]))
            continue
        first = text[1:].split(",")[0].split(")")[0]
        # Instance methods bind $self, class methods $cls; a static method
        # binds nothing.
        expected = {"method_descriptor": "$self", "classmethod_descriptor": "$cls"}.get(type(vars_of(qualified)).__name__)
        if expected and first != expected:
            wrong.append((qualified, text, f"binds {first}"))
        try:
            inspect.signature(obj)
        except ValueError as e:
            wrong.append((qualified, text, str(e)))
    assert wrong == []


def test_docstrings_open_with_the_signature_the_interpreter_split_off():
    # The frame writes "name(arguments)\n--\n\n" ahead of the text; one the
    # interpreter did not recognise stays at the head of __doc__.
    objects = [(name, name, getattr(q, name)) for name, *_ in SURFACE + PRIVATE] + members()
    unsplit = [qualified for qualified, name, obj in objects
               if (obj.__doc__ or "").startswith(name + "(") or (obj.__doc__ or "").startswith("--")]
    assert unsplit == []


def rendering_faults(qualified, name, obj):
    text = pydoc.render_doc(obj, renderer=pydoc.plaintext)
    body = [line.lstrip(" |").rstrip() for line in text.splitlines()[2:] if line.strip(" |")]
    if not body:
        return [(qualified, "empty page")]
    text_signature = getattr(obj, "__text_signature__", None)
    if text_signature is None:
        return []
    if keyword_parameter(text_signature):
        return [] if body[0] == name + "(...)" else [(qualified, body[0])]
    shown = name + str(inspect.signature(obj))
    if isinstance(obj, type):
        # "class Name(object)", then the constructor's line, which pydoc
        # leaves out for one without arguments.
        ok = body[1] == shown or (shown == name + "()" and shown not in body)
        return [] if ok else [(qualified, body[1])]
    ok = body[0] == shown or body[0].startswith(shown + " method of ")
    return [] if ok else [(qualified, body[0])]


@pytest.mark.parametrize("name", [name for name, *_ in SURFACE + PRIVATE])
def test_pydoc_renders_each_name_and_member_with_its_signature_first(name):
    obj = getattr(q, name)
    rows = [(name, name, obj)]
    if isinstance(obj, type):
        rows += members(only=name)
    assert [fault for row in rows for fault in rendering_faults(*row)] == []


# Every thread imports the package at once in a fresh interpreter, where the
# import itself races, then renders help() for every exported name; each
# thread's pages must equal the ones one thread renders alone afterwards.
THREADED_HELP = r"""
import hashlib, importlib, io, pydoc, sys, threading
THREADS = 16
gate = threading.Barrier(THREADS)
pages, errors = {}, []

def run(index):
    try:
        gate.wait()
        quorvel = importlib.import_module("quorvel")
        for sub in ("quorvel.ml", "quorvel.distill", "quorvel.align", "quorvel.mcp", "quorvel.vorda"):
            importlib.import_module(sub)
        names = list(quorvel.__all__)
        # Each thread starts at its own place, so first uses meet mid-list.
        names = names[index * 61 % len(names):] + names[:index * 61 % len(names)]
        out = io.StringIO()
        helper = pydoc.Helper(input=io.StringIO(), output=out)
        digests = {}
        for name in names:
            out.seek(0)
            out.truncate()
            helper.help(getattr(quorvel, name))
            digests[name] = hashlib.sha256(out.getvalue().encode()).hexdigest()
        pages[index] = digests
    except BaseException as e:
        errors.append(f"{index}: {e!r}")

threads = [threading.Thread(target=run, args=(i,)) for i in range(THREADS)]
for t in threads:
    t.start()
for t in threads:
    t.join()
assert errors == [], errors
import quorvel
out = io.StringIO()
helper = pydoc.Helper(input=io.StringIO(), output=out)
alone = {}
for name in quorvel.__all__:
    out.seek(0)
    out.truncate()
    helper.help(getattr(quorvel, name))
    alone[name] = hashlib.sha256(out.getvalue().encode()).hexdigest()
differ = sorted({name for digests in pages.values() for name in alone if digests.get(name) != alone[name]})
print(len(pages), len(alone), differ[:10])
"""


def test_sixteen_threads_import_and_call_help_on_every_name(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", THREADED_HELP], cwd=tmp_path, env=env, capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.split() == ["16", str(len(q.__all__)), "[]"]
