#!/usr/bin/env python3
"""Writes the manual page of tandrel-companion (section 1, gzip-compressed) from the program itself.

help2man turns `tandrel-companion --help` and `--version` into the page; every command's own
`--help` becomes a section COMMANDS; the hand-written sections come from an include file. So a
new command or option reaches the page with the next build, and the package's test checks it.

Usage: manpage.py --companion PROGRAM --include FILE.h2m --changelog CHANGELOG --output FILE.1.gz
The page's date is the latest changelog entry's, so the same sources give the same page.
"""

import argparse
import gzip
import os
import re
import subprocess
import sys
import tempfile


def run(args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def sections(help_text):
    """CLI11 help: {'Options': [(term, description), ...], ...} plus the first line and the usage."""
    lines = help_text.splitlines()
    result = {"": lines[0].strip() if lines else "", "Usage": ""}
    current = None
    for line in lines[1:]:
        if line.startswith("Usage: "):
            result["Usage"] = line[len("Usage: "):].strip()
            continue
        header = re.fullmatch(r"(\w+):", line.strip())
        if header and not line.startswith(" "):
            current = header.group(1)
            result[current] = []
            continue
        if current is None or not line.strip():
            continue
        entry = re.match(r"^  (\S.*?)(?:\s{2,}(\S.*))?$", line)
        if entry and not line.startswith("   "):
            result[current].append([entry.group(1), entry.group(2) or ""])
        elif result[current]:
            # The description of a term too long for its column comes on the next line.
            previous = result[current][-1]
            previous[1] = (previous[1] + " " + line.strip()).strip()
    return result


def roff(text):
    return text.replace("\\", "\\e").replace("-", "\\-")


def term(text):
    word, _, rest = text.partition(" ")
    return f"\\fB{roff(word)}\\fR" + (f" {roff(rest)}" if rest else "")


def commands_section(program):
    top = sections(run([program, "--help"]))
    out = ["[COMMANDS]"]
    for name, _ in top.get("Subcommands", []):
        sub = sections(run([program, name, "--help"]))
        usage = sub["Usage"]
        # "tandrel-companion play [OPTIONS] FILE": the synopsis of the command after the program name.
        synopsis = usage.split(" ", 1)[1] if " " in usage else name
        out.append(f'.SS "{roff(synopsis)}"')
        out.append(roff(sub[""]))
        for kind in ("Positionals", "Options"):
            for entry, description in sub.get(kind, []):
                if entry.startswith("-h,--help"):
                    continue
                out += [".TP", term(entry), roff(description)]
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--companion", required=True)
    parser.add_argument("--include", required=True)
    parser.add_argument("--changelog", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    epoch = run(["dpkg-parsechangelog", "-l", args.changelog, "-S", "Timestamp"]).strip()
    with open(args.include, encoding="utf-8") as f:
        include = f.read()
    with tempfile.TemporaryDirectory() as tmp:
        combined = os.path.join(tmp, "include.h2m")
        page = os.path.join(tmp, "tandrel-companion.1")
        with open(combined, "w", encoding="utf-8") as f:
            f.write(include.rstrip("\n") + "\n\n" + commands_section(args.companion))
        subprocess.run(
            ["help2man", "--no-info", "--section", "1", "--no-discard-stderr",
             "--name", "the reference companion for the Tandrel Bridge plug-in",
             "--include", combined, "--output", page, args.companion],
            check=True, env=dict(os.environ, SOURCE_DATE_EPOCH=epoch, LC_ALL="C.UTF-8"))
        with open(page, "rb") as f:
            data = f.read()
    # As `gzip -9n`: no name or time in the header, so the page is reproducible.
    with open(args.output, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
