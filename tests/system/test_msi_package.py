"""The installer package as an administrator deploys it: `msiexec /i ... /qn` with the site's
properties, the installed client started from the program files folder, an upgrade to a
newer package over an edited Config.ini, and `msiexec /x /qn`; the stand-in feature on and
off; a malformed property refused. The signatures and version resources of what the build
delivers are checked first.

Everything runs in a Wine session of this module's own (a copy of the run's prefix, its own
display and wineserver), so what is installed here is never seen by another module."""
import os
import pathlib
import shutil
import subprocess

import pytest

import client_logon as L
from conftest import (BUILD, ROOT, TIMEOUT, WIN_BUILD, Driver, WineProgram,
                      start_private_session, stop_private_session)

ENV = dict(line.split("=", 1) for line in
           (WIN_BUILD / "packaging" / "package.env").read_text().split("\n") if "=" in line)
PRODUCT = ENV["ZN_PRODUCT_NAME"].strip("'")
VERSION = ENV["ZN_VERSION_PACKAGE"]
FULL_VERSION = ENV["ZN_VERSION_FULL"]
PACKAGE = WIN_BUILD / "package" / f"{PRODUCT.replace(' ', '')}-{VERSION}.msi"
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"

# the package's files: the client feature, and the stand-ins a real deployment replaces
CLIENT_FILES = ["client.exe", "connector.exe", "AgentLink.dll", "ZNPublic.dll", "agentd.exe",
                "agentcli.exe", "zncipher-tool.exe", "zndeploy.exe", "languages/znresource_en.dll",
                "languages/znresource_cn.dll", "languages/znresource_hk.dll",
                "AppIcon/Default/appbrowser.ico"]
STAND_INS = ["InPlus.dll", "ZNCipher.dll", "ZNProxyProc.dll", "ZSSL.dll", "ZNProxy.dll", "clipper.dll"]

PLATFORM_KEY = "Pk0123456789abcdefghijklmnopqrst"
WEB_KEY = "Wk0123456789abcdefghijklmnopqrst"
SITE = {"SERVER": "platform.site.example", "PORT": "5001", "CONNECTION": "1", "LANGUAGE": "0",
        "PLATFORMKEY": PLATFORM_KEY, "WEBKEY": WEB_KEY}


def signing_cert():
    return pathlib.Path(os.environ.get("ZN_SIGN_CERT") or WIN_BUILD / "signing" / "throwaway-cert.pem")


def version_strings(path):
    """The string values of a PE file's version resource, read as UTF-16 pairs."""
    data = path.read_bytes()
    found = {}
    for name in ["FileVersion", "ProductVersion", "ProductName", "OriginalFilename", "CompanyName"]:
        key = (name + "\0").encode("utf-16-le")
        at = data.find(key)
        if at < 0:
            continue
        at += len(key)
        at += (-at) % 4  # values start on a 32-bit boundary
        end = at
        while data[end:end + 2] != b"\0\0":
            end += 2
        found[name] = data[at:end].decode("utf-16-le")
    return found


@pytest.fixture(scope="module")
def session(wine_session):
    """This module's own Wine session; the environment points every Wine process at it."""
    for tool in ["wixl", "osslsigncode"]:
        if not shutil.which(tool):
            pytest.fail(f"{tool} is missing: run scripts/install-deps")
    if not PACKAGE.is_file():
        pytest.fail(f"{PACKAGE} is not built: run scripts/build win")
    dest = WIN_BUILD / f"msi-test-{os.environ.get('PYTEST_XDIST_WORKER', 'main')}"
    shutil.rmtree(dest, ignore_errors=True)
    saved = {k: os.environ.get(k) for k in ["WINEPREFIX", "DISPLAY"]}
    prefix, display, xvfb = start_private_session(dest, 20)
    os.environ.update(WINEPREFIX=prefix, DISPLAY=display)
    driver = Driver(WIN_BUILD / "tests" / "guidriver" / "zndriver.exe")
    try:
        yield {"prefix": pathlib.Path(prefix), "dir": dest, "driver": driver}
    finally:
        driver.stop()
        stop_private_session(prefix, xvfb)
        for k, v in saved.items():
            os.environ[k] = v
        shutil.rmtree(dest, ignore_errors=True)


@pytest.fixture(scope="module")
def upgrade_package(session):
    """A package one patch level newer, made from the same dist/ the way the build makes one."""
    major, minor, patch = VERSION.split(".")
    newer = f"{major}.{minor}.{int(patch) + 1}"
    out = session["dir"] / f"upgrade-{newer}.msi"
    subprocess.run([str(ROOT / "packaging" / "make-msi"), "--version", newer, "--out", str(out),
                    str(WIN_BUILD)], check=True, stdout=subprocess.DEVNULL, timeout=120)
    return out, newer


