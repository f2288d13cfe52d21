"""Runs the installers of a build tree as a user would, natively or under Wine.

A `Setup` belongs to one test: it has the test's own folder, a folder of
doubles (powershell.exe, uv.exe, vesko.exe) first on the program search path,
the doubles' log, and LOCALAPPDATA, TEMP and TMP inside the test's folder.
"""
import json
import os
import re
import shutil
import subprocess
import threading
import time
from pathlib import Path, PurePath

DOUBLE_NAMES = ("powershell.exe", "uv.exe", "vesko.exe")

# Each run retried because Wine failed to start a process, for the summary.
WINE_START_RETRIES = []
# The file that marks a folder as vesko's install folder.
OWNERSHIP_MARK = "vesko-folder.txt"
# Variables the caller's environment must not leak into a run.
_PRIVATE_PREFIXES = ("VESKO_", "UV_", "DOUBLE_")


# What `version` says after its first line for a copy without an Authenticode
# signature (every test installer but the ones a test signs).
UNSIGNED_COPY_LINE = b"updates are not held to a publisher: this copy is unsigned\n"


# The runs' own log in the temporary folder, and its older part.
RUN_LOG_NAMES = ("vesko-setup.log", "vesko-setup.log.1")


def temp_entries(folder):
    """What the temporary folder holds besides the runs' log, sorted."""
    return sorted(p for p in folder.iterdir() if p.name not in RUN_LOG_NAMES)


def error_line(message):
    """The program's one error line for a message, as bytes."""
    return b"vesko-setup: " + message.encode() + b"\n"


BUILD_RECORD_TAG = b"vesko-build-info"


def build_record_of(installer):
    """The build record an installer carries in front of its payload (its
    version, built-in channel and release keys), as a dict."""
    data = Path(installer).read_bytes()
    at = data.find(BUILD_RECORD_TAG)
    while at >= 0:
        start = at + len(BUILD_RECORD_TAG) + 4
        length = int.from_bytes(data[at + len(BUILD_RECORD_TAG):start], "little")
        try:
            return json.loads(data[start:start + length])
        except ValueError:
            at = data.find(BUILD_RECORD_TAG, at + 1)
    raise AssertionError(f"{installer} carries no build record")


def with_build_record(data, version, channel, keys):
    """A program with a build record behind it, as a built installer carries
    one in front of its payload (here an empty one): the double still runs."""
    record = json.dumps({"version": version, "channel": channel, "keys": keys}).encode()
    return data + BUILD_RECORD_TAG + len(record).to_bytes(4, "little") + record + (0).to_bytes(8, "little")


def update_error_line(message):
    """The error line of an update that failed before the new installer ran."""
    return error_line(message + "; nothing was installed")


def powershell_input(script_text):
    """What PowerShell reads for a carried script: the script, then two line
    feeds that enter its last statement."""
    return script_text + "\n\n"


class Target:
    """What differs between running the Linux build and the Windows build."""

    def __init__(self, name, build_dir):
        self.name = name
        self.build_dir = Path(build_dir).resolve()
        self.wine = name == "wine"
        self.exe = ".exe" if self.wine else ""

    def installer(self, variant):
        return self.build_dir / "test-installers" / (variant + self.exe)

    @property
    def double(self):
        return self.build_dir / "tests" / ("vesko-double" + self.exe)

    @property
    def launcher(self):
        return self.build_dir / "tests" / "vesko-launcher.exe"

    def next_release(self, variant, version="0.2.0", **record):
        """The double as the next release of installer `variant`: its build
        record names `version` and, unless `record` says otherwise, the
        variant's own channel and release keys."""
        own = build_record_of(self.installer(variant))
        fields = {"channel": own["channel"], "keys": own["keys"], **record}
        return with_build_record(self.double.read_bytes(), version, fields["channel"], fields["keys"])

    def path(self, p):
        """A host path as the program sees it: Z:\\... under Wine."""
        if isinstance(p, PurePath):
            return "Z:" + str(p).replace("/", "\\") if self.wine else str(p)
        return p

    def tool_command(self):
        return "vesko-search" + self.exe

    def start_wine_server(self):
        """Keeps one wineserver running for the suite (each Wine process then
        starts in a fraction of a second); harmless when one already runs."""
        subprocess.run([str(self.build_dir / "wine-server")], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=600)

    # The system's words for an OS error, as the program renders it.
    _OS_ERRORS = {
        "native": {
            2: "No such file or directory (os error 2)",
            3: "No such file or directory (os error 2)",
            5: "Permission denied (os error 13)",
            20: "Not a directory (os error 20)",
        },
        "wine": {
            2: "File not found. (os error 2)",
            3: "Path not found. (os error 3)",
            5: "Access denied. (os error 5)",
            20: "Path not found. (os error 3)",
        },
    }

    def os_error(self, code):
        """The rendered OS error for a Windows error code (2 file not found,
        3 path not found, 5 access denied) or 20 (a file where a folder is
        expected), in this target's words."""
        return self._OS_ERRORS[self.name][code]


