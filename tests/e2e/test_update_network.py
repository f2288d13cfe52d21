"""The update on real networks: a forward proxy named by the environment,
servers that stall, drip or never stop (with the download's progress window
cut to two seconds in the short-limits installer, and a request's exchange
in the short-exchange one), the size cap, and the progress line on a
terminal."""
import hashlib
import os
import pty
import re
import select
import signal
import socket
import subprocess
import threading
import time

import pytest

from harness import RUN_LOG_NAMES, error_line, temp_entries, update_error_line
from test_update import (AVAILABLE, MISMATCH, Channel, _server_context, another_digit, download_path, install_dir, installed,
                         needs_trust_store, update)

CAP_TEXT = "the installer download is larger than 512 MiB"
TIMED_OUT = "timed out reading response"
SHORT_LIMIT = 2.0  # seconds: the short-limits installer's progress window
MIN_PROGRESS = 60 * 1024  # bytes in any stretch of that


class ForwardProxy:
    """A small forward proxy on 127.0.0.1: CONNECT for https, absolute-form
    GET for http, to loopback servers only. It records the request line of
    everything it was asked for; with `refuse` set to a status it answers
    every request with that status instead."""

    def __init__(self, refuse=None):
        self.refuse = refuse
        self.requests = []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.address = f"127.0.0.1:{self.port}"
        self.stopping = False
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.stopping = True
        try:
            # Wakes the accepting thread; a plain close would leave the
            # socket listening until accept() returns.
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()

    def _accept(self):
        while not self.stopping:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        with client:
            head = b""
            while b"\r\n\r\n" not in head:
                piece = client.recv(65536)
                if not piece:
                    return
                head += piece
            head, rest = head.split(b"\r\n\r\n", 1)
            lines = head.decode("latin-1").split("\r\n")
            method, target, version = lines[0].split(" ")
            self.requests.append(f"{method} {target}")
            if self.refuse:
                reason = {407: "Proxy Authentication Required", 502: "Bad Gateway"}.get(self.refuse, "Refused")
                client.sendall(f"HTTP/1.1 {self.refuse} {reason}\r\nContent-Length: 0\r\n"
                               f"Connection: close\r\n\r\n".encode())
                return
            if method == "CONNECT":
                host, port = target.rsplit(":", 1)
                upstream = self._connect(host, int(port))
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                self._pipe(client, upstream, rest)
                return
            # http://host:port/path -> GET /path to that server
            authority, _, path = target.split("://", 1)[1].partition("/")
            host, port = authority.rsplit(":", 1)
            upstream = self._connect(host, int(port))
            fields = [line for line in lines[1:] if not line.lower().startswith(("proxy-", "connection:"))]
            request = "\r\n".join([f"{method} /{path} {version}", *fields, "Connection: close"]) + "\r\n\r\n"
            upstream.sendall(request.encode("latin-1") + rest)
            self._pipe(client, upstream, b"")

    @staticmethod
    def _connect(host, port):
        assert host in ("127.0.0.1", "localhost"), host  # loopback only
        return socket.create_connection(("127.0.0.1", port))

    @staticmethod
    def _pipe(client, upstream, pending):
        with upstream:
            if pending:
                upstream.sendall(pending)
            sockets = [client, upstream]
            while True:
                readable, _, _ = select.select(sockets, [], [], 30)
                if not readable:
                    return
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        return
                    (upstream if s is client else client).sendall(data)


@pytest.fixture
def channel():
    c = Channel()
    yield c
    c.close()


def proxy_env(proxy, **extra):
    """Names the proxy for both schemes (Windows' variables ignore case, so
    the lower-case names are not set apart)."""
    return {"HTTPS_PROXY": proxy.address, "HTTP_PROXY": proxy.address, **extra}


def serve_release(setup, channel, host="127.0.0.1", padding=b""):
    """Serves a newer release whose installer is the test double as the next
    release (with `padding` after it, which does not change what it does)."""
    installed(setup, "0.1.0")
    return channel.serve_installer(setup.target.next_release("empty") + padding, host=host)


# --- proxies ------------------------------------------------------------------------

