"""The update command against a channel served from this process on
127.0.0.1: checking, where the channel comes from, every refusal and failure,
the download, the digest check and the hand-over to the new installer."""
import errno
import hashlib
import http.server
import os
import shutil
import ssl
import subprocess
import threading
import time
from pathlib import Path

import pytest

from harness import OWNERSHIP_MARK, UNSIGNED_COPY_LINE, error_line, powershell_input, temp_entries, update_error_line
from test_uninstall import wait_until_gone

HASH_SCRIPT = "(Get-FileHash -Algorithm SHA256 -LiteralPath $env:VESKO_FILE).Hash"
MISMATCH = "the downloaded installer's SHA-256 does not match the manifest; nothing was installed"


class Channel:
    """An HTTP(S) server in a thread. `routes` maps a path to
    (status, body, headers), or to a function that answers through the
    request handler itself; everything else is a 404. A route of status 200
    answers a "Range: bytes=first-last" request with 206 and that stretch
    (unless `serves_ranges` is off), on a connection kept open; `ranges`
    records each range asked for as (path, header), `connections` the
    client ports that asked."""

    def __init__(self, port=0, tls_context=None):
        self.routes = {}
        self.requests = []
        self.ranges = []
        self.connections = set()
        self.serves_ranges = True
        self.damages_ranges = False  # the first byte of every range sent flipped
        channel = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                channel.requests.append((self.path, self.headers.get("User-Agent")))
                channel.connections.add(self.client_address[1])
                route = channel.routes.get(self.path, (404, b"not found", {}))
                if callable(route):
                    try:
                        route(self)
                    except (BrokenPipeError, ConnectionResetError):
                        pass  # the client gave up, as it should
                    self.close_connection = True
                    return
                status, body, headers = route
                asked = self.headers.get("Range")
                if asked is not None:
                    channel.ranges.append((self.path, asked))
                if asked is not None and status == 200 and channel.serves_ranges:
                    first, last = (int(n) for n in asked.removeprefix("bytes=").split("-"))
                    last = min(last, len(body) - 1)
                    self.send_response(206)
                    self.send_header("Content-Range", f"bytes {first}-{last}/{len(body)}")
                    self.send_header("Content-Length", str(last - first + 1))
                    self.end_headers()
                    stretch = body[first:last + 1]
                    if channel.damages_ranges:
                        stretch = bytes([stretch[0] ^ 1]) + stretch[1:]
                    self.wfile.write(stretch)
                    return
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.scheme = "http"
        if tls_context is not None:
            self.server.socket = tls_context.wrap_socket(self.server.socket, server_side=True)
            self.scheme = "https"
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path, host="127.0.0.1"):
        return f"{self.scheme}://{host}:{self.port}{path}"

    def manifest(self, version, url, sha256, path="/latest.json"):
        body = f'{{"version": "{version}", "url": "{url}", "sha256": "{sha256}"}}'.encode()
        self.routes[path] = (200, body, {"Content-Type": "application/json"})

    def serve_installer(self, data, version="0.2.0", path="/setup.exe", host="127.0.0.1"):
        """Serves `data` as release `version`'s installer at `path`, with the
        manifest naming it; returns its SHA-256 digest."""
        self.routes[path] = (200, data, {})
        digest = hashlib.sha256(data).hexdigest()
        self.manifest(version, self.url(path, host), digest)
        return digest

    def paths(self):
        return [path for path, _ in self.requests]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def channel():
    c = Channel()
    yield c
    c.close()


@pytest.fixture
def fixed_channel(target):
    """A channel on the port that the channel-loopback installer has built in
    (tests/CMakeLists.txt writes it beside the installer)."""
    port = int((target.build_dir / "test-installers" / "channel-loopback.port").read_text())
    deadline = time.monotonic() + 20
    while True:
        try:
            c = Channel(port)
            break
        except OSError as e:
            if e.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                pytest.fail(f"port {port}, the test installers' built-in channel, is taken; "
                            "configure the tree with another -DVESKO_TEST_CHANNEL_PORT")
            time.sleep(0.5)
    yield c
    c.close()


