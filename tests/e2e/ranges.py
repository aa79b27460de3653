"""Range requests at the fault server: "Range: bytes=first-" and
"bytes=first-last" with If-Range, answered the way nginx answers them, and
the answers a resuming launcher must withstand.

Each mode gives the file an ETag (from its length and modification time, as
nginx does) and a Last-Modified. The request's Range and If-Range lines are
recorded on the Request (`range`, `if_range`), and so is the number of body
bytes the answer carried (`body_sent`).

Python standard library only.
"""

import email.utils
import os
import re

RANGE_MODES = (
    "ranges",  # a range with a matching If-Range (or none) gets 206, else 200 and all
    "ranges-cut",  # as "ranges", but the body stops after cut_at bytes; then close
    "ranges-ignored",  # ETag and Last-Modified, but always 200 and the whole file
    "wrong-range",  # a 206 whose Content-Range and body begin one byte late
    "new-etag",  # as "ranges" under another ETag: the old If-Range gets 200 and all
    "ranges-altered",  # as "ranges" with the last byte changed and the same ETag
    "not-satisfiable",  # 416 to every range
)

RANGE = re.compile(r"bytes=(\d+)-(\d*)")


def request_field(raw, name):
    """The value of the request line "<name>: <value>", or None."""
    for line in raw.split(b"\r\n")[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == name.lower().encode():
            return value.strip().decode("latin-1")
    return None


def validators(path, body):
    status = os.stat(path)
    etag = '"%x-%x"' % (int(status.st_mtime), len(body))
    modified = email.utils.formatdate(int(status.st_mtime), usegmt=True)
    return etag, modified


def answer(request, mode, body, path, cut_at):
    """The bytes of the answer to `request` in `mode`, and the number of body
    bytes among them."""
    etag, modified = validators(path, body)
    if mode == "new-etag":
        etag = etag[:-1] + '-new"'
    if mode == "ranges-altered":
        body = body[:-1] + bytes([body[-1] ^ 0x5A])
    request.range = request_field(request.raw, "Range")
    request.if_range = request_field(request.raw, "If-Range")
    first, last = 0, len(body) - 1
    partial = False
    match = RANGE.fullmatch(request.range or "")
    if match and mode != "ranges-ignored":
        if mode == "not-satisfiable":
            return b"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n", 0
        first = int(match.group(1))
        if match.group(2):
            last = min(int(match.group(2)), last)
        partial = request.if_range is None or request.if_range in (etag, modified)
    if not partial:
        first, last = 0, len(body) - 1
    stated_first = first + 1 if partial and mode == "wrong-range" else first
    part = body[stated_first:last + 1]
    fields = [b"Content-Length: %d" % len(part), b"ETag: " + etag.encode(),
              b"Last-Modified: " + modified.encode(), b"Accept-Ranges: bytes"]
    if partial:
        status = b"HTTP/1.1 206 Partial Content"
        fields.append(b"Content-Range: bytes %d-%d/%d" % (stated_first, last, len(body)))
    else:
        status = b"HTTP/1.1 200 OK"
    if mode == "ranges-cut" and cut_at is not None:
        part = part[:cut_at]
    head = status + b"\r\n" + b"".join(f + b"\r\n" for f in fields + [b"Connection: close"])
    return head + b"\r\n" + part, len(part)