def test_an_update_goes_through_the_proxy_the_environment_names(setup, channel):
    # By name: Wine's WinHTTP writes the short request form when the proxy
    # and the server have the same host text.
    proxy = ForwardProxy()
    try:
        serve_release(setup, channel, host="localhost")
        url = channel.url("/latest.json", "localhost")
        result = update(setup, ["--url", url], proxy_env(proxy))
        assert result == (0, AVAILABLE + b"checked; installing\n", b"")
        assert proxy.requests == [f"GET {url}", f"GET {channel.url('/setup.exe', 'localhost')}"]

        # NO_PROXY naming the host: straight to the server.
        proxy.requests.clear()
        result = update(setup, ["--check", "--url", url], proxy_env(proxy, NO_PROXY="example.invalid, localhost"))
        assert result == (0, AVAILABLE, b"")
        assert proxy.requests == []
    finally:
        proxy.close()


@needs_trust_store
def test_https_goes_through_a_tunnel_and_the_certificate_is_still_checked(setup, tmp_path):
    proxy = ForwardProxy()
    context, _ = _server_context(tmp_path / "self-signed", with_ca=False)
    server = Channel(tls_context=context)
    try:
        installed(setup, "0.1.0")
        server.manifest("0.2.0", server.url("/setup.exe"), "0" * 64)
        # By name: with the proxy's host text, Wine's WinHTTP would skip the
        # CONNECT and start TLS with the proxy itself.
        url = server.url("/latest.json", "localhost")
        code, out, err = update(setup, ["--check", "--url", url], proxy_env(proxy))
        assert (code, out) == (1, b"")
        assert err.startswith(b"vesko-setup: reading the update channel: " + url.encode() + b": "), err
        assert b"proxy" not in err
        assert proxy.requests == [f"CONNECT localhost:{server.port}"]
        assert server.requests == []  # no request went out over the untrusted connection
    finally:
        server.close()
        proxy.close()


@pytest.mark.parametrize("status", [407, 502])
def test_a_proxy_that_refuses_gives_the_error_line(setup, target, status):
    proxy = ForwardProxy(refuse=status)
    try:
        installed(setup, "0.1.0")
        url = "https://downloads.vesko.invalid/download/vesko/latest.json"
        code, out, err = update(setup, ["--check", "--url", url], proxy_env(proxy))
    finally:
        proxy.close()
    assert (code, out) == (1, b"")
    assert proxy.requests == ["CONNECT downloads.vesko.invalid:443"]
    if target.wine:
        # Wine's WinHTTP does not read the proxy's answer to CONNECT: it goes
        # on to the TLS handshake, and that fails.
        assert err.startswith(b"vesko-setup: reading the update channel: " + url.encode() + b": "), err
    else:
        wants = (f"asks for a user name and password: give them in HTTPS_PROXY as http://user:password@{proxy.address}"
                 if status == 407 else f"refused the connection (status code {status})")
        assert err == error_line(f"reading the update channel: {url}: the proxy http://{proxy.address} {wants}")


def test_a_proxy_that_cannot_be_reached_gives_the_error_line(setup):
    proxy = ForwardProxy()
    proxy.close()  # nothing listens there any more
    installed(setup, "0.1.0")
    url = "https://downloads.vesko.invalid/download/vesko/latest.json"
    assert update(setup, ["--check", "--url", url], proxy_env(proxy)) == (
        1, b"", error_line(f"reading the update channel: {url}: the proxy http://{proxy.address} "
                           "refused the connection"))


def test_a_proxy_that_wants_credentials_says_where_to_give_them(setup, target):
    """Over plain http the proxy's 407 is the response itself, which both
    transports read: the line says what the proxy wants and in which
    variable, never any credentials, and that nothing changed."""
    proxy = ForwardProxy(refuse=407)
    try:
        installed(setup, "0.1.0")
        url = f"http://localhost:{proxy.port}/latest.json"  # never reached: the proxy answers
        code, out, err = update(setup, ["--url", url], proxy_env(proxy))
    finally:
        proxy.close()
    assert (code, out) == (1, b"")
    assert err == update_error_line(
        f"reading the update channel: {url}: the proxy http://{proxy.address} asks for a user name and password: "
        f"give them in HTTP_PROXY as http://user:password@{proxy.address}")