def install_dir(setup):
    return setup.localappdata / "Programs" / "vesko"


def installed(setup, version_text):
    install_dir(setup).mkdir(parents=True, exist_ok=True)
    (install_dir(setup) / "VERSION").write_bytes(version_text.encode())


def update(setup, args=(), env=None, variant="empty"):
    return setup.run(variant, ["update", *args], env=env)


def download_path(setup, version="0.2.0"):
    return setup.temp / f"vesko-setup-{version}.exe"


def powershell_prints(text):
    """The PowerShell double answers the hash script with this text in place
    of the digest it computes from the downloaded file: a hash script gone wrong."""
    return {"DOUBLE_POWERSHELL_STDOUT": text + "\r\n", "DOUBLE_POWERSHELL_IF_STDIN_CONTAINS": "Get-FileHash"}


# --- checking -----------------------------------------------------------------

CHECKS = [
    (" 0.1.0\r\n", "0.2.0", "vesko 0.2.0 is available (installed: 0.1.0)"),
    (None, "0.1.0", "vesko 0.1.0 is available (installed: 0)"),
    ("0.1.0", "0.1.0", "vesko 0.1.0 is the newest (0.1.0 on the channel)"),
    ("0.2.0", "0.2.0-rc1", "vesko 0.2.0 is the newest (0.2.0-rc1 on the channel)"),
]


# Without --check, a newer release is downloaded: that is covered below.
@pytest.mark.parametrize("version_file, channel_version, line, args",
                         [(*case, ["--check"]) for case in CHECKS] +
                         [(*case, []) for case in CHECKS if "newest" in case[2]])
def test_check_reports_and_an_older_or_equal_release_downloads_nothing(setup, channel, version_file,
                                                                       channel_version, line, args):
    if version_file is not None:
        installed(setup, version_file)
    channel.manifest(channel_version, channel.url("/setup.exe"), "0" * 64)
    assert update(setup, [*args, "--url", channel.url("/latest.json")]) == (0, (line + "\n").encode(), b"")
    assert channel.requests == [("/latest.json", "vesko-setup")]
    assert setup.calls() == []


def test_check_and_version_say_when_an_interrupted_install_waits(setup, channel):
    installed(setup, "0.1.0")
    channel.manifest("0.1.0", channel.url("/setup.exe"), "0" * 64)
    waiting = b"an interrupted install is waiting; run `vesko-setup install` to finish it\n"
    newest = b"vesko 0.1.0 is the newest (0.1.0 on the channel)\n"
    check = ["--check", "--url", channel.url("/latest.json")]
    assert update(setup, check) == (0, newest, b"")
    # A run stopped part-way leaves its journal; a check only looks.
    journal = install_dir(setup) / "vesko-set-aside.journal"
    journal.write_bytes(b"vesko-set-aside 1\nfrom 0.0.9\nto 0.1.0\ncommit\n")
    assert update(setup, check) == (0, newest + waiting, b"")
    assert setup.run("empty", ["version"]) == (
        0, b"vesko-setup 0.1.0 (0 files carried)\n" + UNSIGNED_COPY_LINE + waiting, b"")
    assert journal.is_file()
    assert setup.calls() == []


# --- the channel ----------------------------------------------------------------

