"""The one check of a refused constructor call, for the tables of the class
tests: the exception's class, its text when one is given, and the note
"while processing '<keyword>'" (none at all when no keyword is named)."""
import pytest


def assert_refused(make, error, text, note):
    with pytest.raises(error) as raised:
        make()
    if text is not None:
        assert str(raised.value) == text
    notes = getattr(raised.value, "__notes__", [])
    if note is None:
        assert not any("while processing" in n for n in notes)
    else:
        assert f"while processing '{note}'" in notes
