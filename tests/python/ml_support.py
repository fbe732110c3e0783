"""What the ML class tests share: a call refused with the conversion error
that names its argument."""
import pytest


def assert_refused(make, error, text, note):
    """make() raises `error`; with its message `text` unless that is None,
    and with the note "while processing '<note>'" (none at all for None)."""
    with pytest.raises(error) as raised:
        make()
    if text is not None:
        assert str(raised.value) == text
    notes = getattr(raised.value, "__notes__", [])
    if note is None:
        assert not any("while processing" in n for n in notes)
    else:
        assert f"while processing '{note}'" in notes