def test_channel_sources_in_their_order(setup, channel, fixed_channel):
    installed(setup, "0.1.0")
    for path in ("/option.json", "/env.json", "/file.json"):
        channel.manifest("0.1.0", channel.url("/setup.exe"), "0" * 64, path)
    fixed_channel.manifest("0.1.0", channel.url("/setup.exe"), "0" * 64, "/download/vesko/latest.json")
    config = install_dir(setup) / "update.json"
    config.write_text(f'{{"url": "{channel.url("/file.json")}"}}')
    env = {"VESKO_UPDATE_URL": channel.url("/env.json")}

    def ask(args=(), env=None):
        channel.requests.clear()
        fixed_channel.requests.clear()
        code, out, err = update(setup, ["--check", *args], env=env, variant="channel-loopback")
        assert (code, err) == (0, b"")
        return channel.paths() + fixed_channel.paths()

    assert ask(["--url", channel.url("/option.json")], env) == ["/option.json"]
    assert ask(env=env) == ["/env.json"]
    assert ask(env={"VESKO_UPDATE_URL": ""}) == ["/file.json"]
    for unusable in (b'{"url": 5}', b"\xef\xbb\xbf" + config.read_bytes(), config.read_bytes() + b" x", b"[]"):
        config.write_bytes(unusable)
        assert ask() == ["/download/vesko/latest.json"], unusable
    config.unlink()
    assert ask() == ["/download/vesko/latest.json"]


def test_a_build_without_a_channel_says_where_to_put_one(setup):
    config = setup.path(install_dir(setup) / "update.json")
    message = ('no update channel is set: put {"url": "https://\u2026/vesko/latest.json"} in '
               f"{config} or set VESKO_UPDATE_URL")
    assert update(setup, ["--check"], variant="channel-none") == (1, b"", error_line(message))


@pytest.mark.parametrize("args, env, url", [
    (["--url", ""], {"VESKO_UPDATE_URL": "https://downloads.vesko.invalid/latest.json"}, ""),
    (["--url", "http://downloads.vesko.invalid/latest.json"], {}, "http://downloads.vesko.invalid/latest.json"),
    (["--url", "HTTPS://downloads.vesko.invalid/latest.json"], {}, "HTTPS://downloads.vesko.invalid/latest.json"),
    (["--url", "http://localhost/latest.json"], {}, "http://localhost/latest.json"),
    ([], {"VESKO_UPDATE_URL": " https://downloads.vesko.invalid/latest.json"},
     " https://downloads.vesko.invalid/latest.json"),
])
def test_a_channel_that_is_not_https_is_refused_before_any_request(setup, args, env, url):
    installed(setup, "0.1.0")
    assert update(setup, ["--check", *args], env=env) == (
        1, b"", error_line("the update channel must be https: " + url))


def test_an_update_json_with_an_empty_url_is_used(setup):
    installed(setup, "0.1.0")
    (install_dir(setup) / "update.json").write_text('{"url": ""}')
    assert update(setup, ["--check"]) == (1, b"", error_line("the update channel must be https: "))


@pytest.mark.parametrize("route, message", [
    ((404, b"gone", {}), "reading the update channel: {url}: status code 404"),
    ((302, b"", {"Location": "/nowhere.json"}),
     "reading the update channel: {base}/nowhere.json: status code 404 (redirected from {url})"),
    ((302, b"", {"Location": "http://downloads.vesko.invalid/latest.json"}),
     "reading the update channel: {url}: refusing the redirect to http://downloads.vesko.invalid/latest.json"
     " (only https is allowed)"),
    ((200, b"", {}), "Failed to read JSON: EOF while parsing a value at line 1 column 0"),
    ((200, b"<html>\n</html>", {}), "Failed to read JSON: expected value at line 1 column 1"),
    ((200, b'\xef\xbb\xbf{"version": "1", "url": "u", "sha256": "s"}', {}),
     "Failed to read JSON: expected value at line 1 column 1"),
    ((200, b'{"version": "1", "url": "u", "sha256": "s"}\n}', {}),
     "Failed to read JSON: trailing characters at line 2 column 1"),
    ((200, b'{"version": 2, "url": "u", "sha256": "s"}', {}), "the manifest has no version"),
    ((200, b'["0.2.0"]', {}), "the manifest has no version"),
    ((200, b'{"version": "0.2.0", "sha256": "s"}', {}), "the manifest has no url"),
    ((200, b'{"version": "0.2.0", "url": "https://downloads.vesko.invalid/x.exe"}', {}),
     "the manifest has no sha256"),
])
def test_channel_failures(setup, channel, route, message):
    installed(setup, "0.1.0")
    channel.routes["/latest.json"] = route
    url = channel.url("/latest.json")
    expected = message.format(url=url, base=channel.url(""))
    assert update(setup, ["--check", "--url", url]) == (1, b"", error_line(expected))


