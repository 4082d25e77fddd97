#!/usr/bin/env python3
"""Documents whose lines are far longer than TeX reads in one piece, through pdflatex.

A page of 250 KB on one line, 20 KB of backslashes, a word of 20 KB without a blank, a heading of
2 KB (LaTeX sets a heading on one page, so a longer one runs off it), a description label of ten
words (LaTeX sets a label in one box, so a longer one runs past the margin), a listing line of
10 KB and preformatted text of 10 KB, with and without -u: tagloom writes no line longer than 4096 bytes, the document compiles, and the words
reach the PDF. A word too long for the page, and lines of verbatim or preformatted text, which
are never wrapped, run past its edge: of those only the start is looked for.

Exit status: 0 passed, 1 failed, 77 skipped (pdflatex or the PDF tools are missing outside CI).
"""

import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import run_case

LINE_LIMIT = 4096


def words(count, stem):
    return " ".join(f"{stem}{i}" for i in range(count))


DOCUMENTS = {
    "page": "<p>" + words(28_000, "w"),
    "backslashes": "<p>before " + "\\" * 20_000 + "<p>after",
    "one-word": "<p>before " + "x" * 20_000 + "<p>after",
    "heading-and-label": "<h2>" + words(300, "h") + "</h2><dl><dt>" + words(10, "t")
    + "<dd>definition</dl>",
    "listing": "<listing>before " + words(1_200, "l") + "\n</listing>after",
    "pre": "<pre>before " + words(1_200, "p") + "\n</pre>after",
    "accents": "<p>before " + "\u00e9" * 10_000 + "<p>after",
}


def check(tagloom, name, html, options):
    with tempfile.TemporaryDirectory(prefix="tagloom-long-") as directory:
        (Path(directory) / "doc.htm").write_bytes(html.encode("utf-8"))
        run_case.run([tagloom] + options + ["doc.htm"], directory, "tagloom")
        tex = Path(directory) / "doc.tex"
        latex = tex.read_bytes()
        failures = []
        longest = max(len(line) for line in latex.split(b"\n"))
        if longest > LINE_LIMIT:
            failures.append(f"a line of {longest} bytes")
        run_case.run(run_case.LATEX_COMMAND + ["doc.tex"], directory, "pdflatex")
        log_path = Path(directory) / "doc.log"
        log = log_path.read_bytes().decode("utf-8", "replace") if log_path.exists() else ""
        errors = run_case.error_lines(log)
        if errors:
            failures.append("does not compile: " + " | ".join(errors[:3]))
        else:
            text = subprocess.run(["pdftotext", "-raw", "doc.pdf", "-"], cwd=directory,
                                  capture_output=True).stdout.decode("utf-8", "replace")
            text = run_case.normalise(text)
            for word in ("before", "after", "w27999", "h299", "t9", "definition"):
                if word in html and word not in text:
                    failures.append(f"{word!r} is missing from the PDF")
        return [f"{name} {' '.join(options)}: {failure}" for failure in failures]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tagloom", required=True, type=os.path.abspath)
    options = parser.parse_args()
    status = run_case.missing_tools_status()
    if status is not None:
        return status
    failures = []
    for name, html in DOCUMENTS.items():
        for mode in ([], ["-u"]):
            failures.extend(check(options.tagloom, name, html, mode))
    for failure in failures:
        print(f"FAILED: {failure}")
    if not failures:
        print(f"passed: {2 * len(DOCUMENTS)} documents")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
