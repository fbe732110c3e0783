"""The native module under its own top-level name: its exception classes
report `__module__` "_quorvel", which pickle and tracebacks import by that
name. Importing this module gives the very module object quorvel imports."""

import sys

from quorvel import _quorvel as _module

sys.modules[__name__] = _module
