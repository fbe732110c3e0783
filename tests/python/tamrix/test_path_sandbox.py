"""PathSandbox: a path passes only in its canonical form under the root and
outside the deny list; validating creates nothing."""
import os

import pytest

from quorvel import _quorvel as q


@pytest.fixture
def tree(tmp_path, monkeypatch):
    """root/ with src/main.txt, a link out, a dangling link and a loop;
    other/file beside it; HOME is elsewhere."""
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    root = tmp_path / "root"
    (root / "src").mkdir(parents=True)
    (root / "src" / "main.txt").write_text("x")
    (tmp_path / "other").mkdir()
    (tmp_path / "other" / "file").write_text("y")
    os.symlink(tmp_path / "other" / "file", root / "out")
    os.symlink(root / "src" / "main.txt", root / "in")
    os.symlink(root / "gone", root / "dangling")
    os.symlink(root / "loop_b", root / "loop_a")
    os.symlink(root / "loop_a", root / "loop_b")
    os.open(os.fsencode(str(root)) + b"/\xff.bin", os.O_CREAT | os.O_WRONLY, 0o600)
    os.symlink(os.fsencode(str(root)) + b"/\xff.bin", os.fsencode(str(root / "odd")))
    return tmp_path, root


def listing(path):
    return sorted(os.fsencode(p) for p in os.listdir(os.fsencode(str(path))))


def test_table_of_paths(tree, monkeypatch):
    base, root = tree
    monkeypatch.chdir(root / "src")
    box = q.PathSandbox(str(root))
    r = str(root)
    cases = [
        # (path, expected canonical path, or the exception and the start of its text)
        (f"{r}/src/main.txt", f"{r}/src/main.txt"),
        (f"{r}/src/./main.txt", f"{r}/src/main.txt"),
        (f"{r}//src/../src/main.txt", f"{r}/src/main.txt"),
        (f"{r}/src/", f"{r}/src"),
        (r, r),
        (f"{r}/in", f"{r}/src/main.txt"),
        (f"{r}/new.txt", f"{r}/new.txt"),
        (f"{r}/src/new/", f"{r}/src/new"),
        ("main.txt", f"{r}/src/main.txt"),
        ("../src/new.txt", f"{r}/src/new.txt"),
        (f"{r}/odd", f"{r}/\ufffd.bin"),
        (f"{r}/../other/file", (PermissionError,
                               f"path traversal blocked: {base}/other/file resolves outside project root {r}")),
        (f"{r}/out", (PermissionError, f"path traversal blocked: {base}/other/file resolves outside project root")),
        (f"{r}/..", (PermissionError, f"path traversal blocked: {base} resolves outside project root")),
        (f"{r}/../newfile", (PermissionError, f"path traversal blocked: {base}/newfile resolves outside")),
        ("/", (PermissionError, "path traversal blocked: / resolves outside project root")),
        (f"{r}/dangling", (RuntimeError, f"path resolution failed: {r}/dangling: No such file or directory")),
        (f"{r}/loop_a", (RuntimeError, f"path resolution failed: {r}/loop_a: Too many levels of symbolic links")),
        (f"{r}/nodir/new.txt", (RuntimeError, f"path resolution failed: {r}/nodir: No such file or directory")),
        (f"{r}/nodir/..", (RuntimeError, f"path resolution failed: {r}/nodir: No such file or directory")),
        ("new.txt", (RuntimeError, "path resolution failed: : No such file or directory")),
        ("", (RuntimeError, "path resolution failed: no parent: ")),
        (f"{r}/src/main.txt\0.evil", (RuntimeError, "path resolution failed: ")),
        (f"{r}/new\0", (RuntimeError, "path resolution failed: ")),
    ]
    before = listing(root), listing(root / "src"), listing(base)
    for path, want in cases:
        if isinstance(want, str):
            assert box.validate(path) == want, path
            continue
        kind, text = want
        with pytest.raises(kind) as e:
            box.validate(path)
        assert type(e.value) is kind and str(e.value).startswith(text), (path, str(e.value))
    assert (listing(root), listing(root / "src"), listing(base)) == before
    with pytest.raises(UnicodeEncodeError):
        box.validate(f"{r}/\udcff")
    with pytest.raises(TypeError) as e:
        box.validate(b"/x")
    assert "while processing 'path'" in e.value.__notes__


