"""ImageInput and AudioInput: bytes from every accepted kind of value,
format names, strict Base64 with its fault texts, files found by their
extension before they are opened, the renderings, and exact byte round
trips over random data."""
import base64
import inspect
import os
import random

import pytest

from quorvel import _quorvel as q

IMAGE = (q.ImageInput, "image", "description")
AUDIO = (q.AudioInput, "audio", "language")


@pytest.mark.parametrize("cls, fmt, extra, shown", [
    (q.ImageInput, "png", None, "ImageInput(format='png', size=0, description=None)"),
    (q.ImageInput, "png", "", 'ImageInput(format=\'png\', size=0, description=Some(""))'),
    (q.ImageInput, "png", 'a "cat"\n', 'ImageInput(format=\'png\', size=0, description=Some("a \\"cat\\"\\n"))'),
    (q.ImageInput, "png", "it's", "ImageInput(format='png', size=0, description=Some(\"it's\"))"),
    (q.AudioInput, "wav", None, "AudioInput(format='wav', size=0, language=None)"),
    (q.AudioInput, "wav", "en", 'AudioInput(format=\'wav\', size=0, language=Some("en"))'),
])
def test_empty_data_and_reprs(cls, fmt, extra, shown):
    m = cls(b"", fmt, extra)
    assert repr(m) == shown
    assert (m.data, m.to_base64()) == (b"", "")
    assert getattr(m, "description" if cls is q.ImageInput else "language") == extra


def test_sizes_and_data_uris():
    assert repr(q.AudioInput(b"abcd", "wav")) == "AudioInput(format='wav', size=4, language=None)"
    assert repr(q.ImageInput(b"abcd", "png")) == "ImageInput(format='png', size=4, description=None)"
    for fmt, mime in [("png", "image/png"), ("jpg", "image/jpeg"), ("gif", "image/gif"), ("WebP", "image/webp")]:
        assert q.ImageInput(b"", fmt).to_data_uri() == f"data:{mime};base64,"
        assert q.ImageInput(b"\xff\x00", fmt).to_data_uri() == f"data:{mime};base64,/wA="
    assert not hasattr(q.AudioInput(b"", "mp3"), "to_data_uri")


@pytest.mark.parametrize("kind, given, stored", [
    (IMAGE, "PNG", "png"), (IMAGE, "Jpg", "jpeg"), (IMAGE, "JPEG", "jpeg"), (IMAGE, "WEBP", "webp"),
    (IMAGE, "gif", "gif"), (AUDIO, "MP3", "mp3"), (AUDIO, "Flac", "flac"), (AUDIO, "m4A", "m4a"),
    (AUDIO, "ogg", "ogg"), (AUDIO, "WAV", "wav"),
])
def test_format_names_accepted(kind, given, stored):
    cls = kind[0]
    assert cls(b"x", given).format == stored
    assert cls.from_base64("eA==", given).format == stored


