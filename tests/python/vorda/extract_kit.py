"""Helpers of the extractor-handler tests: `text_annotated(src)` makes a
handler whose annotations stay text (its globals know none of the names),
`multipart_body(fields)` encodes a form as urllib3 does."""
import json

from urllib3.filepost import encode_multipart_formdata

from serve_kit import post


def text_annotated(source, name="h"):
    """The function `name` defined by `source` in an empty namespace, so
    typing.get_type_hints cannot resolve its annotations."""
    namespace = {}
    exec(compile(source, "<handler>", "exec"), namespace)
    return namespace[name]


def multipart_body(fields):
    """(body, headers) of a multipart/form-data request; a field is
    (name, value) or (name, (filename, data[, content_type]))."""
    body, content_type = encode_multipart_formdata(fields)
    return body, {"Content-Type": content_type}


def call(port, path, body=None, headers=None, method="POST"):
    """(status, parsed JSON body or None for an empty one)"""
    status, _, raw = post(port, path, body, headers, method=method)
    return status, (json.loads(raw) if raw else None)


def extract_error(status_phrase, message):
    return {"error": {"code": status_phrase, "message": message}}