def test_missing_path_ending_in_dot_dot(tree):
    _, root = tree
    # Nothing is there (a file has no entries), the parent resolves, and the
    # last step is no name.
    path = f"{root}/src/main.txt/.."
    with pytest.raises(RuntimeError) as e:
        q.PathSandbox(str(root)).validate(path)
    assert str(e.value) == "path resolution failed: no filename: " + path


def test_home_deny_list(tmp_path, monkeypatch):
    home = tmp_path / "h"
    for d in [".ssh", ".sshkeys", ".aws/x", ".kube"]:
        (home / d).mkdir(parents=True)
    monkeypatch.setenv("HOME", str(home))
    box = q.PathSandbox(str(home))
    with pytest.raises(PermissionError) as e:
        box.validate(f"{home}/.ssh/id_key")
    assert str(e.value) == f"access denied: {home}/.ssh/id_key matches deny pattern {home}/.ssh"
    with pytest.raises(PermissionError) as e:
        box.validate(f"{home}/.aws/x/../creds")
    assert str(e.value) == f"access denied: {home}/.aws/creds matches deny pattern {home}/.aws"
    with pytest.raises(PermissionError):
        box.validate(f"{home}/.kube")
    assert box.validate(f"{home}/.sshkeys/x") == f"{home}/.sshkeys/x"


def test_home_through_a_link_is_still_denied(tmp_path, monkeypatch):
    real = tmp_path / "real"
    (real / ".ssh").mkdir(parents=True)
    os.symlink(real, tmp_path / "link")
    monkeypatch.setenv("HOME", str(tmp_path / "link"))
    box = q.PathSandbox(str(tmp_path))
    with pytest.raises(PermissionError) as e:
        box.validate(f"{real}/.ssh/id")
    assert str(e.value) == f"access denied: {real}/.ssh/id matches deny pattern {tmp_path}/link/.ssh"


def test_system_trees_denied(monkeypatch, tmp_path):
    monkeypatch.setenv("HOME", str(tmp_path))
    box = q.PathSandbox("/")
    with pytest.raises(PermissionError) as e:
        box.validate("/etc/passwd")
    assert str(e.value) == "access denied: /etc/passwd matches deny pattern /etc"
    with pytest.raises(PermissionError):
        box.validate("/proc/self/status")
    assert box.validate("/etcetera") == "/etcetera"


def test_construction(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    box = q.PathSandbox(".")
    assert box.project_root == os.path.realpath(tmp_path)
    assert repr(box) == f"PathSandbox('{os.path.realpath(tmp_path)}')"
    f = tmp_path / "plain"
    f.write_text("")
    assert q.PathSandbox(str(f)).project_root == str(f)
    for root, tail in [(str(tmp_path / "missing"), ": No such file or directory"), ("a\0b", ": ")]:
        with pytest.raises(RuntimeError) as e:
            q.PathSandbox(root)
        assert str(e.value).startswith("sandbox creation failed: " + root + tail)
    with pytest.raises(TypeError) as e:
        q.PathSandbox(None)
    assert "while processing 'project_root'" in e.value.__notes__


def test_empty_home_falls_back_to_the_password_database(tmp_path, monkeypatch):
    import pwd
    monkeypatch.setenv("HOME", "")
    pw_home = pwd.getpwuid(os.getuid()).pw_dir
    box = q.PathSandbox("/")
    target = os.path.join(pw_home, ".gnupg")
    if os.path.isdir(pw_home):
        with pytest.raises(PermissionError) as e:
            box.validate(target)
        assert str(e.value).endswith(f" matches deny pattern {pw_home.rstrip('/')}/.gnupg")
    else:
        with pytest.raises(RuntimeError):
            box.validate(target)