def msiexec(*args, ok=True):
    """Runs msiexec; ok=False expects a failure (the installer's code reaches us cut to 8 bits,
    1603 or 1627 as 67 or 91)."""
    proc = subprocess.run(["wine", "msiexec", *args], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    assert (proc.returncode == 0) == ok, f"msiexec {' '.join(args)} exited {proc.returncode}"


def wpath(path):
    return "Z:" + str(path).replace("/", "\\")


def program_folder(session):
    return session["prefix"] / "drive_c" / "Program Files" / PRODUCT


def shortcuts(session):
    return sorted(p for p in (session["prefix"] / "drive_c").rglob(f"{PRODUCT}.lnk"))


def installed_entries():
    """The installed-programs entries of our product: {key: {value: data}}."""
    out = subprocess.run(["wine", "reg", "query", UNINSTALL, "/s"], capture_output=True,
                         timeout=60).stdout.decode("utf-8", "replace")
    entries, current = {}, None
    for line in out.splitlines():
        line = line.rstrip("\r")
        if line.startswith("HKEY_"):
            current = entries.setdefault(line, {})
        elif current is not None and line.startswith("    "):
            parts = line.strip().split(None, 2)
            if len(parts) >= 2:
                current[parts[0]] = parts[2] if len(parts) == 3 else ""
    return {k: v for k, v in entries.items() if v.get("DisplayName") == PRODUCT}


def ini_values(path):
    values, section = {}, None
    for line in path.read_text(encoding="cp1252").splitlines():
        if line.startswith("["):
            section = line.strip().strip("[]")
        elif "=" in line and not line.startswith(";"):
            k, v = line.split("=", 1)
            values[(section, k)] = v
    return values


def reg_user_value(name):
    out = subprocess.run(["wine", "reg", "query", L.REG_KEY, "/v", name], capture_output=True,
                         timeout=60).stdout.decode("utf-8", "replace")
    return name in out


# ---- what the build delivers -------------------------------------------------------------------

def test_binaries_and_package_are_signed_and_carry_the_build_version(dist):
    cert = signing_cert()
    assert cert.is_file(), f"no signing certificate at {cert}"
    binaries = sorted(p for p in list(dist.glob("*.exe")) + list(dist.glob("*.dll")) +
                      list(dist.glob("languages/*.dll")))
    assert len(binaries) >= len(CLIENT_FILES) - 1 + len(STAND_INS) - 1
    for target in binaries + [PACKAGE]:
        proc = subprocess.run(["osslsigncode", "verify", "-CAfile", str(cert), "-in", str(target)],
                              capture_output=True, text=True, timeout=60)
        assert proc.returncode == 0, f"{target.name}: {proc.stdout[-400:]} {proc.stderr[-400:]}"
    # a file changed after signing fails the check (the check is not a formality)
    tampered = BUILD / "tampered-client.exe"
    data = bytearray((dist / "client.exe").read_bytes())
    data[0x400] ^= 0xFF
    tampered.write_bytes(data)
    try:
        proc = subprocess.run(["osslsigncode", "verify", "-CAfile", str(cert), "-in", str(tampered)],
                              capture_output=True, timeout=60)
        assert proc.returncode != 0
    finally:
        tampered.unlink()
    # the package holds every file of dist/ but the developers' kit and the demo's Config.ini
    shipped = {p.relative_to(dist).as_posix() for p in dist.rglob("*") if p.is_file()}
    shipped = {f for f in shipped if not f.startswith("sdk/") and f != "Config.ini"}
    assert shipped == set(CLIENT_FILES + STAND_INS)
    for rel in [f for f in CLIENT_FILES if not f.endswith(".ico")]:
        v = version_strings(dist / rel)
        assert v.get("FileVersion") == FULL_VERSION and v.get("ProductVersion") == FULL_VERSION, rel
        assert v.get("ProductName") == PRODUCT and v.get("OriginalFilename") == pathlib.Path(rel).name, rel
        assert "CompanyName" in v, rel


# ---- install, upgrade, uninstall -----------------------------------------------------------------

def test_install_with_site_properties_and_the_client_shows_the_server(session, dist):
    # a user's own settings from before the install, which uninstall must leave
    subprocess.run(["wine", "reg", "add", L.REG_KEY, "/v", "User", "/t", "REG_SZ", "/d", "alice", "/f"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    # with the stand-ins, as the demo installs it: the client imports the cipher library, which
    # a real deployment brings itself
    msiexec("/i", wpath(PACKAGE), "/qn", "ADDLOCAL=ALL", *[f"{k}={v}" for k, v in SITE.items()])

    folder = program_folder(session)
    for rel in CLIENT_FILES + STAND_INS:
        assert (folder / rel).read_bytes() == (dist / rel).read_bytes(), rel
    ini = ini_values(folder / "Config.ini")
    assert ini[("ZNClient", "Server")] == SITE["SERVER"]
    assert ini[("ZNClient", "Port")] == SITE["PORT"]
    assert ini[("ZNClient", "ConnectionMode")] == "1"
    assert ini[("ZNClient", "Language")] == "0"
    assert ini[("Security", "PlatformKey")] == PLATFORM_KEY
    assert ini[("Security", "WebKey")] == WEB_KEY
    assert len(shortcuts(session)) == 1
    entries = installed_entries()
    assert len(entries) == 1
    (entry,) = entries.values()
    assert entry["DisplayVersion"] == VERSION
    assert entry["Publisher"]
    assert int(entry.get("Size") or entry.get("EstimatedSize") or "0", 0) > 1000

    # the installed client, started as the shortcut starts it, shows the site's server; with
    # its log on, the log's first line names the build's version
    config = folder / "Config.ini"
    plain = config.read_bytes()
    config.write_bytes(plain.replace(b"[ZNClient]\r\n", b"[ZNClient]\r\nDebug=1\r\n", 1))
    client = WineProgram(folder / "client.exe", cwd=folder)
    driver = session["driver"]
    try:
        driver("wait", "--title", L.LOGON_TITLE, "--timeout", str(TIMEOUT * 1000))
        assert driver("gettext", "--title", L.LOGON_TITLE, "--id", L.SERVER).stdout.strip() == SITE["SERVER"]
        assert driver("gettext", "--title", L.LOGON_TITLE, "--id", L.PORT).stdout.strip() == SITE["PORT"]
    finally:
        client.stop()
    log = folder / "znclient.log"
    assert f"CZNClientApp::InitInstance|version|{FULL_VERSION}" in log.read_text(errors="replace")
    # what the client made is no installed file: gone, so the uninstall below can be judged
    log.unlink()
    config.write_bytes(plain)


def test_upgrade_keeps_the_edited_config_and_leaves_one_entry(session, upgrade_package):
    package, newer = upgrade_package
    ini = program_folder(session) / "Config.ini"
    edited = ini.read_bytes().replace(SITE["SERVER"].encode(), b"edited.site.example")
    edited += b"; the administrator's note\r\n"
    ini.write_bytes(edited)
    # Wine's installer does not carry the feature states over (MigrateFeatureStates), so the
    # stand-ins are asked for again, as an administrator would on Wine
    msiexec("/i", wpath(package), "/qn", "ADDLOCAL=ALL")

    assert ini.read_bytes() == edited
    entries = installed_entries()
    assert [e["DisplayVersion"] for e in entries.values()] == [newer]
    assert all((program_folder(session) / rel).is_file() for rel in CLIENT_FILES + STAND_INS)
    assert len(shortcuts(session)) == 1



def test_uninstall_removes_everything_it_installed_and_keeps_user_settings(session, upgrade_package):
    package, _ = upgrade_package
    msiexec("/x", wpath(package), "/qn")
    assert not program_folder(session).exists()
    assert shortcuts(session) == []
    assert installed_entries() == {}
    assert reg_user_value("User")


def test_without_the_stand_in_feature_no_stand_in_is_installed(session):
    msiexec("/i", wpath(PACKAGE), "/qn", "PLATFORMKEY=" + PLATFORM_KEY)
    folder = program_folder(session)
    assert all((folder / rel).is_file() for rel in CLIENT_FILES)
    # a real deployment is not handed test doubles
    assert [s for s in STAND_INS if (folder / s).exists()] == []
    # no SERVER given: the file holds only what was given
    ini = ini_values(folder / "Config.ini")
    assert ("ZNClient", "Server") not in ini and ini[("Security", "PlatformKey")] == PLATFORM_KEY
    msiexec("/x", wpath(PACKAGE), "/qn")
    assert not folder.exists() and installed_entries() == {}


@pytest.mark.parametrize("bad", ["PORT=70000", "WEBKEY=short", "SERVER=a;b"])
def test_malformed_property_fails_the_install_and_leaves_nothing(session, bad):
    # the helper refuses the value, the installer rolls back
    msiexec("/i", wpath(PACKAGE), "/qn", "SERVER=ok.example", bad, ok=False)
    assert installed_entries() == {}
    folder = program_folder(session)
    assert not (folder / "Config.ini").exists()
    assert not (folder / "client.exe").exists()
