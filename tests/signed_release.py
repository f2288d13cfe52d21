#!/usr/bin/env python3
"""Signs a Windows release build with Authenticode as a release engineer
would (osslsigncode, with a code-signing certificate from a CA made here with
openssl) and checks that the signed file verifies, that changing any byte of
it breaks the signature, and that under Wine it still reads its payload
(`version`), installs, and copies itself into the install folder byte for
byte, signature included.

Usage: signed_release.py --build-dir build/windows
"""
import argparse
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "e2e"))
from harness import Setup, Target  # noqa: E402

SIGNER_EXTENSIONS = """basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
"""
# The signer's subject as the program shows it (RFC 4514: the last name first).
PUBLISHER = "O=vesko test,CN=vesko test release"
CA_EXTENSIONS = """basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
"""


def run(*command, cwd, check=True):
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if check and done.returncode != 0:
        sys.exit(f"{' '.join(map(str, command))} failed:\n{done.stdout.decode(errors='replace')}")
    return done


def make_certificates(folder):
    """A CA and a code-signing certificate it issued, as PEM files."""
    (folder / "ca.ext").write_text(CA_EXTENSIONS)
    (folder / "signer.ext").write_text(SIGNER_EXTENSIONS)
    run("openssl", "req", "-new", "-newkey", "rsa:3072", "-nodes", "-keyout", "ca.key", "-out", "ca.csr",
        "-subj", "/CN=vesko test code-signing CA", cwd=folder)
    run("openssl", "x509", "-req", "-in", "ca.csr", "-signkey", "ca.key", "-days", "2", "-sha256",
        "-extfile", "ca.ext", "-out", "ca.pem", cwd=folder)
    run("openssl", "req", "-new", "-newkey", "rsa:3072", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
        "-subj", "/CN=vesko test release/O=vesko test", cwd=folder)
    run("openssl", "x509", "-req", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-days", "2", "-sha256", "-extfile", "signer.ext", "-out", "signer.pem", cwd=folder)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True, help="the windows preset's build tree")
    args = parser.parse_args()
    for tool in ("openssl", "osslsigncode"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is needed (Debian package {tool})")

    target = Target("wine", args.build_dir)
    # The release build of this tree that carries a product (the development one).
    release = target.installer("dev")
    with tempfile.TemporaryDirectory(prefix="vesko-signed-release-") as scratch:
        work = Path(scratch)
        make_certificates(work)
        signed = work / "vesko-setup.exe"
        run("osslsigncode", "sign", "-certs", "signer.pem", "-key", "signer.key", "-h", "sha256",
            "-n", "vesko-setup", "-i", "https://vesko.invalid/", "-in", release, "-out", signed, cwd=work)
        signed_bytes = signed.read_bytes()
        assert len(signed_bytes) > release.stat().st_size, "no signature was appended"

        run("osslsigncode", "verify", "-CAfile", "ca.pem", "-in", signed, cwd=work)
        # The signature covers the image, payload included: one changed byte
        # in the middle of the file fails the check.
        tampered = work / "tampered.exe"
        middle = len(signed_bytes) // 2
        tampered.write_bytes(signed_bytes[:middle] + bytes([signed_bytes[middle] ^ 1]) + signed_bytes[middle + 1:])
        if run("osslsigncode", "verify", "-CAfile", "ca.pem", "-in", tampered, cwd=work, check=False).returncode == 0:
            sys.exit("a changed byte still verified")

        target.start_wine_server()
        folder = work / "run"
        folder.mkdir()
        setup = Setup(target, folder)
        unsigned_version = setup.run(release, ["version"])
        version = setup.run(signed, ["version"])
        # The same program; signed, it holds its updates to its publisher.
        first, rule = version[1].decode().splitlines()
        assert version[0] == 0 and unsigned_version[1].decode().splitlines()[0] == first, version
        assert "files carried" in first and rule == f"updates must be signed by {PUBLISHER}, the publisher of this copy", rule

        code, out, err = setup.run(signed, ["install"])
        assert (code, err) == (0, b""), out + err
        installed = setup.localappdata / "Programs" / "vesko" / "vesko-setup.exe"
        assert installed.read_bytes() == signed_bytes, "the installed copy is not the signed file"
        run("osslsigncode", "verify", "-CAfile", "ca.pem", "-in", installed, cwd=work)
    print(f"signed, verified, ran and installed: {version[1].decode().strip()}")


if __name__ == "__main__":
    main()
