"""vesko-release holds each new release to the ones in the field: the same
update channel, a release key in common, a newer version and the same
Authenticode publisher, unless the publisher says a change is meant."""
import pytest

from test_release import Release, authenticode_sign, error, fingerprint, keys, release, tool  # noqa: F401
from test_update import channel  # noqa: F401 (fixture)
from test_update_signed import sign


def built_in_channel(target):
    port = int((target.build_dir / "test-installers" / "channel-loopback.port").read_text())
    return f"http://127.0.0.1:{port}/download/vesko/latest.json"


def fp(target, *names):
    return ", ".join(fingerprint(keys(target) / f"{name}.pub.pem") for name in names)


# Each: the new installer, the earlier ones, extra options, and the line of
# the refusal (None: it passes), {new}/{old} standing for the installers' paths.
PREVIOUS = {
    "the next release": ("signed-0.2.0", ["signed"], [], None),
    "the rotation's first step": ("rotated-0.2.0", ["signed"], [], None),
    "the rotation's second step": ("newer-0.3.0", ["rotated-0.2.0"], [], None),
    "several releases in the field": ("signed-0.2.0", ["signed", "signed-rotated"], [], None),
    "another channel": ("moved-0.2.0", ["signed"], [],
                        "the update channel differs: {new} asks https://elsewhere.vesko.invalid/latest.json, {old} "
                        "asks {channel} (--new-channel if the move is meant)"),
    "another channel, meant": ("moved-0.2.0", ["signed"], ["--new-channel"], None),
    "no release key": ("dev-0.2.0", ["signed"], ["--new-channel"],
                       "{new} carries no release key, {old} carries {release}: its users' signed updates would be "
                       "off for good"),
    "no key in common (a rotation step skipped)": (
        "newer-0.3.0", ["rotated-0.2.0", "signed"], [],
        "no release key in common: {new} carries {newer}, {old} carries {release} (keep one key of the earlier "
        "release while rotating)"),
    "not newer": ("signed", ["signed-rotated"], [],
                  "{new} and {old} are vesko 0.1.0 and 0.1.0: the new release is not newer, so no copy would "
                  "update to it"),
    "an older one": ("signed", ["signed-0.2.0"], [],
                     "{new} and {old} are vesko 0.1.0 and 0.2.0: the new release is not newer, so no copy would "
                     "update to it"),
}


@pytest.mark.parametrize("case", PREVIOUS)
def test_manifest_holds_the_new_release_to_each_previous_one(target, tool, tmp_path, case):
    new, earlier, extra, message = PREVIOUS[case]
    args = [a for name in earlier for a in ("--previous", target.installer(name))]
    code, out, err = release(tool, "manifest", target.installer(new), "--url", "https://x.invalid/setup.exe",
                             "--unsigned-installer", "-o", tmp_path / "latest.json", *args, *extra)
    if message is None:
        assert (code, err) == (0, ""), err
        assert (tmp_path / "latest.json").exists()
        if "--new-channel" in extra:
            assert "meant: the update channel differs: " in out
        return
    refused_by = target.installer(earlier[-1] if "skipped" in case else earlier[0])
    assert (code, out, err) == (1, "", error(message.format(
        new=target.installer(new), old=refused_by, release=fp(target, "release"), newer=fp(target, "newer"),
        channel=built_in_channel(target))))
    assert list(tmp_path.iterdir()) == []


@pytest.fixture
def field(target, tool, channel, tmp_path):
    if target.wine:
        pytest.skip("the channel is checked by the host tool on the native tree's installers")
    return Release(target, tool, channel, tmp_path)


def serve_release(field, name, signer="release"):
    """The channel offers the installer, its manifest signed by the key."""
    data = field.target.installer(name).read_bytes()
    field.installer = data
    field.channel.routes["/setup.exe"] = (200, data, {})
    version = {"newer-0.3.0": "0.3.0", "signed": "0.1.0"}.get(name, "0.2.0")
    manifest = field.manifest(version=version)
    field.serve(manifest, sign(keys(field.target) / f"{signer}.pem", manifest))


# Each: what the channel offers (installer, manifest signer), the releases in
# the field, extra options, and the refusal (None: it passes).
KEYS_OF = {
    "the next release": ("signed-0.2.0", "release", ["signed"], [], None),
    "the rotation's second step": ("newer-0.3.0", "newer", ["rotated-0.2.0"], [], None),
    "a copy that skipped the rotation's first step": (
        "newer-0.3.0", "newer", ["rotated-0.2.0", "signed"], [],
        "no release key in common: {setup} carries {newer}, {signed} carries {release} (keep one key of the "
        "earlier release while rotating)"),
    "a release without keys": (
        "dev-0.2.0", "release", ["signed"], [],
        "the installer at {setup} carries none of the release keys {release} (it carries none): every signed "
        "copy would refuse to start it"),
    "another channel": ("moved-0.2.0", "release", ["signed"], [],
                        "the update channel differs: {setup} asks https://elsewhere.vesko.invalid/latest.json, "
                        "{signed} asks {channel} (--new-channel if the move is meant)"),
    "another channel, meant": ("moved-0.2.0", "release", ["signed"], ["--new-channel"], None),
    "not newer than a release in the field": (
        "signed", "release", ["signed-0.2.0"], [],
        "{setup} and {signed_next} are vesko 0.1.0 and 0.2.0: the new release is not newer, so no copy would "
        "update to it"),
    "the version expected": ("signed-0.2.0", "release", ["signed"], ["--expect-version", "0.2.0"], None),
    "another version than expected": ("signed-0.2.0", "release", ["signed"], ["--expect-version", "0.3.0"],
                                      "the channel offers vesko 0.2.0, not 0.3.0"),
}


@pytest.mark.parametrize("case", KEYS_OF)
def test_check_holds_the_offered_release_to_every_release_in_the_field(field, case):
    name, signer, in_field, extra, message = KEYS_OF[case]
    serve_release(field, name, signer)
    args = [a for n in in_field for a in ("--keys-of", field.target.installer(n))]
    code, out, err = release(field.tool, "check", field.url, *args, "--unsigned-installer", *extra, tmp=field.temp)
    if message is None:
        assert (code, err) == (0, ""), err
        assert out.endswith(" bytes\n")
        assert ("meant: the update channel differs" in out) == ("--new-channel" in extra)
    else:
        assert (code, err) == (1, error(message.format(
            setup=field.channel.url("/setup.exe"), signed=field.target.installer("signed"),
            signed_next=field.target.installer("signed-0.2.0"), release=fp(field.target, "release"),
            newer=fp(field.target, "newer"),
            channel=built_in_channel(field.target)))), out
    assert list(field.temp.iterdir()) == []
