"""Multipart bodies as extractor handlers receive them: the UploadFile and
Multipart classes, their spill files, and the parse refusals."""
import gc
import glob
import os

import pytest

from extract_kit import call, multipart_body
from quorvel import _quorvel as q
from serve_kit import bound, post, served

MIB = 1048576


def spill_files():
    # Where the server spills: $TMPDIR, read at each spill.
    return set(glob.glob(os.path.join(os.environ.get("TMPDIR", "/tmp"), "quorvel-vorda-upload-*")))


@pytest.fixture
def captured(monkeypatch, tmp_path):
    """A server whose /api/up handler keeps the Multipart it was given,
    spilling into a folder of its own so that uploads elsewhere on the
    machine do not show among its files."""
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    v, port = bound()
    kept = []

    def up(form: q.Multipart):
        kept.append(form)
        return len(form)

    v.handler_extract("up", up)
    with served(v, port):
        def send(fields):
            body, headers = multipart_body(fields)
            status, count = call(port, "/api/up", body, headers)
            assert status == 200, count
            return kept.pop()
        yield send, port


def test_classes_have_no_constructor():
    for cls in (q.UploadFile, q.Multipart):
        assert cls.__module__ == "quorvel._quorvel"
        with pytest.raises(TypeError):
            cls()


def test_accessors_keep_order_and_identity(captured):
    send, _ = captured
    form = send([("x", "first"), ("f", ("a.txt", b"file", "text/plain")), ("x", "second"),
                 ("g", ("b.bin", b"\x00"))])
    parts = form.fields()
    assert [p.field_name for p in parts] == ["x", "f", "x", "g"]
    assert form.fields() is not parts and form.fields() == parts
    assert form.field("x") is parts[0] and form.field(name="x").read() == b"first"
    assert form.field("X") is None and form.field("missing") is None
    assert form.fields_named("x") == [parts[0], parts[2]] and form.fields_named("none") == []
    assert form.files() == [parts[1], parts[3]]
    assert len(form) == 4 and bool(form) and repr(form) == "Multipart(fields=4)"
    f = parts[1]
    assert (f.filename, f.content_type, f.size, f.is_file()) == ("a.txt", "text/plain", 4, True)
    assert repr(f) == 'UploadFile(field_name="f", filename=Some("a.txt"), content_type=Some("text/plain"), size=4)'
    with pytest.raises(TypeError):
        form[0]
    with pytest.raises(TypeError):
        iter(form)
    with pytest.raises(TypeError, match="not an instance of 'str'") as caught:
        form.field(1)
    assert caught.value.__notes__ == ["while processing 'name'"]
    with pytest.raises(AttributeError):
        f.size = 3
    with pytest.raises(TypeError):
        len(f)


def test_a_plain_field_and_an_empty_form(captured):
    send, _ = captured
    field = send([("f", "hello")]).field("f")
    assert (field.filename, field.content_type, field.is_file()) == (None, None, False)
    assert repr(field) == 'UploadFile(field_name="f", filename=None, content_type=None, size=5)'


def test_repr_escapes_quotes_backslashes_and_controls():
    v, port = bound()
    got = []

    def up(form: q.Multipart):
        got.append(repr(form.fields()[0]))

    v.handler_extract("up", up)
    body = (b'--B\r\nContent-Disposition: form-data; name="a\\"b\\\\c\td"; filename="n\\"1\t"\r\n'
            b"Content-Type: text/x\r\n\r\nv\r\n--B--\r\n")
    with served(v, port):
        assert post(port, "/api/up", body, {"Content-Type": "multipart/form-data; boundary=B"})[0] == 204
    assert got == ['UploadFile(field_name="a\\"b\\\\c\\td", filename=Some("n\\"1\\t"), '
                   'content_type=Some("text/x"), size=1)']


def test_an_empty_form_is_false():
    v, port = bound()
    got = []

    def up(form: q.Multipart):
        got.append((len(form), bool(form), repr(form), form.fields(), form.files()))

    v.handler_extract("up", up)
    boundary = "b0undary"
    with served(v, port):
        status, _, _ = post(port, "/api/up", f"--{boundary}--\r\n".encode(),
                            {"Content-Type": f"multipart/form-data; boundary={boundary}"})
    assert status == 204
    assert got == [(0, False, "Multipart(fields=0)", [], [])]


@pytest.mark.parametrize("size, spilled", [(MIB, False), (MIB + 1, True)])
def test_large_parts_spill_and_go_with_the_last_reference(captured, size, spilled):
    send, _ = captured
    data = bytes(range(256)) * (size // 256) + b"z" * (size % 256)
    before = spill_files()
    form = send([("f", ("big.bin", data))])
    part = form.field("f")
    made = spill_files() - before
    assert len(made) == (1 if spilled else 0)
    for path in made:
        name = os.path.basename(path)
        assert len(name) == len("quorvel-vorda-upload-") + 6 and name[-6:].isalnum()
    assert part.size == size and part.read() == data and part.read() is not part.read()
    del form
    gc.collect()
    assert spill_files() - before == made  # the part alone keeps its file
    del part
    gc.collect()
    assert spill_files() - before == set()


def test_reading_a_deleted_spill_file_fails(captured):
    send, _ = captured
    before = spill_files()
    part = send([("f", ("big.bin", b"y" * (MIB + 1)))]).field("f")
    (path,) = spill_files() - before
    os.unlink(path)
    for _ in range(2):  # nothing cached: each read tries again
        with pytest.raises(ValueError, match="^multipart field read failed: temp file read failed: "):
            part.read()
    assert part.size == MIB + 1


@pytest.mark.parametrize("filename, reason", [
    ("", "empty filename"),
    ("a/b", "filename contains a path separator"),
    ("..", "filename is a path-traversal segment"),
])
def test_unsafe_file_names_are_refused(filename, reason):
    v, port = bound()
    ran = []
    def up(form: q.Multipart):
        ran.append(1)

    v.handler_extract("up", up)
    boundary = "xyz"
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"f\"; filename=\"{filename}\"\r\n\r\n"
            f"data\r\n--{boundary}--\r\n").encode()
    with served(v, port):
        status, payload = call(port, "/api/up", body, {"Content-Type": f"multipart/form-data; boundary={boundary}"})
    assert (status, payload) == (400, {"code": "INVALID_INPUT",
                                       "error": f"invalid input: multipart field f has unsafe filename: {reason}"})
    assert ran == []


def test_not_multipart_is_refused():
    v, port = bound()
    def up(form: q.Multipart):
        return 0

    v.handler_extract("up", up)
    with served(v, port):
        status, payload = call(port, "/api/up", {"a": 1})
    assert status == 400 and payload == {"code": "INVALID_INPUT", "error":
                                         "invalid input: invalid multipart content-type: expected multipart/form-data, got "
                                         "application/json"}
