"""What `version` prints for each installer built from tests/payloads/<stem>.bin
(the CMake target payload-<stem> in the test-installers folder): the exit
status, standard output and standard error, exactly. The bytes come from
tests/make_payloads.py."""
from typing import NamedTuple

from harness import UNSIGNED_COPY_LINE


class Outcome(NamedTuple):
    status: int
    stdout: str
    stderr: str


def failed(text):
    return Outcome(1, "", f"vesko-setup: {text}\n")


def carried(count):
    return Outcome(0, f"vesko-setup 0.1.0 ({count} files carried)\n{UNSIGNED_COPY_LINE.decode()}", "")


CHECKSUM = "corrupt gzip stream does not have a matching checksum"

PAYLOAD_CASES = {
    "bad-magic": failed("reading the payload: invalid gzip header"),
    "bad-method": failed("reading the payload: invalid gzip header"),
    "reserved-flag": failed("reading the payload: invalid gzip header"),
    "header-crc-mismatch": failed(f"reading the payload: {CHECKSUM}"),
    "name-field-too-long": failed("reading the payload: gzip header field too long"),
    "trailer-crc-mismatch": failed(f"reading the payload: {CHECKSUM}"),
    "trailer-size-mismatch": failed(f"reading the payload: {CHECKSUM}"),
    "damaged-deflate": failed("reading the payload: corrupt deflate stream"),
    "damaged-deflate-in-record": failed("corrupt deflate stream"),
    "truncated-deflate": failed("incomplete deflate stream"),
    "truncated-deflate-between-records": failed("reading the payload: incomplete deflate stream"),
    "truncated-trailer": failed("reading the payload: incomplete deflate stream"),
    "cut-inside-record": failed("failed to fill whole buffer"),
    "huge-size": failed("failed to fill whole buffer"),
    "invalid-utf8-name": failed("invalid utf-8 sequence of 1 bytes from index 7"),
    "unsafe-name": failed("the payload holds an unsafe path ../x"),
    "backslash-name": failed("the payload holds an unsafe path ..\\x"),
    "empty-name": failed("the payload holds an unsafe path "),
    "trailing-garbage": carried(2),
    "leftover-bytes": carried(2),
    "empty-member": carried(0),
    "header-fields": carried(2),
}