@pytest.mark.parametrize("kind, given, lowered", [
    (IMAGE, " png", " png"), (IMAGE, "tiff", "tiff"), (IMAGE, "BMP", "bmp"), (IMAGE, "svg", "svg"),
    (IMAGE, ".png", ".png"), (IMAGE, "", ""), (IMAGE, "PNG\n", "png\n"),
    (AUDIO, "mp4", "mp4"), (AUDIO, "MPEG", "mpeg"), (AUDIO, "oga", "oga"), (AUDIO, " mp3", " mp3"),
    (AUDIO, "ÀAC", "àac"),
])
def test_format_names_refused(kind, given, lowered):
    cls, noun, _ = kind
    text = f"configuration error: unsupported {noun} format: {lowered}"
    for call in (lambda: cls(b"x", given), lambda: cls.from_base64("AAAA", given),
                 lambda: cls.from_base64("not base64!", given)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == text


@pytest.mark.parametrize("kind", [IMAGE, AUDIO])
@pytest.mark.parametrize("data, expected", [
    (b"\x00\xff", b"\x00\xff"), (bytearray(b"ab"), b"ab"), ([0, 255, 7], b"\x00\xff\x07"), ((1, 2), b"\x01\x02"),
    (memoryview(b"mv"), b"mv"), (range(3), b"\x00\x01\x02"),
])
def test_data_kinds_accepted(kind, data, expected):
    m = kind[0](data, "png" if kind is IMAGE else "mp3")
    assert m.data == expected and type(m.data) is bytes
    assert m.data is not m.data  # a fresh copy on every read


@pytest.mark.parametrize("kind", [IMAGE, AUDIO])
@pytest.mark.parametrize("data, exc", [
    ("text", TypeError), (5, TypeError), (None, TypeError), ([256], OverflowError), ([-1], OverflowError),
    (["a"], TypeError), ({1, 2}, TypeError),
])
def test_data_kinds_refused(kind, data, exc):
    with pytest.raises(exc) as e:
        kind[0](data, "png" if kind is IMAGE else "mp3")
    assert "while processing 'data'" in "".join(getattr(e.value, "__notes__", []))


@pytest.mark.parametrize("kind", [IMAGE, AUDIO])
@pytest.mark.parametrize("args, param", [
    ((b"", 5), "format"), ((b"", "png", 5), "EXTRA"), ((b"", None), "format"),
])
def test_other_arguments_must_be_str(kind, args, param):
    cls, _, extra = kind
    with pytest.raises(TypeError) as e:
        cls(*args)
    assert f"while processing '{extra if param == 'EXTRA' else param}'" in "".join(e.value.__notes__)
    for call, name in [(lambda: cls.from_base64(b"AAAA", "png"), "encoded"), (lambda: cls.from_base64("AAAA", 1), "format"),
                       (lambda: cls.from_file(b"x.png"), "path")]:
        with pytest.raises(TypeError) as e:
            call()
        assert f"while processing '{name}'" in "".join(e.value.__notes__)


def test_data_is_copied_at_construction():
    buf = bytearray(b"abc")
    m = q.ImageInput(buf, "png")
    buf[0] = ord("z")
    buf.extend(b"more")  # the buffer is no longer held
    assert m.data == b"abc"


@pytest.mark.parametrize("encoded, decoded", [
    ("AAAA", b"\x00\x00\x00"), ("", b""), ("/w==", b"\xff"), ("AP8=", b"\x00\xff"), ("+/+/", b"\xfb\xff\xbf"),
])
def test_base64_accepted(encoded, decoded):
    for cls, fmt in ((q.ImageInput, "gif"), (q.AudioInput, "wav")):
        m = cls.from_base64(encoded, fmt)
        assert m.data == decoded and m.to_base64() == encoded
        assert getattr(m, "description" if cls is q.ImageInput else "language") is None


@pytest.mark.parametrize("encoded, fault", [
    ("AAA", "Invalid padding"),
    ("AA=", "Invalid padding"),
    ("AA===", "Invalid padding"),
    ("AAAA=", "Invalid padding"),
    ("A", "Invalid input length: 1"),
    ("AAAAA===", "Invalid input length: 5"),
    ("AA AA", "Invalid symbol 32, offset 2."),
    ("AAAA\n", "Invalid symbol 10, offset 4."),
    ("AA-_", "Invalid symbol 45, offset 2."),
    ("A=AA", "Invalid symbol 61, offset 1."),
    ("AB==", "Invalid last symbol 66, offset 1."),
    ("AAB=", "Invalid last symbol 66, offset 2."),
    ("é", "Invalid symbol 195, offset 0."),
])
def test_base64_faults(encoded, fault):
    for cls, noun, fmt in ((q.ImageInput, "image", "png"), (q.AudioInput, "audio", "mp3")):
        with pytest.raises(ValueError) as e:
            cls.from_base64(encoded, fmt)
        assert str(e.value) == f"configuration error: invalid base64 {noun} data: {fault}"


@pytest.mark.parametrize("kind", [IMAGE, AUDIO])
def test_from_file(kind, tmp_path):
    cls, noun, _ = kind
    ext, upper, canonical, missing_bad = ("png", "JPG", "jpeg", "bmp") if kind is IMAGE else ("mp3", "M4A", "m4a", "aac")
    payload = bytes(range(256)) * 3
    ok = tmp_path / f"clip.{upper}"
    ok.write_bytes(payload)
    m = cls.from_file(str(ok))
    assert (m.data, m.format) == (payload, canonical)
    assert getattr(m, "description" if kind is IMAGE else "language") is None

    (tmp_path / "d.ir").mkdir()
    (tmp_path / "d.ir" / "plain").write_bytes(b"x")
    (tmp_path / f".{ext}").write_bytes(b"x")
    (tmp_path / "nodot").write_bytes(b"x")
    for p in [tmp_path / f".{ext}", tmp_path / "nodot", tmp_path / "d.ir" / "plain", ""]:
        with pytest.raises(ValueError) as e:
            cls.from_file(str(p))
        assert str(e.value) == f"configuration error: cannot determine {noun} format: file has no extension: {p}"

    for p, lowered in [(tmp_path / "trailing.", ""), (tmp_path / f"missing.{missing_bad}", missing_bad),
                       (tmp_path / "missing.TIFF", "tiff")]:
        with pytest.raises(ValueError) as e:
            cls.from_file(str(p))
        assert str(e.value) == f"configuration error: unsupported {noun} format: {lowered}"

    gone = tmp_path / f"missing.{ext}"
    with pytest.raises(ValueError) as e:
        cls.from_file(str(gone))
    assert str(e.value).startswith(f"configuration error: failed to read {noun} file {gone}: No such file or directory")
    folder = tmp_path / f"folder.{ext}"
    folder.mkdir()
    with pytest.raises(ValueError) as e:
        cls.from_file(str(folder))
    assert str(e.value).startswith(f"configuration error: failed to read {noun} file {folder}: ")


def test_classes_are_final_and_signed():
    for cls, sig in [(q.ImageInput, "(data, format, description=None)"), (q.AudioInput, "(data, format, language=None)")]:
        assert str(inspect.signature(cls)) == sig
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    names = list(q.__all__)
    assert names.index("AudioInput") == names.index("ImageInput") + 1


# Lengths around the Base64 group edges, and past 1 MiB and 2 MiB.
LENGTHS = [0, 1, 2, 3, 4, 5, 255, 256, 257, 1 << 20, (1 << 20) + 1, (2 << 20) - 1, 2 << 20]


@pytest.mark.parametrize("length", LENGTHS)
def test_exact_byte_round_trips(length, tmp_path):
    rng = random.Random(length)  # seeded: the ids above are fixed, the data is reproducible
    data = bytes(rng.getrandbits(8) for _ in range(min(length, 4096)))
    data = (data * (length // max(len(data), 1) + 1))[:length] if length > 4096 else data
    if length >= 256:
        data = bytes(range(256)) + data[256:]  # every byte value present
    assert len(data) == length
    img = q.ImageInput(data, "png")
    aud = q.AudioInput(bytearray(data), "flac")
    encoded = base64.b64encode(data).decode()
    assert img.data == data and aud.data == data
    assert img.to_base64() == encoded and aud.to_base64() == encoded
    assert q.ImageInput.from_base64(img.to_base64(), "png").data == data
    assert q.AudioInput.from_base64(aud.to_base64(), "flac").data == data
    uri = img.to_data_uri()
    prefix = "data:image/png;base64,"
    assert uri.startswith(prefix) and base64.b64decode(uri[len(prefix):], validate=True) == data
    for cls, name in ((q.ImageInput, "f.png"), (q.AudioInput, "f.flac")):
        path = tmp_path / name
        path.write_bytes(data)
        assert cls.from_file(str(path)).data == data