def test_a_channel_that_does_not_answer_fails_with_the_clients_error(setup):
    gone = Channel()
    url = gone.url("/latest.json")
    gone.close()  # nothing listens there any more
    code, out, err = update(setup, ["--check", "--url", url])
    assert (code, out) == (1, b"")
    assert err.startswith(b"vesko-setup: reading the update channel: " + url.encode() + b": "), err


# --- download, digest and hand-over -------------------------------------------------

AVAILABLE = b"vesko 0.2.0 is available (installed: 0.1.0)\n"


@pytest.fixture
def release(setup, channel):
    """A newer release whose installer is the double with the build record of
    the next release: it logs its run and behaves as DOUBLE_VESKO_SETUP_0.2.0_* say."""
    installed(setup, "0.1.0")
    data = setup.target.next_release("empty")
    channel.routes["/setup.exe"] = (200, data, {})
    digest = hashlib.sha256(data).hexdigest()
    channel.manifest("0.2.0", channel.url("/setup.exe"), digest.upper())
    return digest


def test_a_full_update_runs_the_verified_installer_and_removes_it(setup, channel, release):
    download_path(setup).write_bytes(b"left by an earlier run, and longer than nothing")
    env = {"DOUBLE_VESKO_SETUP_0.2.0_STDOUT": "the new installer speaks\n"}
    assert update(setup, ["--url", channel.url("/latest.json")], env) == (
        0, AVAILABLE + b"checked; installing\nthe new installer speaks\n", b"")
    hash_run, installer_run = setup.calls()
    assert hash_run["program"] == "powershell"
    assert hash_run["stdin"] == powershell_input(HASH_SCRIPT)
    assert hash_run["env"]["VESKO_FILE"] == setup.path(download_path(setup))
    assert installer_run["program"] == "vesko-setup-0.2.0"
    assert installer_run["args"] == ["install"]
    assert not download_path(setup).exists()
    assert channel.paths() == ["/latest.json", "/setup.exe"]
    assert {agent for _, agent in channel.requests} == {"vesko-setup"}


@pytest.mark.parametrize("name, marked, in_place", [
    ("vesko-setup.exe", True, True),
    ("setup-copy.exe", True, False),
    ("vesko-setup.exe", False, False),  # a folder with a VERSION of its own is not vesko's
])
def test_an_install_folders_own_copy_updates_that_folder(setup, channel, release, name, marked, in_place):
    """The "Update vesko" shortcut of an install made with --dest runs that
    folder's vesko-setup.exe: it reads that folder's VERSION and has the new
    release installed there. Any other copy, or one in a folder without
    vesko's mark, updates the default folder."""
    folder = setup.tmp / "tools" / "my-vesko"
    folder.mkdir(parents=True)
    if marked:  # an install made the folder vesko's
        assert setup.run("dev", ["install", "--quiet", "--dest", folder])[0] == 0
        setup.log.unlink()
    (folder / "VERSION").write_bytes(b"0.0.9")
    program = folder / name
    program.write_bytes(setup.target.installer("empty").read_bytes())
    program.chmod(0o755)
    status, out, err = setup.run(program, ["update", "--url", channel.url("/latest.json")])
    installed_version = "0.0.9" if in_place else "0.1.0"
    assert (status, out, err) == (
        0, f"vesko 0.2.0 is available (installed: {installed_version})\nchecked; installing\n".encode(), b"")
    [installer_run] = setup.calls("vesko-setup-0.2.0")
    assert installer_run["args"] == (["install", "--dest", setup.path(folder)] if in_place else ["install"])