class Setup:
    def __init__(self, target, folder):
        self.target = target
        self.tmp = Path(folder)
        self.doubles = self.tmp / "doubles"
        self.doubles.mkdir()
        for name in DOUBLE_NAMES:
            shutil.copyfile(target.double, self.doubles / name)
            os.chmod(self.doubles / name, 0o755)
        self.log = self.tmp / "doubles.log"
        self.localappdata = self.tmp / "localappdata"
        self.temp = self.tmp / "temp"
        self.localappdata.mkdir()
        self.temp.mkdir()

    def path(self, p):
        return self.target.path(p)

    def base_env(self):
        """The variables every run gets unless the test overrides or unsets them."""
        env = {
            "DOUBLE_LOG": self.log,
            "LOCALAPPDATA": self.localappdata,
            "TEMP": self.temp,
            "TMP": self.temp,
        }
        if not self.target.wine:
            env["TMPDIR"] = self.temp
        return env

    def command(self, variant, args=(), env=None, unset=(), utf16_args=()):
        """The host command line and environment that run an installer: a
        variant of the build tree by name, or any program by its Path.

        `args` are text, Paths (converted to the target's form) or, natively,
        bytes. `env` adds or replaces variables (a Path value is converted);
        `unset` removes them. `utf16_args` (Wine only) appends arguments given
        as UTF-16 code units in hex.
        """
        wanted = self.base_env()
        wanted.update(env or {})
        for name in unset:
            wanted.pop(name, None)
        wanted = {k: self.path(v) for k, v in wanted.items()}
        args = [self.path(a) for a in args]
        program = variant if isinstance(variant, PurePath) else self.target.installer(variant)

        host_env = {k: v for k, v in os.environ.items() if not k.startswith(_PRIVATE_PREFIXES)}
        for name in ("LOCALAPPDATA", "TEMP", "TMP", "TMPDIR"):
            host_env.pop(name, None)
        if self.target.wine:
            assert not any(isinstance(a, bytes) for a in args), "bytes arguments are native only"
            host_env["WINEPATH"] = self.path(self.doubles)
            host_env["LC_ALL"] = "C.UTF-8"
            command = [str(self.target.build_dir / "wine-run"), str(self.target.launcher)]
            for name, value in wanted.items():
                command += ["--set", f"{name}={value}"]
            for name in unset:
                command += ["--unset", name]
            for hex_units in utf16_args:
                command += ["--arg-utf16-hex", hex_units]
            command += ["--", self.path(program), *args]
        else:
            assert not utf16_args, "UTF-16 arguments are for Wine only"
            if "PATH" not in (env or {}):
                # The program looks programs up in the absolute folders of PATH.
                host_env["PATH"] = f"{self.doubles}:{host_env.get('PATH', '/usr/bin:/bin')}"
            host_env.update(wanted)
            for name in unset:
                host_env.pop(name, None)
            command = [str(program), *args]
        return command, host_env

    def run(self, variant, args=(), env=None, unset=(), stdin=b"", cwd=None, utf16_args=(),
            close_stdout=False, timeout=120, output_files=False):
        """Runs an installer variant (see `command`) with `stdin` as its whole
        input and returns (returncode, stdout, stderr). `close_stdout` runs it
        with standard output on a pipe whose reader is already gone.
        `output_files` sends its output to files, so that the run ends with the
        program even where a child it leaves behind inherits them (under Wine
        a pipe stays open until every such child has ended)."""
        command, host_env = self.command(variant, args, env, unset, utf16_args)
        for attempt in range(1, self.WINE_START_ATTEMPTS + 1):
            logged = self._log_size()
            result = self._run_once(command, host_env, stdin, cwd, close_stdout, timeout, output_files)
            if attempt == self.WINE_START_ATTEMPTS or not (
                    self.target.wine and self._wine_failed_a_start(result, self._log_size() == logged)):
                break
            # What the doubles logged of the failed attempt goes with it; the
            # session's summary counts every such retry.
            self._cut_log(logged)
            WINE_START_RETRIES.append(f"{variant} {' '.join(map(str, args))}: {result[2][-120:]!r}")
        return result

    def start(self, variant, args=(), env=None, unset=()):
        """Starts an installer (see `command`) without waiting for it, with
        no standard input; see `Running`."""
        command, host_env = self.command(variant, args, env, unset)
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=host_env)
        return Running(process, self.target.wine)

    def wait_for_calls(self, predicate, timeout=120):
        """Waits until the doubles' log satisfies `predicate(calls)`."""
        deadline = time.monotonic() + timeout
        while not predicate(self.calls()):
            assert time.monotonic() < deadline, f"the doubles' log never got there: {self.calls()}"
            time.sleep(0.05)

    # Printed by the host's dynamic loader when a Wine process trips a glibc
    # assertion while it exits; it comes from Wine, not from the program.
    _WINE_EXIT_NOISE = re.compile(rb"Inconsistency detected by ld\.so: dl-fini\.c: [^\n]*\n")

    def _run_once(self, command, host_env, stdin, cwd, close_stdout, timeout, output_files=False):
        if output_files:
            with open(self.tmp / "run.out", "w+b") as out, open(self.tmp / "run.err", "w+b") as err:
                done = subprocess.run(command, input=stdin, stdout=out, stderr=err, env=host_env, cwd=cwd,
                                      timeout=timeout)
                out.seek(0)
                err.seek(0)
                done.stdout, done.stderr = out.read(), err.read()
        else:
            stdout = subprocess.PIPE
            if close_stdout:
                reader, stdout = os.pipe()
                os.close(reader)
            try:
                done = subprocess.run(command, input=stdin, stdout=stdout, stderr=subprocess.PIPE,
                                      env=host_env, cwd=cwd, timeout=timeout)
            finally:
                if close_stdout:
                    os.close(stdout)
        stderr = done.stderr
        if self.target.wine:
            stderr = self._WINE_EXIT_NOISE.sub(b"", stderr)
        return done.returncode, done.stdout or b"", stderr

    # Failed starts seldom come twice in a row, but they do on a machine that
    # is busy with other work; each attempt is a whole new run.
    WINE_START_ATTEMPTS = 4

    # The launcher's own line when Wine refused to start the installer.
    _LAUNCH_REFUSED = re.compile(rb"vesko-launcher: cannot start [^\n]*\(error \d+\)\r?\n")

    # Wine's "internal error" from CreateProcess, as the installer reports a
    # child it could not start (followed by what the failed run left, such
    # as "; nothing was installed"); real Windows does not give it for a start.
    _WINE_START_FAILED = re.compile(rb"\(os error 1359\)(?:; [^\n]*)?\r?\n\Z")

    @classmethod
    def _wine_failed_a_start(cls, result, nothing_logged):
        """Now and then Wine fails to start a process under load. When it is
        the installer, the run ends at once with a failure and no output, or
        with the launcher's "cannot start" line (exit 125), and nothing ran
        (the installer itself never fails without its error line); when it
        is one of the installer's children, the installer's error line ends
        with Wine's internal error 1359."""
        returncode, stdout, stderr = result
        if returncode == 0:
            return False
        if cls._WINE_START_FAILED.search(stderr):
            return True
        if stdout or not nothing_logged:
            return False
        return stderr == b"" or (returncode == 125 and cls._LAUNCH_REFUSED.fullmatch(stderr) is not None)

    def _cut_log(self, size):
        if self.log.exists():
            with open(self.log, "r+b") as log:
                log.truncate(size)

    def _log_size(self):
        return self.log.stat().st_size if self.log.exists() else 0

    def path_without_powershell(self):
        """A PATH value (for `env`) on which no powershell.exe can be found:
        natively plain system folders; under Wine also without the folder of
        Wine's stub powershell.exe."""
        return "C:\\windows\\system32;C:\\windows" if self.target.wine else "/usr/bin:/bin"

    def calls(self, program=None):
        """What the doubles recorded, in order: one dict per run."""
        if not self.log.exists():
            return []
        with open(self.log, encoding="utf-8", errors="replace") as f:
            entries = [json.loads(line) for line in f]
        return [e for e in entries if program is None or e["program"] == program]


