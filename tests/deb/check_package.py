#!/usr/bin/env python3
"""Checks the Debian package that `scripts/build.sh --deb` made, as a user and as Debian would.

- lintian finds nothing (no error; every warning fixed or overridden with a reason in
  packaging/deb/lintian-overrides, which the package ships);
- the control fields: name, version, architecture, and dependencies that cover every library
  the binaries load (dpkg-shlibdeps computes them; this finds the owner of each library again);
- the contents: exactly the build's bundle, the program, its manual page and the documents,
  owned by root with Debian's permissions; binaries stripped, without RPATH or RUNPATH, with
  their debug information in the -dbgsym package, and no build folder named in any file;
- one version everywhere: project(VERSION) in CMakeLists.txt, the package, the file name,
  moduleinfo.json, the factory's class records, `tandrel-companion --version`, the manual page,
  the changelog;
- the manual page names every command and option of `tandrel-companion --help`;
- `dpkg-deb -x` into a temporary folder: the headless test host loads the extracted bundle and
  the extracted tandrel-companion plays the extracted demo loop through it (every note at its
  exact sample);
- with --apt (scripts/test.sh passes it when CI=true, on a throwaway machine): `apt install` the
  package, check where everything ended up and that its dependencies are installed, remove it
  and check that nothing is left.

Usage: check_package.py --build build/deb [--apt]
Exit status 0 when every check passes; each failure is printed with what to do.
"""

import argparse
import glob
import gzip
import json
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKAGE = "tandrel-bridge"
BUNDLE = "usr/lib/vst3/TandrelBridge.vst3"
PROGRAM = "usr/bin/tandrel-companion"
MANPAGE = "usr/share/man/man1/tandrel-companion.1.gz"
DOCS = "usr/share/doc/tandrel-bridge"
FIXED_FILES = {
    PROGRAM, MANPAGE,
    f"{DOCS}/copyright", f"{DOCS}/changelog.gz", f"{DOCS}/protocol.md", f"{DOCS}/demo.mid",
    "usr/share/lintian/overrides/tandrel-bridge",
}
# The bundle's layout as hosts expect it, whatever the build put beside it.
MODULE = f"{BUNDLE}/Contents/{os.uname().machine}-linux/TandrelBridge.so"
BUNDLE_LAYOUT = {MODULE, f"{BUNDLE}/Contents/Resources/moduleinfo.json", f"{BUNDLE}/Contents/Resources/editor.uidesc"}
PLUGIN_PORT = 12345

failures = []


def fail(message):
    failures.append(message)
    print(f"FAIL: {message}", flush=True)


def ok(message):
    print(f"ok: {message}", flush=True)


def run(args, **kwargs):
    kwargs.setdefault("capture_output", True)
    kwargs.setdefault("text", True)
    return subprocess.run(args, **kwargs)