def test_a_dest_folder_restored_to_its_path_is_its_own(setup, channel, release):
    """A folder copied away and back (a backup restored: a new file id, the
    same path) is still the one its mark was written for: its own copy
    updates it and uninstalls it."""
    folder = setup.tmp / "tools" / "my-vesko"
    assert setup.run("dev", ["install", "--quiet", "--dest", folder])[0] == 0
    setup.log.unlink()
    before = os.stat(folder).st_ino
    shutil.copytree(folder, setup.tmp / "backup", symlinks=True)
    shutil.rmtree(folder)
    os.rename(setup.tmp / "backup", folder)
    assert os.stat(folder).st_ino != before
    status, out, err = setup.run(folder / "vesko-setup.exe", ["update", "--url", channel.url("/latest.json")])
    assert (status, out, err) == (0, b"vesko 0.2.0 is available (installed: 0.1.0)\nchecked; installing\n", b"")
    [installer_run] = setup.calls("vesko-setup-0.2.0")
    assert installer_run["args"] == ["install", "--dest", setup.path(folder)]
    status, _, err = setup.run(folder / "vesko-setup.exe", ["uninstall", "--quiet"], output_files=True)
    assert (status, err) == (0, b"")
    assert wait_until_gone(folder)


def another_digit(digest):
    """The digest with its first decimal digit changed to a different digit
    (a SHA-256 in hex without any is beyond chance)."""
    at = next(i for i, c in enumerate(digest) if c.isdigit())
    return digest[:at] + str((int(digest[at]) + 1) % 10) + digest[at + 1:]


def one_byte_changed(data):
    """The bytes with the one in the middle changed."""
    middle = len(data) // 2
    return data[:middle] + bytes([data[middle] ^ 0x01]) + data[middle + 1:]


# `printed` None: the double hashes the file it was given, as PowerShell does.
@pytest.mark.parametrize("printed, manifest_digest, served", [
    (None, "{other_digest}", "release"),
    (None, " {digest}", "release"),
    (None, "{digest} ", "release"),
    (None, "{digest}", "one byte changed"),  # the bytes on the wire are what is checked
    (None, "not a digest", "release"),
    (None, "", "release"),
])
def test_a_digest_mismatch_deletes_the_download(setup, channel, release, printed, manifest_digest, served):
    fill = {"digest": release, "other_digest": another_digit(release)}
    channel.manifest("0.2.0", channel.url("/setup.exe"), manifest_digest.format(**fill))
    if served == "one byte changed":
        channel.routes["/setup.exe"] = (200, one_byte_changed(setup.target.double.read_bytes()), {})
    env = None if printed is None else powershell_prints(printed)
    code, out, err = update(setup, ["--url", channel.url("/latest.json")], env)
    assert (code, out, err) == (1, AVAILABLE, error_line(MISMATCH))
    assert not download_path(setup).exists()
    assert [c["program"] for c in setup.calls()] == ["powershell"]


# Each: what the hash script did instead of giving the digest (the double's
# knobs), and the words for it. None of it is the release's fault.
NO_DIGEST = {
    "printed nothing": (powershell_prints(""), "it printed nothing"),
    "printed something else": (powershell_prints("Get-FileHash : not recognized"),
                               'it printed "Get-FileHash : not recognized"'),
    "printed a long message": (powershell_prints("x" * 300), 'it printed "' + "x" * 200 + '..."'),
    "ended with an exit code and an error": (
        {"DOUBLE_POWERSHELL_EXIT": "1", "DOUBLE_POWERSHELL_STDERR": "no such cmdlet\r\n"}, "exit code 1: no such cmdlet"),
    "printed the digest but ended with an exit code": ({"DOUBLE_POWERSHELL_EXIT": "3"}, "exit code 3"),
}


@pytest.mark.parametrize("case", NO_DIGEST)
def test_a_hash_script_that_gives_no_digest_is_named_and_deletes_the_download(setup, channel, release, case):
    env, what = NO_DIGEST[case]
    file = setup.path(download_path(setup))
    assert update(setup, ["--url", channel.url("/latest.json")], env) == (
        1, AVAILABLE, update_error_line(f"PowerShell gave no SHA-256 for {file} ({what})"))
    assert not download_path(setup).exists()
    assert [c["program"] for c in setup.calls()] == ["powershell"]