def test_a_failed_update_through_a_proxy_with_credentials_leaves_a_log_without_them(setup, channel):
    """The run's log in the temporary folder: its header, each line it
    reported (--quiet or not), its error line in full and its exit status;
    nothing of the proxy's credentials, in either the log or anything else
    there."""
    proxy = ForwardProxy()
    user, password = "proxyuser-q7", "pw-z9-secret"
    try:
        installed(setup, "0.1.0")
        installer = setup.target.next_release("empty")
        channel.routes["/setup.exe"] = (200, installer, {})
        channel.manifest("0.2.0", channel.url("/setup.exe", "localhost"),
                         another_digit(hashlib.sha256(installer).hexdigest()))
        url = channel.url("/latest.json", "localhost")
        with_credentials = f"http://{user}:{password}@{proxy.address}"
        code, out, err = update(setup, ["--quiet", "--url", url],
                                {"HTTPS_PROXY": with_credentials, "HTTP_PROXY": with_credentials})
        assert proxy.requests == [f"GET {url}", f"GET {channel.url('/setup.exe', 'localhost')}"]
    finally:
        proxy.close()
    assert (code, out, err) == (1, AVAILABLE, error_line(MISMATCH))
    assert [p.name for p in setup.temp.iterdir()] == ["vesko-setup.log"]
    header, *lines = (setup.temp / "vesko-setup.log").read_text(encoding="utf-8").split("\n")
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ vesko-setup 0\.1\.0: update --quiet --url "
                        + re.escape(f"{url} (folder {setup.path(install_dir(setup))})"), header), header
    assert lines == ["  " + AVAILABLE.decode().rstrip("\n"), "  vesko-setup: " + MISMATCH, "  exit status 1", ""]
    for entry in setup.temp.iterdir():
        held = entry.read_bytes()
        assert user.encode() not in held and password.encode() not in held, entry.name


def test_a_server_that_cannot_be_reached_gives_the_systems_words(setup, target):
    """A closed port: the host, what the system said, and that nothing changed."""
    closed = socket.create_server(("127.0.0.1", 0))
    port = closed.getsockname()[1]
    closed.close()  # nothing listens there any more
    installed(setup, "0.1.0")
    url = f"http://127.0.0.1:{port}/latest.json"
    code, out, err = update(setup, ["--url", url])
    assert (code, out) == (1, b"")
    words = ("A connection with the server could not be established (os error 12029)" if target.wine
             else "Connection refused (os error 111)")
    assert err == update_error_line(f"reading the update channel: {url}: could not connect to 127.0.0.1:{port}: {words}")


# --- slow, stalled and endless servers (two-second limit) ---------------------------

def paced(pieces, pause, total=None, then_wait=0.0):
    """A route that sends the head, then each piece after a pause; then
    holds the connection for `then_wait` seconds."""
    def route(handler):
        handler.send_response(200)
        if total is not None:
            handler.send_header("Content-Length", str(total))
        handler.send_header("Connection", "close")
        handler.end_headers()
        for piece in pieces:
            handler.wfile.write(piece)
            handler.wfile.flush()
            time.sleep(pause)
        time.sleep(then_wait)
    return route


def endless(handler):
    """No length, no end: bytes until the client hangs up (bounded all the
    same, at twice the cap)."""
    handler.send_response(200)
    handler.send_header("Connection", "close")
    handler.end_headers()
    block = b"\0" * (1 << 20)
    for _ in range(1024):
        handler.wfile.write(block)


def short_update(setup, channel, env=None):
    return update(setup, ["--url", channel.url("/latest.json")], env, variant="short-limits")


def test_a_download_that_keeps_moving_finishes_however_long_it_takes(setup, channel):
    # About 7 s, several times the limit, at ~256 KiB/s: well above the
    # minimum of 60 KiB in any two seconds.
    serve_release(setup, channel)
    data = channel.routes["/setup.exe"][1] + b"\0" * (1792 * 1024)
    digest = hashlib.sha256(data).hexdigest()
    channel.manifest("0.2.0", channel.url("/setup.exe"), digest)
    pieces = [data[i:i + 64 * 1024] for i in range(0, len(data), 64 * 1024)]
    channel.routes["/setup.exe"] = paced(pieces, 0.25, total=len(data))
    started = time.monotonic()
    assert short_update(setup, channel) == (0, AVAILABLE + b"checked; installing\n", b"")
    assert time.monotonic() - started > 3 * SHORT_LIMIT
    assert [c["program"] for c in setup.calls()] == ["powershell", "vesko-setup-0.2.0"]