def output(args, **kwargs):
    result = run(args, **kwargs)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed ({result.returncode}): {result.stderr.strip()}")
    return result.stdout


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(\s*TandrelBridge\s+VERSION\s+(\d+)\.(\d+)\.(\d+)(?:\.(\d+))?", f.read())
    if not match:
        raise RuntimeError("no project(TandrelBridge VERSION ...) in CMakeLists.txt")
    parts = [p for p in match.groups() if p is not None]
    return ".".join(parts), ".".join(parts[:3])


def elf_files(tree):
    found = []
    for folder, _, names in os.walk(tree):
        for name in names:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        found.append(path)
    return sorted(found)


def check_lintian(deb):
    # Overrides ship inside the package, so lintian reads them from there.
    result = run(["lintian", "--fail-on", "error,warning", "--display-info", "--show-overrides", deb])
    shown = [l for l in (result.stdout + result.stderr).splitlines() if l and not l.startswith("N: ")
             and "running with root privileges" not in l]
    for line in shown:
        print(f"  lintian: {line}")
    if result.returncode != 0:
        fail("lintian reports errors or warnings: fix them, or override them with a reason in "
             "packaging/deb/lintian-overrides")
    else:
        ok("lintian: no errors, no warnings beyond the explained overrides")


def check_control(deb, short):
    fields = {}
    for line in output(["dpkg-deb", "-f", deb]).splitlines():
        if line and not line.startswith(" ") and ":" in line:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    arch = output(["dpkg", "--print-architecture"]).strip()
    expected = {"Package": PACKAGE, "Version": short, "Architecture": arch, "Section": "sound"}
    for key, value in expected.items():
        if fields.get(key) != value:
            fail(f"control field {key} is {fields.get(key)!r}, expected {value!r}")
    name = os.path.basename(deb)
    if name != f"{PACKAGE}_{short}_{arch}.deb":
        fail(f"package file {name}, expected {PACKAGE}_{short}_{arch}.deb")
    ok(f"control: {PACKAGE} {fields.get('Version')} {fields.get('Architecture')}; Depends: {fields.get('Depends')}")
    return fields


def depends_names(depends):
    names = set()
    for clause in depends.split(","):
        for alternative in clause.split("|"):
            names.add(re.sub(r"[\s(:].*", "", alternative.strip()))
    return names


def package_of(path):
    """The installed package that holds a library (with or without the /usr of a merged /usr)."""
    candidates = [path, os.path.realpath(path)]
    candidates += [c[4:] if c.startswith("/usr/") else "/usr" + c for c in list(candidates)]
    for candidate in candidates:
        found = run(["dpkg", "-S", candidate])
        if found.returncode == 0:
            owners = found.stdout.splitlines()[0].rsplit(": ", 1)[0]
            return {o.strip().split(":")[0] for o in owners.split(",")}
    return set()


def check_dependencies(tree, fields):
    """Every library a binary loads belongs to a package that Depends names."""
    depends = depends_names(fields.get("Depends", ""))
    missing = []
    for elf in elf_files(tree):
        name = os.path.relpath(elf, tree)
        resolved = dict(re.findall(r"^\s*(\S+) => (\S+)", output(["ldd", elf]), re.M))
        for needed in re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", output(["readelf", "-d", elf])):
            if needed not in resolved:
                missing.append(f"{needed} (needed by {name}) is not on this system")
                continue
            owners = package_of(resolved[needed])
            if not owners & depends:
                missing.append(f"{needed} ({', '.join(sorted(owners)) or 'no package'}) for {name}")
    # apt on a clean system must find each of them in the archive this system installs from.
    unavailable = [d for d in sorted(depends)
                   if re.search(r"Candidate: \(none\)|^$", output(["apt-cache", "policy", d]).strip() or "")]
    if missing:
        fail("Depends does not cover: " + "; ".join(missing))
    if unavailable:
        fail(f"no installation candidate in the configured archives for: {unavailable}")
    if not missing and not unavailable:
        ok("Depends covers every library the binaries load, each available from the archive")


def check_listing(deb, bundle_dir):
    """Exactly the expected files, root-owned, folders 0755, files 0644, the program 0755."""
    expected = FIXED_FILES | BUNDLE_LAYOUT
    for folder, _, names in os.walk(bundle_dir):
        for name in names:
            expected.add(f"{BUNDLE}/{os.path.relpath(os.path.join(folder, name), bundle_dir)}")
    seen = set()
    for line in output(["dpkg-deb", "-c", deb]).splitlines():
        # drwxr-xr-x root/root         0 2026-12-16 00:00 ./usr/lib/vst3/
        mode, owner, _, _, _, path = line.split(None, 5)
        path = path.split(" -> ")[0].removeprefix("./").rstrip("/")
        if not path:
            continue
        if owner != "root/root":
            fail(f"{path} is owned by {owner}, expected root/root")
        if mode.startswith("d"):
            want = "drwxr-xr-x"
        else:
            seen.add(path)
            want = "-rwxr-xr-x" if path == PROGRAM else "-rw-r--r--"
        if mode != want:
            fail(f"{path} has mode {mode}, expected {want}")
    if seen - expected:
        fail(f"unexpected files in the package: {sorted(seen - expected)}")
    if expected - seen:
        fail(f"files missing from the package: {sorted(expected - seen)}")
    if seen == expected:
        ok(f"contents: the whole bundle ({len(seen) - len(FIXED_FILES)} files), the program, its manual page, "
           "the documents; owners and permissions as Debian's policy asks")


def check_binaries(tree, ddeb, build_dir):
    debug_tree = tempfile.mkdtemp(prefix="tandrel-ddeb-")
    before = len(failures)
    try:
        output(["dpkg-deb", "-x", ddeb, debug_tree])
        elves = elf_files(tree)
        if sorted(os.path.relpath(e, tree) for e in elves) != sorted([PROGRAM, MODULE]):
            fail(f"ELF files in the package: {[os.path.relpath(e, tree) for e in elves]}")
        for elf in elves:
            name = os.path.relpath(elf, tree)
            dynamic = output(["readelf", "-d", elf])
            if re.search(r"\((RPATH|RUNPATH)\)", dynamic):
                fail(f"{name} has an RPATH or RUNPATH: {re.findall(r'R(?:UN)?PATH.*', dynamic)}")
            sections = output(["readelf", "-S", "-W", elf])
            if ".symtab" in sections or ".debug_" in sections:
                fail(f"{name} is not stripped")
            if ".gnu_debuglink" not in sections:
                fail(f"{name} has no .gnu_debuglink to its debug information")
            build_id = re.search(r"Build ID: ([0-9a-f]+)", output(["readelf", "-n", elf]))
            if not build_id:
                fail(f"{name} has no build ID")
                continue
            debug = os.path.join(debug_tree, "usr/lib/debug/.build-id", build_id.group(1)[:2],
                                 build_id.group(1)[2:] + ".debug")
            if not os.path.exists(debug) or ".debug_info" not in output(["readelf", "-S", "-W", debug]):
                fail(f"the -dbgsym package has no debug information for {name} (build ID {build_id.group(1)})")
        if len(failures) == before:
            ok("binaries: stripped, no RPATH/RUNPATH, debug information in the -dbgsym package by build ID")
    finally:
        shutil.rmtree(debug_tree, ignore_errors=True)

    # No file names the folders it was built in (a user's machine has neither).
    needles = {os.path.realpath(ROOT).encode(), os.path.realpath(build_dir).encode()}
    leaked = []
    for folder, _, names in os.walk(tree):
        for name in names:
            path = os.path.join(folder, name)
            data = open(path, "rb").read()
            if name.endswith(".gz"):
                data = gzip.decompress(data)
            if any(n in data for n in needles):
                leaked.append(os.path.relpath(path, tree))
    if leaked:
        fail(f"these files name the source or build folder ({ROOT}, {build_dir}): {leaked}")
    else:
        ok("no file names the source or build folder")


def check_versions(tree, full, short, host):
    found = {}
    found["tandrel-companion --version"] = output([os.path.join(tree, PROGRAM), "--version"]).strip()
    with open(os.path.join(tree, BUNDLE, "Contents/Resources/moduleinfo.json"), encoding="utf-8") as f:
        info = json.load(f)
    found["moduleinfo.json Version"] = info.get("Version")
    found["moduleinfo.json classes"] = sorted({c.get("Version") for c in info.get("Classes", [])})
    listing = output([host, os.path.join(tree, BUNDLE), "--list"])
    found["factory class records"] = sorted(set(re.findall(r' version "([^"]+)"', listing)))
    page = gzip.decompress(open(os.path.join(tree, MANPAGE), "rb").read()).decode()
    th = re.search(r'^\.TH .*"(tandrel-companion [^"]+)"', page, re.M)
    found["manual page"] = th.group(1) if th else None
    changelog = tempfile.NamedTemporaryFile("wb", suffix="changelog", delete=False)
    changelog.write(gzip.decompress(open(os.path.join(tree, DOCS, "changelog.gz"), "rb").read()))
    changelog.close()
    found["changelog"] = output(["dpkg-parsechangelog", "-l", changelog.name, "-S", "Version"]).strip()
    os.unlink(changelog.name)

    expected = {
        "tandrel-companion --version": f"tandrel-companion {short}",
        "moduleinfo.json Version": full,
        "moduleinfo.json classes": [full],
        "factory class records": [full],
        "manual page": f"tandrel-companion {short}",
        "changelog": short,
    }
    wrong = [f"{k}: {found[k]!r}, expected {v!r}" for k, v in expected.items() if found[k] != v]
    if wrong:
        fail("versions differ from project(VERSION) in CMakeLists.txt: " + "; ".join(wrong) +
             (" (add a changelog entry to packaging/deb/changelog)" if found["changelog"] != short else ""))
    else:
        ok(f"one version {full} ({short}) in the package, file name, moduleinfo.json, factory, "
           "--version, manual page, changelog")


def help_words(program, *command):
    """Commands and options named by `--help`, read independently of the page generator."""
    text = output([program, *command, "--help"])
    options, commands, section = set(), [], None
    for line in text.splitlines():
        if re.fullmatch(r"[A-Z]\w*:", line.strip()) and not line.startswith(" "):
            section = line.strip()[:-1]
            continue
        first = line.split()[0] if line.startswith("  ") and not line.startswith("   ") and line.strip() else None
        if not first:
            continue
        if section == "Subcommands":
            commands.append(first)
        elif section == "Options":
            options.update(re.findall(r"--[\w-]+|(?<![\w-])-\w\b", first))
        elif section == "Positionals":
            options.add(first)
    return options, commands


def check_manpage(tree):
    program = os.path.join(tree, PROGRAM)
    page = os.path.join(tree, MANPAGE)
    env = dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8", MAN_DISABLE_SECCOMP="1")
    warnings = run(["man", "--warnings", "-l", page], env=env)
    text = re.sub(r".\x08", "", warnings.stdout)
    problems = [l for l in warnings.stderr.splitlines() if l.strip()]
    if warnings.returncode != 0 or problems:
        fail(f"man reports problems in the manual page: {problems}")
    # The page by section: OPTIONS for the program's own options, each command's subsection.
    blocks, current = {}, None
    for line in text.splitlines():
        if re.match(r"^[A-Z][A-Z ]+$", line):
            current = line.strip()
            blocks[current] = ""
        elif current and current.startswith("COMMANDS") and re.match(r"^   \S", line):
            current = "COMMANDS " + line.split()[0]
            blocks[current] = ""
        elif current:
            blocks[current] += line + "\n"
    options, commands = help_words(program)
    missing = [o for o in sorted(options) if not re.search(rf"(?<![\w-]){re.escape(o)}(?![\w-])",
                                                           blocks.get("OPTIONS", ""))]
    if not commands:
        fail("tandrel-companion --help lists no commands")
    for command in commands:
        block = blocks.get(f"COMMANDS {command}")
        if block is None:
            missing.append(f"command {command}")
            continue
        sub_options, _ = help_words(program, command)
        # Each command's -h,--help is the program's own, listed once under OPTIONS.
        missing += [f"{command} {o}" for o in sorted(sub_options - {"-h", "--help"})
                    if not re.search(rf"(?<![\w-]){re.escape(o)}(?![\w-])", block)]
    if missing:
        fail(f"the manual page lacks what `tandrel-companion --help` names: {missing} "
             "(the page is made from the program by packaging/deb/manpage.py)")
    else:
        ok(f"manual page: every command ({', '.join(commands)}) and option of --help, no warnings from man")


def port_free():
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", PLUGIN_PORT)) != 0


def check_session(tree, host):
    """The extracted bundle in the test host, the extracted companion playing the extracted loop."""
    for _ in range(120):
        if port_free():
            break
        time.sleep(1)
    else:
        fail(f"127.0.0.1:{PLUGIN_PORT} stayed taken for two minutes (a DAW or a test with the plug-in?)")
        return
    out = tempfile.mkdtemp(prefix="tandrel-deb-session-")
    bundle = os.path.join(tree, BUNDLE)
    loop = os.path.join(tree, DOCS, "demo.mid")
    companion_log = open(os.path.join(out, "companion.log"), "w")
    companion = subprocess.Popen([os.path.join(tree, PROGRAM), "--wait", "60", "play", loop],
                                 stdout=companion_log, stderr=subprocess.STDOUT)
    host_log = open(os.path.join(out, "host.txt"), "w")
    session = subprocess.Popen([host, bundle, "--session", out, "--loop-file", loop, "--wait", "60",
                                "--linger", "30"], stdout=host_log, stderr=subprocess.STDOUT)
    try:
        deadline = time.time() + 120
        while session.poll() is None and time.time() < deadline:
            with open(os.path.join(out, "companion.log"), encoding="utf-8", errors="replace") as f:
                if "play-state stopped" in f.read():
                    break
            time.sleep(0.05)
        if session.poll() is None:
            session.terminate()
        status = session.wait(timeout=60)
    finally:
        if session.poll() is None:
            session.kill()
        companion.send_signal(2)
        try:
            companion.wait(timeout=10)
        except subprocess.TimeoutExpired:
            companion.kill()
        companion_log.close()
        host_log.close()
    host_text = open(os.path.join(out, "host.txt"), encoding="utf-8", errors="replace").read()
    companion_text = open(os.path.join(out, "companion.log"), encoding="utf-8", errors="replace").read()
    midi = os.path.join(out, "output.mid")
    if status != 0 or not os.path.exists(midi) or os.path.getsize(midi) == 0 or "connected" not in companion_text:
        fail(f"the extracted bundle did not play the extracted companion's loop (host exit {status}):\n"
             f"{host_text[-2000:]}\ncompanion:\n{companion_text[-2000:]}")
    else:
        summary = [l for l in host_text.splitlines() if l.startswith(("connection:", "notes", "events"))]
        ok("extracted bundle loaded in the test host and played the extracted companion's loop at exact samples"
           + (f" ({summary[0]})" if summary else ""))
    shutil.rmtree(out, ignore_errors=True)


def check_apt(deb, short):
    """apt install, check, remove: only on a throwaway machine (CI)."""
    if run(["dpkg-query", "-W", "-f", "${Status}", PACKAGE]).stdout.startswith("install ok"):
        fail(f"{PACKAGE} is installed already; remove it first (apt remove {PACKAGE})")
        return
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    before = len(failures)
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    result = run(sudo + ["apt-get", "install", "-y", "--no-install-recommends", os.path.abspath(deb)], env=env)
    if result.returncode != 0:
        fail(f"apt install ./{os.path.basename(deb)} failed:\n{result.stdout[-2000:]}{result.stderr[-2000:]}")
        return
    try:
        status = run(["dpkg-query", "-W", "-f", "${Status} ${Version}", PACKAGE]).stdout
        if status != f"install ok installed {short}":
            fail(f"after apt install: {status!r}")
        absent = [d for d in sorted(depends_names(output(["dpkg-deb", "-f", deb, "Depends"])))
                  if not run(["dpkg-query", "-W", "-f", "${Status}", d]).stdout.startswith("install ok installed")]
        if absent:
            fail(f"dependencies not installed after apt install: {absent}")
        broken = run(["dpkg", "--audit"]).stdout.strip()
        check = run(sudo + ["apt-get", "check"], env=env)
        if broken or check.returncode != 0:
            fail(f"unmet dependencies after apt install: {broken}{check.stdout}{check.stderr}")
        so = f"/{MODULE}"
        if not os.path.isfile(so) or not os.path.isfile(f"/{BUNDLE}/Contents/Resources/moduleinfo.json"):
            fail(f"{so} or its moduleinfo.json is missing after apt install")
        on_path = shutil.which("tandrel-companion")
        if on_path != "/usr/bin/tandrel-companion":
            fail(f"tandrel-companion on the PATH is {on_path}")
        elif run(["tandrel-companion", "--version"]).stdout.strip() != f"tandrel-companion {short}":
            fail("the installed tandrel-companion --version is wrong")
        if run(["man", "-w", "tandrel-companion"]).stdout.strip() != f"/{MANPAGE}":
            fail("man -w tandrel-companion does not find the installed page")
    finally:
        result = run(sudo + ["apt-get", "remove", "-y", "--purge", PACKAGE], env=env)
        if result.returncode != 0:
            fail(f"apt remove {PACKAGE} failed: {result.stderr[-2000:]}")
    left = [p for p in (f"/{BUNDLE}", f"/{PROGRAM}", f"/{MANPAGE}", f"/{DOCS}") if os.path.exists(p)]
    if left:
        fail(f"left behind after apt remove: {left}")
    if len(failures) == before:
        ok("apt install put everything in place with its dependencies; apt remove took it all away")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build folder of scripts/build.sh --deb")
    parser.add_argument("--apt", action="store_true", help="also apt install and remove the package")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    full, short = project_version()
    debs = glob.glob(os.path.join(build, f"{PACKAGE}_*.deb"))
    ddebs = glob.glob(os.path.join(build, f"{PACKAGE}-dbgsym_*.ddeb"))
    host = os.path.join(build, "tools", "tandrel-vst3host")
    if len(debs) != 1 or len(ddebs) != 1 or not os.path.exists(host):
        print(f"expected one {PACKAGE}_*.deb, one -dbgsym .ddeb and tools/tandrel-vst3host in {build}: "
              "run scripts/build.sh --deb first", file=sys.stderr)
        return 1
    deb, ddeb = debs[0], ddebs[0]
    print(f"checking {os.path.relpath(deb)}")

    tree = tempfile.mkdtemp(prefix="tandrel-deb-")
    try:
        fields = check_control(deb, short)
        output(["dpkg-deb", "-x", deb, tree])
        checks = [
            lambda: check_listing(deb, os.path.join(build, "TandrelBridge.vst3")),
            lambda: check_binaries(tree, ddeb, build),
            lambda: check_dependencies(tree, fields),
            lambda: check_versions(tree, full, short, host),
            lambda: check_manpage(tree),
            lambda: check_session(tree, host),
            lambda: check_lintian(deb),
        ]
        if args.apt:
            checks.append(lambda: check_apt(deb, short))
        # One broken part (a tool that fails on a damaged file) does not hide the others' findings.
        for check in checks:
            try:
                check()
            except (RuntimeError, OSError, ValueError, subprocess.SubprocessError) as e:
                fail(f"{e}")
    finally:
        shutil.rmtree(tree, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        return 1
    print("the package passes every check")
    return 0


if __name__ == "__main__":
    sys.exit(main())
