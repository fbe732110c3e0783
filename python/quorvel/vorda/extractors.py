"""What an extractor handler's parameters may ask of a request.

A handler registered with `Vorda.handler_extract` or `Vorda.endpoint_extract`
declares by each parameter's annotation what it receives; the native side
recognises the markers below by class name, so `Path`, `Path[int]` and
`Optional[Path[int]]` all name a path parameter::

    from quorvel.vorda.extractors import Depends, Headers, Path, Query

    def get_user(user_id: Path[int], q: Query, headers: Headers, db=Depends(open_db)):
        ...

A subscripted marker (`Path[int]`) is a subclass of the marker that carries
its type argument as `__type_arg__`; the platform calls it with the raw value
(a `Query` type argument with the query's items as keyword arguments).

`Request` is what a parameter annotated `Request` receives, once per request.
A handler raising `VordaHandlerError(status_code, body)` answers with that
status and body; any other exception answers 400 with its text.
"""

__all__ = [
    "Bytes",
    "Depends",
    "Headers",
    "Path",
    "Query",
    "Request",
    "State",
    "TypedHeader",
    "VordaHandlerError",
]


class _Marker:
    """A marker class; `Marker[T]` is a subclass of it carrying T."""

    __type_arg__ = None

    def __class_getitem__(cls, type_arg):
        # The subclass keeps the marker's own name: classification is by name.
        return type(cls.__name__, (cls,), {"__type_arg__": type_arg, "__module__": cls.__module__})


class Headers(_Marker):
    """Every request header, as a `multidict.CIMultiDict`."""


class Bytes(_Marker):
    """The raw request body, as `bytes`."""


class State(_Marker):
    """The application state bound when the handler was registered."""


class Path(_Marker):
    """The URL path capture named after the parameter (`None` without one)."""


class Query(_Marker):
    """The query parameters as a dict of str, the first value of each name."""


class TypedHeader(_Marker):
    """The first value of the header named after the parameter, `_` read as `-`."""


class Depends:
    """A default value naming a dependency: `db=Depends(open_db)`.

    The dependable is called with no arguments once per request when
    `use_cache` is true (shared by every parameter naming it), else once per
    parameter; an override set on the `Vorda` object replaces it.
    """

    __slots__ = ("dependable", "use_cache")

    def __init__(self, dependable, use_cache=True):
        self.dependable = dependable
        self.use_cache = use_cache

    def __repr__(self):
        name = getattr(self.dependable, "__qualname__", None) or repr(self.dependable)
        return f"Depends({name}, use_cache={self.use_cache!r})"


class Request:
    """One request as an extractor handler sees it."""

    __slots__ = ("method", "path", "raw_query", "query", "headers", "cookies", "path_params")

    def __init__(self, *, method, path, raw_query, query, headers, cookies, path_params):
        self.method = method
        self.path = path
        self.raw_query = raw_query
        self.query = query
        self.headers = headers
        self.cookies = cookies
        self.path_params = path_params

    def __repr__(self):
        return f"Request(method={self.method!r}, path={self.path!r})"


class VordaHandlerError(Exception):
    """Raised by a handler to answer `status_code` with `body` as JSON."""

    def __init__(self, status_code, body):
        super().__init__(status_code, body)
        self.status_code = status_code
        self.body = body

    def __str__(self):
        return f"{self.status_code}: {self.body!r}"
