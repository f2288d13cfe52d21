#!/usr/bin/env python3
"""Writes the build information that an installer carries where a release
tool can find it without running it: its version, built-in update channel and
release keys, as one JSON object. payload.S.in places it, behind a tag and its
length, in front of the payload.

The channel must pass the update's own URL rule (https, or plain http to
127.0.0.1 or localhost with a port, never with user info), or the build stops
here: a channel the update refuses would fail only on users' machines.

    build_record.py VERSION CHANNEL KEY_FILE OUTPUT   (CHANNEL, KEY_FILE may be empty)"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from embed_update_keys import points  # noqa: E402


def is_allowed_update_url(url):
    """The update's rule (update/channel.cpp), byte for byte."""
    if url.startswith("https://"):
        rest, plain = url[8:], False
    elif url.startswith("http://"):
        rest, plain = url[7:], True
    else:
        return False
    authority = rest
    for end in "/?#":
        authority = authority.split(end, 1)[0]
    if "@" in authority:
        return False
    if not plain:
        return True
    for host in ("127.0.0.1:", "localhost:"):
        if authority.startswith(host):
            port = authority[len(host):]
            return 1 <= len(port) <= 5 and port.isascii() and port.isdigit() and 1 <= int(port) <= 65535
    return False


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__.splitlines()[-1].strip())
    version, channel, key_file, output = sys.argv[1:]
    if channel and not is_allowed_update_url(channel):
        sys.exit("VESKO_UPDATE_URL: the update channel must be https (or plain http to 127.0.0.1 or localhost "
                 f"with a port), as every update checks: {channel}")
    keys = []
    if key_file:
        with open(key_file, encoding="ascii") as f:
            keys = [point.hex() for point in points(f.read(), key_file)]
    record = json.dumps({"version": version, "channel": channel, "keys": keys}, ensure_ascii=False).encode()
    # Rewritten only when it changes, so that configuring again rebuilds nothing.
    try:
        with open(output, "rb") as f:
            if f.read() == record:
                return
    except FileNotFoundError:
        pass
    with open(output, "wb") as f:
        f.write(record)


if __name__ == "__main__":
    main()