def test_a_failing_new_installer_fails_the_update_and_is_removed(setup, channel, release):
    env = {"DOUBLE_VESKO_SETUP_0.2.0_EXIT": "3"}
    assert update(setup, ["--url", channel.url("/latest.json")], env) == (
        1, AVAILABLE + b"checked; installing\n", error_line("the new installer failed"))
    assert [c["program"] for c in setup.calls()] == ["powershell", "vesko-setup-0.2.0"]
    assert not download_path(setup).exists()


@pytest.mark.parametrize("case", ["no temporary folder", "a folder at the download's name"])
def test_a_download_that_cannot_be_written_names_what_failed(setup, channel, release, case):
    if case == "no temporary folder":
        gone = setup.tmp / "gone"
        env = {"TEMP": gone, "TMP": gone, "TMPDIR": gone}
        # Windows reports its temporary folder with a separator at the end.
        shown = setup.path(gone) + ("\\" if setup.target.wine else "")
        message = f"the temporary folder {shown} does not exist"
    else:
        download_path(setup).mkdir()
        env = {}
        message = f"writing {setup.path(download_path(setup))}: "
    code, out, err = update(setup, ["--url", channel.url("/latest.json")], env)
    assert (code, out) == (1, AVAILABLE)
    assert err.startswith(error_line(message)[:-1]), err
    assert setup.calls() == []
    if case == "no temporary folder":
        assert not (setup.tmp / "gone").exists()
        assert "/setup.exe" not in channel.paths()
    else:
        assert [p.name for p in temp_entries(setup.temp)] == [download_path(setup).name]


@pytest.mark.parametrize("version, url, message", [
    ("0.2.0", "http://downloads.vesko.invalid/setup.exe",
     "the installer URL must be https: http://downloads.vesko.invalid/setup.exe"),
    ("1.0/x", "{base}/setup.exe", "the release version 1.0/x cannot be part of a file name"),
    ("0.2.0", "{base}/missing.exe", "downloading the installer: {base}/missing.exe: status code 404"),
])
def test_installer_failures_before_anything_is_written(setup, channel, release, version, url, message):
    base = channel.url("")
    channel.manifest(version, url.format(base=base), release)
    assert update(setup, ["--url", channel.url("/latest.json")]) == (
        1, f"vesko {version} is available (installed: 0.1.0)\n".encode(),
        update_error_line(message.format(base=base)))
    assert temp_entries(setup.temp) == []
    assert setup.calls() == []
    assert "/setup.exe" not in channel.paths()


# --- real TLS -----------------------------------------------------------------------

def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _server_context(folder, with_ca):
    """A TLS context for 127.0.0.1 whose certificate is signed by a new CA
    (returned as PEM) or, without one, by itself. The address is named as an
    IP and as a DNS name: Wine's WinHTTP matches a host only against DNS names."""
    folder.mkdir()
    ext = folder / "ext.cnf"
    ext.write_text("subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    if with_ca:
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                 "-days", "2", "-subj", "/CN=vesko test CA", cwd=folder)
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
                 "-subj", "/CN=127.0.0.1", cwd=folder)
        _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                 "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf", cwd=folder)
    else:
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.pem",
                 "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1", cwd=folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(folder / "server.pem", folder / "server.key")
    return context, (folder / "ca.pem" if with_ca else None)


needs_trust_store = pytest.mark.usefixtures("trust_store")


@needs_trust_store
def test_tls_with_an_untrusted_certificate_fails(setup, tmp_path):
    context, _ = _server_context(tmp_path / "self-signed", with_ca=False)
    server = Channel(tls_context=context)
    try:
        installed(setup, "0.1.0")
        server.manifest("0.2.0", server.url("/setup.exe"), "0" * 64)
        url = server.url("/latest.json")
        code, out, err = update(setup, ["--check", "--url", url])
    finally:
        server.close()
    assert (code, out) == (1, b"")
    assert err.startswith(b"vesko-setup: reading the update channel: " + url.encode() + b": "), err