@pytest.mark.parametrize("route", [
    # 100 KiB, then nothing.
    paced([b"\0" * (100 * 1024)], 0, total=900 * 1024, then_wait=10),
    # 1 KiB every 100 ms: 20 KiB in two seconds.
    paced([b"\0" * 1024] * 80, 0.1, total=900 * 1024),
], ids=["stall", "drip"])
def test_a_stall_or_a_drip_times_out_and_leaves_no_file(setup, channel, route):
    serve_release(setup, channel)
    channel.routes["/setup.exe"] = route
    # Which request stalled, where, and that nothing changed.
    assert short_update(setup, channel) == (1, AVAILABLE, update_error_line(
        f"{TIMED_OUT}; no data from {channel.url('')[7:]} for 2 s while downloading the installer"))
    assert not download_path(setup).exists()
    assert setup.calls() == []


def test_a_download_past_the_cap_fails_and_leaves_no_file(setup, channel):
    serve_release(setup, channel)
    channel.routes["/setup.exe"] = endless
    assert short_update(setup, channel) == (1, AVAILABLE, update_error_line(CAP_TEXT))
    assert not download_path(setup).exists()

    def declared_too_large(handler):
        handler.send_response(200)
        handler.send_header("Content-Length", str(512 * 1024 * 1024 + 1))
        handler.end_headers()
        handler.wfile.write(b"MZ")
    channel.routes["/setup.exe"] = declared_too_large
    assert short_update(setup, channel) == (1, AVAILABLE, update_error_line(CAP_TEXT))
    assert temp_entries(setup.temp) == []
    assert setup.calls() == []


def test_the_manifest_keeps_its_limit_on_the_whole_exchange(setup, channel):
    # Steady bytes, but the whole document takes longer than the limit.
    installed(setup, "0.1.0")
    body = b'{"version": "0.2.0", "url": "https://x.invalid/", "sha256": "' + b"0" * 64 + b'"}' + b" " * 4000
    channel.routes["/latest.json"] = paced([body[i:i + 100] for i in range(0, len(body), 100)], 0.1,
                                           total=len(body))
    assert update(setup, ["--check", "--url", channel.url("/latest.json")], variant="short-exchange") == (
        1, b"", error_line(f"{TIMED_OUT}; no data from {channel.url('')[7:]} for 2 s while reading the manifest"))


# --- progress on a terminal -----------------------------------------------------------

def run_on_terminal(command, env, timeout=60):
    """Runs the command with a pseudo-terminal as its standard output and
    returns (exit code, everything it wrote there)."""
    leader, follower = pty.openpty()
    try:
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=follower,
                                   stderr=subprocess.PIPE)
    finally:
        os.close(follower)
    output = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        readable, _, _ = select.select([leader], [], [], 0.5)
        if readable:
            try:
                data = os.read(leader, 65536)
            except OSError:  # the terminal closed with the program
                break
            if not data:
                break
            output += data
        elif process.poll() is not None:
            break
    os.close(leader)
    code = process.wait(timeout=10)
    process.stderr.close()
    return code, output


def test_on_a_terminal_the_download_shows_a_line_that_is_finished_before_installing(setup, channel, target):
    if target.wine:
        pytest.skip("a pseudo-terminal is a POSIX terminal; Wine's console is not one")
    serve_release(setup, channel, padding=b"\0" * (3 << 20))
    command, env = setup.command("empty", ["update", "--url", channel.url("/latest.json")])
    code, output = run_on_terminal(command, env)
    assert code == 0, output
    # The terminal turns each line feed into a carriage return and a line feed.
    text = output.replace(b"\r\n", b"\n").decode()
    before, after = text.split("checked; installing\n", 1)
    assert before.startswith(AVAILABLE.decode() + "\rdownloading vesko 0.2.0: "), before
    assert before.endswith("\n")
    final = before[:-1].rsplit("\r", 1)[1].rstrip(" ")
    size = len(setup.target.next_release("empty")) + (3 << 20)
    shown = f"{size / 1e6:.1f}"
    # All of it, at a rate, with no time left to tell.
    assert re.fullmatch(rf"downloading vesko 0\.2\.0: {re.escape(shown)} of {re.escape(shown)} MB, [0-9.]+ (B|kB|MB|GB)/s",
                        final), final


# --- a download stopped part-way ------------------------------------------------------

