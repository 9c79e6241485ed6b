#!/usr/bin/env python3
"""The program as installed: `cmake --install` into a temporary folder, or the
Debian package built by CPack, checked file by file and put to work.

  install_test.py --build DIR --source DIR tree      install, check, run
  install_test.py --build DIR --source DIR package   build the .deb, list it

Exits 77 (a skip for ctest) when a tool the check needs is missing."""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
DATA = "usr/share/orlanthe-quovaris"
SAMPLES = ["Bookshop Orders.xlsx", "Garden Club.xlsx", "Weather Station.xlsx"]
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
DOC = "usr/share/doc/orlanthe-quovaris"
METAINFO = "usr/share/metainfo/example.vantrell.OrlantheQuovaris.metainfo.xml"
# Every format the programs read, as the desktop names it.
MIME_TYPES = {
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.ms-excel.sheet.macroEnabled.12",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template",
    "application/vnd.ms-excel.template.macroEnabled.12",
    "application/vnd.ms-excel.sheet.binary.macroEnabled.12",
    "application/vnd.ms-excel",
    "application/vnd.oasis.opendocument.spreadsheet",
    "application/vnd.oasis.opendocument.spreadsheet-flat-xml",
    "application/vnd.oasis.opendocument.spreadsheet-template",
    "text/csv",
}


def expected_files(source):
    files = {
        "usr/bin/orlanthe-quovaris",
        "usr/bin/orlanthe-quovaris-cli",
        "usr/share/applications/orlanthe-quovaris.desktop",
        "usr/share/man/man1/orlanthe-quovaris.1.gz",
        f"{DOC}/copyright",
        f"{DOC}/changelog.Debian.gz",
        METAINFO,
        "usr/share/lintian/overrides/orlanthe-quovaris",
        f"{DATA}/HAND-M.CUR",
        f"{DATA}/drag.ico",
    }
    files |= {f"{DATA}/Samples/{name}" for name in SAMPLES}
    files |= {f"usr/share/icons/hicolor/{s}x{s}/apps/orlanthe-quovaris.png" for s in ICON_SIZES}
    files.add("usr/share/man/man1/orlanthe-quovaris-cli.1.gz")
    return files


def python_files(build):
    """The Python package and the cluster program, where the build made them."""
    package = os.path.join(build, "python", "orlanthe_quovaris")
    if not os.path.isdir(package):
        return set()
    site = "usr/lib/python3/dist-packages/orlanthe_quovaris"
    files = {f"{site}/{name}" for name in os.listdir(package) if not name.startswith("__pycache__")}
    return files | {"usr/bin/orlanthe-quovaris-dask", "usr/share/man/man1/orlanthe-quovaris-dask.1.gz"}