@needs_trust_store
def test_tls_with_a_trusted_certificate_works(setup, tmp_path):
    context, ca = _server_context(tmp_path / "ca", with_ca=True)
    trusted = Path("/usr/local/share/ca-certificates") / f"vesko-test-{os.getpid()}-{tmp_path.name}.crt"
    server = Channel(tls_context=context)
    try:
        trusted.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(ca, trusted)
        subprocess.run(["update-ca-certificates"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        installed(setup, "0.1.0")
        server.manifest("0.2.0", server.url("/setup.exe"), "0" * 64)
        result = update(setup, ["--check", "--url", server.url("/latest.json")])
    finally:
        server.close()
        trusted.unlink(missing_ok=True)
        subprocess.run(["update-ca-certificates", "--fresh"], check=False, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    assert result == (0, AVAILABLE, b"")


# --- the whole road -----------------------------------------------------------------

def test_the_installed_copy_updates_itself_to_the_new_release(setup, channel):
    """Install 0.1.0, serve the 0.2.0 build, run the installed copy's update."""
    code, out, err = setup.run("dev", ["install"])
    assert (code, err) == (0, b""), out + err
    folder = install_dir(setup)
    assert (folder / "VERSION").read_text() == "0.1.0"
    new_build = setup.target.installer("dev-0.2.0").read_bytes()
    channel.serve_installer(new_build, path="/vesko-setup-0.2.0.exe")

    installed_copy = folder / "vesko-setup.exe"
    code, out, err = setup.run(installed_copy, ["update", "--url", channel.url("/latest.json")])
    assert (code, err) == (0, b""), out + err
    assert out.startswith(AVAILABLE + b"checked; installing\n")
    assert (folder / "VERSION").read_text() == "0.2.0"
    assert (folder / "vesko-setup.exe").read_bytes() == new_build
    assert not download_path(setup).exists()


def test_a_failed_update_keeps_the_old_version_and_the_next_update_repairs(setup, channel):
    """VERSION is written last: a new installer that fails in a later step (uv
    exits 2) leaves the old version there, so the next update installs again."""
    assert setup.run("dev", ["install", "--quiet"])[0] == 0
    folder = install_dir(setup)
    channel.serve_installer(setup.target.installer("dev-0.2.0").read_bytes(), path="/vesko-setup-0.2.0.exe")
    installed_copy = folder / "vesko-setup.exe"
    args = ["update", "--url", channel.url("/latest.json")]

    code, out, err = setup.run(installed_copy, args, env={"DOUBLE_UV_EXIT": "2"})
    assert code == 1, out + err
    assert (folder / "VERSION").read_text() == "0.1.0"

    code, out, err = setup.run(installed_copy, args)
    assert (code, err) == (0, b""), out + err
    assert (folder / "VERSION").read_text() == "0.2.0"


# --- what the Windows build loads ---------------------------------------------------

# DLLs that Windows always takes from System32 (KnownDLLs), whatever sits
# beside the program.
KNOWN_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "user32.dll", "gdi32.dll", "shell32.dll",
              "ole32.dll", "oleaut32.dll", "ws2_32.dll", "rpcrt4.dll", "combase.dll", "sechost.dll"}


def test_the_windows_build_imports_only_known_dlls(target):
    if not target.wine:
        pytest.skip("a Windows build only")
    objdump = shutil.which("x86_64-w64-mingw32-objdump")
    assert objdump is not None, "listing the imports needs x86_64-w64-mingw32-objdump"
    for program in (target.build_dir / "vesko-setup.exe", target.installer("dev")):
        listing = subprocess.run([objdump, "-p", str(program)], check=True, capture_output=True, text=True).stdout
        imports = {line.split(":", 1)[1].strip().lower() for line in listing.splitlines() if "DLL Name:" in line}
        assert imports and imports <= KNOWN_DLLS, (program, imports)
        assert "winhttp.dll" not in imports
