"""Faults from outside: a full disk while the payload is written, an update
server that misbehaves, and children that crash. Each ends with the one error
line and exit status 1, and leaves no downloaded file where none belongs.

A server that stalls before its headers is covered by the HTTP client's unit
test with a short time limit (the program itself always allows 60 s)."""
import hashlib
import json
import os
import re
import socket
import subprocess
import threading

import pytest

from harness import OWNERSHIP_MARK, error_line, temp_entries, update_error_line

PAYLOAD_FILES = ["uv.exe", "vesko-desk.exe", "vesko.exe", "vesko.ico",
                 "wheels/tarnwick-0.0.0.post12.dev0+69ca2f6-py3-none-any.whl",
                 "wheels/vesko_search-0.1.0-py3-none-any.whl"]
DISK_FULL = {"native": "(os error 28)", "wine": "(os error 112)"}


class RawServer:
    """An HTTP server on 127.0.0.1 that answers each path with raw bytes, or
    with a function of the connection, so it can also break the protocol."""

    def __init__(self):
        self.routes = {}
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        with conn:
            conn.settimeout(10)
            head = b""
            try:
                while b"\r\n\r\n" not in head:
                    piece = conn.recv(4096)
                    if not piece:
                        return
                    head += piece
                path = head.split(b" ", 2)[1].decode()
                reply = self.routes.get(path, b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                if callable(reply):
                    reply(conn)
                else:
                    conn.sendall(reply)
            except OSError:
                pass

    def close(self):
        self.listener.close()


@pytest.fixture
def server():
    s = RawServer()
    yield s
    s.close()


def ok(body, content_type=b"application/octet-stream"):
    return (b"HTTP/1.1 200 OK\r\nContent-Type: " + content_type + b"\r\nContent-Length: " + str(len(body)).encode()
            + b"\r\nConnection: close\r\n\r\n" + body)


def cut_mid_body(conn):
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4000\r\nConnection: close\r\n\r\n{\"version\": \"2\", \"url")
    conn.shutdown(socket.SHUT_RDWR)


def garbage(conn):
    conn.sendall(b"SSH-2.0-OpenSSH_9.2\r\nthis is not HTTP at all\r\n\r\n")


def redirect_to_itself(server, path):
    return (f"HTTP/1.1 302 Found\r\nLocation: {server.url(path)}\r\nContent-Length: 0\r\n\r\n").encode()


FAULTS = {
    "cut mid-body": lambda server, path: cut_mid_body,
    "garbage instead of HTTP": lambda server, path: garbage,
    "redirect loop": redirect_to_itself,
}


def one_line(err):
    assert err.startswith(b"vesko-setup: ") and err.endswith(b"\n") and err.count(b"\n") == 1, err


@pytest.mark.parametrize("fault", FAULTS)
def test_a_broken_update_channel(setup, server, fault):
    channel = server.url("/latest.json")
    server.routes["/latest.json"] = FAULTS[fault](server, "/latest.json")
    status, out, err = setup.run("dev", ["update", "--url", channel])
    assert (status, out) == (1, b"")
    one_line(err)
    if fault == "redirect loop":
        assert err == update_error_line(f"reading the update channel: {channel}: more than 10 redirects")
    elif fault == "cut mid-body":
        # A body that breaks off is the client's error alone, without context.
        assert err.startswith(error_line(f"{channel}: ")[:-1]), err
    else:
        assert err.startswith(error_line(f"reading the update channel: {channel}: ")[:-1]), err
    assert temp_entries(setup.temp) == []


@pytest.mark.parametrize("fault", FAULTS)
def test_a_broken_download_leaves_no_file(setup, server, fault):
    installer = server.url("/vesko-setup.exe")
    server.routes["/latest.json"] = ok(json.dumps({"version": "2", "url": installer, "sha256": "0" * 64}).encode())
    server.routes["/vesko-setup.exe"] = FAULTS[fault](server, "/vesko-setup.exe")
    status, out, err = setup.run("dev", ["update", "--url", server.url("/latest.json")])
    assert (status, out) == (1, b"vesko 2 is available (installed: 0)\n")
    one_line(err)
    if fault == "redirect loop":
        assert err == update_error_line(f"downloading the installer: {installer}: more than 10 redirects")
    elif fault == "cut mid-body":
        assert err.startswith(error_line(f"{installer}: ")[:-1]), err
    else:
        assert err.startswith(error_line(f"downloading the installer: {installer}: ")[:-1]), err
    assert temp_entries(setup.temp) == []
    assert setup.calls() == []


def serve_release(setup, server):
    """A channel offering release 2 whose installer is the double program as
    that release; returns the environment to add to (the PowerShell double
    hashes the file)."""
    body = setup.target.next_release("dev", version="2")
    digest = hashlib.sha256(body).hexdigest()
    installer = server.url("/vesko-setup.exe")
    server.routes["/latest.json"] = ok(json.dumps({"version": "2", "url": installer, "sha256": digest}).encode())
    server.routes["/vesko-setup.exe"] = ok(body)
    return {}


def test_a_new_installer_that_crashes(setup, server):
    env = serve_release(setup, server)
    env["DOUBLE_VESKO_SETUP_2_ABORT"] = "1"
    status, out, err = setup.run("dev", ["update", "--url", server.url("/latest.json")], env=env)
    assert (status, err) == (1, error_line("the new installer failed"))
    assert out.startswith(b"vesko 2 is available (installed: 0)\nchecked; installing\n"), out
    assert [c["program"] for c in setup.calls()] == ["powershell", "vesko-setup-2"]
    assert setup.calls("vesko-setup-2")[0]["args"] == ["install"]
    assert temp_entries(setup.temp) == []


def test_a_hash_script_that_crashes_deletes_the_download(setup, server):
    env = serve_release(setup, server)
    env["DOUBLE_POWERSHELL_ABORT"] = "1"
    status, out, err = setup.run("dev", ["update", "--url", server.url("/latest.json")], env=env)
    assert (status, out) == (1, b"vesko 2 is available (installed: 0)\n")
    one_line(err)
    # The crash's own exit code (the system's for abort()) is named.
    assert err.startswith(b"vesko-setup: PowerShell gave no SHA-256 for "), err
    assert b" (exit code " in err, err
    assert temp_entries(setup.temp) == []


def test_powershell_that_crashes_ends_the_install(setup):
    status, out, err = setup.run("dev", ["install"], env={"DOUBLE_POWERSHELL_ABORT": "1"})
    assert status == 1
    one_line(err)
    assert err.startswith(b"vesko-setup: PowerShell:"), err
    assert b"vesko is installed" not in out
    assert [c["program"] for c in setup.calls()] == ["uv", "powershell"]


@pytest.fixture
def small_disk(tmp_path):
    """A 256 KiB file system of its own (tmpfs), mounted for the test."""
    assert os.geteuid() == 0, "mounting a small file system needs root"
    folder = tmp_path / "small-disk"
    folder.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(folder)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert mounted.returncode == 0, "cannot mount a tmpfs here"
    yield folder
    subprocess.run(["umount", "-l", str(folder)], check=True)


def test_a_full_disk_while_the_payload_is_written(setup, small_disk):
    """The release is staged before anything of the installed one changes:
    a full disk fails there and leaves the old files as they were."""
    dest = small_disk / "vesko"
    old = {"vesko.exe": b"old exe", "uv.exe": b"old uv", "vesko-setup.exe": b"old setup", "VERSION": b"0.0.9",
           "wheels/old.whl": b"old wheel"}
    for name, data in old.items():
        (dest / name).parent.mkdir(parents=True, exist_ok=True)
        (dest / name).write_bytes(data)
    (dest / OWNERSHIP_MARK).write_bytes(b"")  # an earlier release's, from before marks named their folder
    status, out, err = setup.run("dev", ["install", "--portable", "--dest", dest])
    assert (status, out) == (1, b"")
    assert {str(p.relative_to(dest)): p.read_bytes() for p in dest.rglob("*")
            if p.is_file() and p.name != OWNERSHIP_MARK} == old
    assert sorted(p.name for p in dest.iterdir()) == [
        "VERSION", "uv.exe", "vesko-folder.txt", "vesko-setup.exe", "vesko.exe", "wheels"]  # no staging folder
    one_line(err)
    sep = "\\" if setup.target.wine else "/"
    names = "|".join(re.escape(setup.path(dest) + sep + n.replace("/", sep)) for n in PAYLOAD_FILES)
    # Then where the release was being staged, what its files need, and what is still there.
    staging = re.escape(setup.path(dest) + sep + ".staging")
    pattern = (rf"vesko-setup: writing ({names}): .+ {re.escape(DISK_FULL[setup.target.name])}; "
               rf"staging in {staging} needs [0-9.]+ [kM]B of free space; vesko 0\.0\.9 is still installed\n")
    assert re.fullmatch(pattern.encode(), err), err
    assert setup.calls() == []
