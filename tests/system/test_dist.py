"""The dist folder is usable by a program outside the tree: header and import library
are enough to build against ZNPublic.dll, and the program works under Wine."""
import subprocess

from conftest import ROOT, run_wine, winpath


def test_dist_holds_library_header_and_import_library(dist):
    for rel in ["ZNPublic.dll", "sdk/include/ZNPublic.h", "sdk/lib/libZNPublic.dll.a"]:
        assert (dist / rel).is_file(), rel


def test_outside_program_links_against_dist_and_stores_cipher_text(dist, workdir, mingw_cxx):
    exe = workdir / "consumer.exe"
    subprocess.run(
        [mingw_cxx, "-std=c++20", "-municode", "-static", "-static-libgcc", "-static-libstdc++",
         str(ROOT / "examples/znpublic-consumer/main.cpp"),
         # by path: with -static the linker would not search import libraries
         "-I", str(dist / "sdk/include"), str(dist / "sdk/lib/libZNPublic.dll.a"),
         "-o", str(exe)],
        check=True, timeout=120)
    (workdir / "ZNPublic.dll").write_bytes((dist / "ZNPublic.dll").read_bytes())

    ini = workdir / "Config.ini"
    out = run_wine(exe, "abc", winpath(ini)).stdout.split()
    assert out == ["444628", "abc"]
    # the effect on disk, read from outside Wine
    text = ini.read_bytes().decode("ascii")
    assert "[ZNClient]" in text and "Pwd=444628" in text


def test_client_keeps_every_icon_image_of_its_scripts(dist):
    # Icon images are numbered per resource compile; two compiles with icons in one program
    # collide and the linker silently drops one side's images, so groups show the wrong picture.
    import re
    import shutil
    import struct
    windres = shutil.which("i686-w64-mingw32-windres")
    assert windres, "the mingw resource compiler is missing: run scripts/install-deps"
    expected = 0
    for script in ["client/ui/browser/browser.rc", "client/ui/tabs/tabs.rc"]:
        path = ROOT / script
        for name in re.findall(r'^\w+\s+ICON\s+"([^"]+)"', path.read_text(), re.M):
            data = (path.parent / name).read_bytes()
            expected += struct.unpack_from("<H", data, 4)[0]
    dump = subprocess.run([windres, "-i", str(dist / "client.exe"), "-O", "rc"],
                          capture_output=True, text=True, check=True, timeout=60).stdout
    images = len(re.findall(r"^\d+ 3 /\* RT_ICON \*/", dump, re.M))
    assert images == expected