class Running:
    """An installer started by `Setup.start`: its output is collected as it
    comes, so a test can wait for a line while the run goes on."""

    def __init__(self, process, wine):
        self.process = process
        self.wine = wine
        self.out = bytearray()
        self.err = bytearray()
        self._readers = [threading.Thread(target=self._collect, args=(stream, into), daemon=True)
                         for stream, into in ((process.stdout, self.out), (process.stderr, self.err))]
        for reader in self._readers:
            reader.start()

    @staticmethod
    def _collect(stream, into):
        for chunk in iter(lambda: stream.read1(65536), b""):
            into.extend(chunk)

    def wait_for_output(self, text, timeout=60):
        """Waits until standard output holds `text` (bytes)."""
        deadline = time.monotonic() + timeout
        while text not in self.out:
            if self.process.poll() is not None:
                for reader in self._readers:
                    reader.join(10)
                assert text in self.out, f"ended without {text!r}: {bytes(self.out)!r} {bytes(self.err)!r}"
                return
            assert time.monotonic() < deadline, f"no {text!r} yet: {bytes(self.out)!r}"
            time.sleep(0.05)

    def finish(self, timeout=120):
        """Waits for the end; returns (returncode, stdout, stderr) as `Setup.run` does."""
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise
        for reader in self._readers:
            reader.join(timeout)
        err = bytes(self.err)
        if self.wine:
            err = Setup._WINE_EXIT_NOISE.sub(b"", err)
        return code, bytes(self.out), err