def files_under(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check_same(found, expected, where):
    missing, extra = sorted(expected - found), sorted(found - expected)
    if missing or extra:
        fail(f"{where}: missing {missing}, unexpected {extra}")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        fail(f"{path} is no PNG file")
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def check_documents(root, version_prefix):
    """The copyright file in Debian's machine-readable form, the history naming
    the package's version, and the AppStream metadata valid."""
    with open(os.path.join(root, DOC, "copyright"), encoding="utf-8") as f:
        copyright_text = f.read()
    header = copyright_text.split("\n\n")[0]
    if not header.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"):
        fail(f"copyright: no machine-readable header: {header[:80]!r}")
    for needed in ("Upstream-Name: Orlanthe Quovaris", "\nFiles: *\nCopyright: ", "License: Expat\n Permission"):
        if needed not in copyright_text:
            fail(f"copyright lacks {needed!r}")
    with gzip.open(os.path.join(root, DOC, "changelog.Debian.gz"), "rt", encoding="utf-8") as f:
        first = f.readline()
    entry = re.match(r"orlanthe-quovaris \(([^)]+)\) \S+; urgency=\w+$", first.strip())
    if not entry or not re.fullmatch(re.escape(version_prefix) + r"-\d+", entry.group(1)):
        fail(f"changelog's first line {first!r} does not name version {version_prefix}-N")

    metainfo = os.path.join(root, METAINFO)
    with open(metainfo, encoding="utf-8") as f:
        meta = f.read()
    listed = set(re.findall(r"<mediatype>([^<]+)</mediatype>", meta))
    if listed != MIME_TYPES:
        fail(f"metainfo media types differ: missing {sorted(MIME_TYPES - listed)}, extra {sorted(listed - MIME_TYPES)}")
    if "<launchable type=\"desktop-id\">orlanthe-quovaris.desktop</launchable>" not in meta:
        fail("metainfo does not name the launcher entry")
    appstream = shutil.which("appstreamcli")
    if not appstream:
        print("SKIP: appstreamcli is missing (appstream)")
        return SKIP
    result = subprocess.run([appstream, "validate", "--no-net", "--pedantic", metainfo],
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"appstreamcli validate: {result.stdout}{result.stderr}")
    return 0


def check_tree(args, work):
    dest = os.path.join(work, "dest")
    env = dict(os.environ, DESTDIR=dest)
    subprocess.run(["cmake", "--install", args.build, "--prefix", "/usr"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    check_same(files_under(dest), expected_files(args.source) | python_files(args.build), "installed tree")
    for name in ("orlanthe-quovaris", "orlanthe-quovaris-cli"):
        if not os.access(os.path.join(dest, "usr/bin", name), os.X_OK):
            fail(f"{name} is not executable")
    for s in ICON_SIZES:
        icon = os.path.join(dest, f"usr/share/icons/hicolor/{s}x{s}/apps/orlanthe-quovaris.png")
        if png_size(icon) != (s, s):
            fail(f"{icon} is {png_size(icon)}, not {s}x{s}")

    # The launcher entry is valid, and hands files to the window.
    entry = os.path.join(dest, "usr/share/applications/orlanthe-quovaris.desktop")
    validator = shutil.which("desktop-file-validate")
    if not validator:
        print("SKIP: desktop-file-validate is missing (desktop-file-utils)")
        return SKIP
    result = subprocess.run([validator, entry], capture_output=True, text=True)
    if result.returncode != 0 or result.stdout.strip():
        fail(f"desktop-file-validate: {result.stdout}{result.stderr}")
    with open(entry, encoding="utf-8") as f:
        text = f.read()
    for line in ("Exec=orlanthe-quovaris %F", "Icon=orlanthe-quovaris"):
        if line not in text:
            fail(f"the launcher entry lacks {line!r}")
    mime_line = re.search(r"^MimeType=(.*)$", text, re.M)
    entry_types = set(filter(None, mime_line.group(1).split(";"))) if mime_line else set()
    if entry_types != MIME_TYPES:
        fail(f"launcher MimeType differs: missing {sorted(MIME_TYPES - entry_types)}, "
             f"extra {sorted(entry_types - MIME_TYPES)}")
    if check_documents(dest, read_project_version(args.source)) == SKIP:
        return SKIP

    # The window's manual page names the data folder of the prefix installed to.
    for prefix, root in (("/usr", dest), ("/opt/oq", os.path.join(work, "opt"))):
        if prefix != "/usr":
            subprocess.run(["cmake", "--install", args.build, "--prefix", prefix],
                           env=dict(os.environ, DESTDIR=root), check=True, stdout=subprocess.DEVNULL)
        with gzip.open(os.path.join(root, prefix.lstrip("/"), "share/man/man1/orlanthe-quovaris.1.gz"),
                       "rt", encoding="utf-8") as f:
            page = f.read()
        if f".I {prefix}/share/orlanthe-quovaris/Samples/" not in page or "@" in page:
            fail(f"the manual page installed to {prefix} names another data folder")

    # The installed command line converts an installed sample.
    out = os.path.join(work, "out")
    os.mkdir(out)
    sample = os.path.join(dest, DATA, "Samples", "Garden Club.xlsx")
    subprocess.run([os.path.join(dest, "usr/bin/orlanthe-quovaris-cli"), "--mode", "book",
                    "--out", out, sample], check=True, timeout=60)
    with open(os.path.join(out, "Garden Club.yml"), "rb") as f:
        yaml = f.read()
    if not yaml.startswith(b"---\r\n-  ") or len(yaml) < 100:
        fail(f"the converted sample reads {yaml[:80]!r}")

    # The installed cluster program finds its package and the command line
    # beside it, wherever the prefix, and converts the sample alike.
    if python_files(args.build):
        by_dask = os.path.join(work, "out-dask")
        os.mkdir(by_dask)
        subprocess.run([os.path.join(dest, "usr/bin/orlanthe-quovaris-dask"), "--workers", "1", "-q",
                        "--out", by_dask, sample], check=True, timeout=120,
                       env={k: v for k, v in os.environ.items() if k != "PYTHONPATH"})
        with open(os.path.join(by_dask, "Garden Club.yml"), "rb") as f:
            if f.read() != yaml:
                fail("the cluster program's file differs from the command line's")

    # The installed window finds its samples in the data folder: at its first
    # start it records them (the setting "Snapshot" is empty when it finds none).
    # One start in a hundred opens the home page first, which the offscreen
    # platform cannot, so the window reports that and waits: such a start is
    # made again, from the beginning.
    for attempt in range(4):
        config, home, snapshot, errors = start_installed_window(dest, sample, work, attempt)
        if snapshot or "openUrl()" not in errors:
            break
    if not snapshot:
        fail(f"the installed window recorded no sample files ({snapshot!r}); stderr: {errors}")
    if "missing.xlsx" not in errors:
        fail(f"a missing file named on the command line was not reported: {errors!r}")
    if os.listdir(home):
        fail(f"the window wrote into the home folder: {os.listdir(home)}")
    if sorted(os.listdir(config)) != ["Vantrell"]:
        fail(f"the window wrote more than its settings: {os.listdir(config)}")
    return 0


def start_installed_window(dest, sample, work, attempt):
    """Starts the installed window with a missing file beside the sample, in a
    configuration and home of its own; (config, home, the recorded snapshot or
    None, its standard error) once both are written, or after 30 s."""
    config, home = os.path.join(work, f"config{attempt}"), os.path.join(work, f"home{attempt}")
    os.mkdir(config)
    os.mkdir(home)
    env = dict(os.environ, XDG_CONFIG_HOME=config, HOME=home, QT_QPA_PLATFORM="offscreen")
    # Its standard error goes to a file, read while it runs: the missing file is
    # reported after the settings are written, so both are waited for.
    err_path = os.path.join(work, f"window-stderr{attempt}.txt")
    err_file = open(err_path, "w", encoding="utf-8")
    window = subprocess.Popen([os.path.join(dest, "usr/bin/orlanthe-quovaris"), sample,
                               os.path.join(work, "missing.xlsx")], env=env,
                              stderr=err_file, text=True)
    store = os.path.join(config, "Vantrell", "Orlanthe Quovaris.conf")
    snapshot = None
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and window.poll() is None:
        with open(err_path, encoding="utf-8", errors="replace") as f:
            said = f.read()
        if "openUrl()" in said and snapshot is None:
            break
        if os.path.exists(store):
            with open(store, encoding="utf-8", errors="replace") as f:
                for line in f:
                    if line.startswith("Snapshot="):
                        snapshot = line[len("Snapshot="):].strip()
            reported = "missing.xlsx" in said
            if snapshot is not None and reported and "Output%20Folder=" in open(store, errors="replace").read():
                break
        time.sleep(0.1)
    window.terminate()
    window.wait(timeout=10)
    err_file.close()
    with open(err_path, encoding="utf-8", errors="replace") as f:
        return config, home, snapshot, f.read()


def read_project_version(source):
    with open(os.path.join(source, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(\S+ VERSION ([0-9.]+)", f.read())
    return match.group(1)


def check_package(args, work):
    for tool in ("dpkg-deb", "dpkg-shlibdeps", "cpack"):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is missing")
            return SKIP
    subprocess.run(["cpack", "-G", "DEB", "-B", work, "--config",
                    os.path.join(args.build, "CPackConfig.cmake")],
                   check=True, stdout=subprocess.DEVNULL, cwd=args.build)
    debs = [n for n in os.listdir(work) if n.endswith(".deb")]
    if len(debs) != 1:
        fail(f"cpack made {debs}")
    deb = os.path.join(work, debs[0])
    listing = subprocess.run(["dpkg-deb", "-c", deb], check=True, capture_output=True,
                             text=True).stdout
    found = set()
    for line in listing.splitlines():
        # "-rw-r--r-- root/root 4286 2026-01-01 00:00 ./usr/share/..."
        perms, path = line.split()[0], line.split(None, 5)[5]
        if not perms.startswith("d"):
            found.add(path[2:] if path.startswith("./") else path)
    check_same(found, expected_files(args.source) | python_files(args.build), deb)
    fields = {}
    for field in ("Package", "Depends", "Architecture", "Version"):
        fields[field] = subprocess.run(["dpkg-deb", "-f", deb, field], check=True,
                                       capture_output=True, text=True).stdout.strip()
    if fields["Package"] != "orlanthe-quovaris":
        fail(f"package name {fields['Package']!r}")
    for needed in ("libqt6widgets6", "libqt6gui6", "libqt6core6", "fonts-liberation2"):
        if needed not in fields["Depends"]:
            fail(f"Depends lacks {needed}: {fields['Depends']}")
    # A version with a Debian revision, as the history names it.
    if not re.fullmatch(re.escape(read_project_version(args.source)) + r"-\d+", fields["Version"]):
        fail(f"package version {fields['Version']!r} has no Debian revision")
    unpacked = os.path.join(work, "unpacked")
    subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
    if check_documents(unpacked, read_project_version(args.source)) == SKIP:
        return SKIP
    with gzip.open(os.path.join(unpacked, "usr/share/man/man1/orlanthe-quovaris.1.gz"), "rt") as f:
        if ".I /usr/share/orlanthe-quovaris/Samples/" not in f.read():
            fail("the packaged manual page names another data folder")
    # Debian's package checker finds no error and no warning (the overrides the
    # package carries say why the ones it reports do not apply).
    lintian = shutil.which("lintian")
    if not lintian:
        print("SKIP: lintian is missing")
        return SKIP
    result = subprocess.run([lintian, "--fail-on", "error,warning", deb], capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"lintian: {result.stdout}{result.stderr}")
    print(f"{debs[0]}: {len(found)} files; Version {fields['Version']}; Depends: {fields['Depends']}")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("check", choices=["tree", "package"])
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="oq-install-") as work:
        return (check_tree if args.check == "tree" else check_package)(args, work)


if __name__ == "__main__":
    sys.exit(main())