def _process_of_installer(popen, installer, target, limit=60):
    """The pid of the installer itself: natively the one started; under Wine
    the Unix process that runs the .exe (not the launcher before it)."""
    if not target.wine:
        return popen.pid
    name = installer.name.encode()
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == popen.pid:
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    words = f.read().split(b"\0")
            except OSError:
                continue
            if words and words[0].replace(b"\\", b"/").endswith(b"/" + name):
                return int(entry)
        time.sleep(0.1)
    pytest.fail(f"no process runs {installer.name}")


def _writes_into(pid, folder):
    """Whether a file in `folder` exists, or process `pid` holds one open
    (an unnamed one shows as "{folder}/#{inode} (deleted)")."""
    if temp_entries(folder):
        return True
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in fds:
        try:
            held = os.readlink(f"/proc/{pid}/fd/{fd}")
            if held.startswith(f"{folder}/") and os.path.basename(held) not in RUN_LOG_NAMES:
                return True
        except OSError:
            continue
    return False


@pytest.mark.parametrize("stop", ["kill", "interrupt", "cut"])
def test_a_download_stopped_part_way_leaves_nothing_in_the_temporary_folder(setup, channel, target, stop):
    """kill -9 and Ctrl-C (SIGINT natively; under Wine the process is ended
    from outside) while the body comes, and a connection cut part-way."""
    serve_release(setup, channel)
    begun = threading.Event()
    release = threading.Event()

    def part_then_wait(handler):
        handler.send_response(200)
        handler.send_header("Content-Length", str(900 * 1024))
        handler.send_header("Connection", "close")
        handler.end_headers()
        handler.wfile.write(b"MZ" + b"\0" * (300 * 1024))
        handler.wfile.flush()
        begun.set()
        if stop != "cut":
            release.wait(60)

    channel.routes["/setup.exe"] = part_then_wait
    command, env = setup.command("empty", ["update", "--url", channel.url("/latest.json")])
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    try:
        assert begun.wait(60), "the download never began"
        if stop != "cut":
            pid = _process_of_installer(process, setup.target.installer("empty"), target)
            # Stopped only once the download is being written: under Wine
            # the file shows in the folder, natively the unnamed file is an
            # open descriptor of the process in that folder.
            deadline = time.monotonic() + 60
            while not _writes_into(pid, setup.temp) and time.monotonic() < deadline:
                time.sleep(0.05)
            assert _writes_into(pid, setup.temp), "the download was never opened"
            os.kill(pid, signal.SIGKILL if stop == "kill" or target.wine else signal.SIGINT)
        out, err = process.communicate(timeout=60)
    finally:
        release.set()
        if process.poll() is None:
            process.kill()
            process.communicate()
    # (Wine reports a process killed from outside as having exited with 0.)
    if stop == "cut" or not target.wine:
        assert process.returncode != 0, (out, err)
    assert b"checked; installing" not in out
    # The system removes what a killed process held once it has gone.
    deadline = time.monotonic() + 30
    while temp_entries(setup.temp) and time.monotonic() < deadline:
        time.sleep(0.2)
    assert temp_entries(setup.temp) == []
    assert setup.calls() == []


def test_a_full_disk_fails_the_download_and_leaves_nothing(setup, channel, target):
    """Natively: the temporary folder on a 512 KiB file system of its own
    (tmpfs, mounted in a mount namespace of the run's own, so no root is
    needed where user namespaces are allowed) and a 3 MiB installer."""
    if target.wine:
        pytest.skip("a full disk is shown natively; under Wine the temporary folder is a folder of the host's")
    serve_release(setup, channel, padding=b"\0" * (3 << 20))
    command, env = setup.command("empty", ["update", "--url", channel.url("/latest.json")])
    script = ('mount -t tmpfs -o size=512k tmpfs "$TMPDIR" || exit 97; "$@"; code=$?; '
              'printf "\\nleft:"; ls -A "$TMPDIR" | tr "\\n" " "; exit $code')
    done = subprocess.run(["unshare", "--mount", "--map-root-user", "sh", "-c", script, "sh", *command],
                          env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    assert done.returncode != 97, f"no small file system could be mounted: {done.stderr.decode()}"
    assert done.returncode == 1, done
    out, left = done.stdout.rsplit(b"\nleft:", 1)
    assert out == AVAILABLE
    assert b"No space left on device" in done.stderr, done.stderr
    assert done.stderr.startswith(b"vesko-setup: writing "), done.stderr
    assert [name for name in left.decode().split() if name not in RUN_LOG_NAMES] == []
    assert setup.calls() == []
