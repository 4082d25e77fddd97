#!/usr/bin/env python3
"""Compiles every case of a case file of tests/cases (see tests/cases_test.cpp for the format).

Each case's HTML is converted with tagloom and its options, and the LaTeX is compiled with
pdflatex: every case must compile without an error. A case whose header holds the line
"compiles: no" is one whose output is not meant to (raw LaTeX of the command line, say).

Exit status: 0 passed, 1 failed, 77 skipped (pdflatex or the PDF tools are missing outside CI).
"""

import argparse
import concurrent.futures
import os
import shlex
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_case  # noqa: E402


def read_cases(path):
    """[(name, args, html, compiles)] in file order; blocks end at the next "---" or "===" line."""
    cases = []
    block = None
    lines = Path(path).read_bytes().decode("utf-8", "surrogateescape").split("\n")
    for line in lines:
        if line.startswith("=== "):
            cases.append({"name": line[4:], "args": "", "html": None, "compiles": True})
            block = None
        elif cases and line.startswith("--- "):
            block = line[4:]
            if block == "html":
                cases[-1]["html"] = []
        elif cases and block is None and line.startswith("args:"):
            cases[-1]["args"] = line[5:]
        elif cases and block is None and line.strip() == "compiles: no":
            cases[-1]["compiles"] = False
        elif cases and block == "html":
            cases[-1]["html"].append(line)
    for case in cases:
        html = case["html"] or []
        while html and html[-1] == "":
            html.pop()  # the empty line that separates cases
        case["html"] = "\n".join(html)
    return cases


def check(case, tagloom):
    with tempfile.TemporaryDirectory(prefix="tagloom-cases-") as directory:
        document = Path(directory) / "doc.htm"
        document.write_bytes(case["html"].encode("utf-8", "surrogateescape"))
        command = [tagloom] + shlex.split(case["args"]) + ["doc.htm"]
        run_case.run(command, directory, "tagloom")
        tex = Path(directory) / "doc.tex"
        if not tex.exists():
            return "tagloom wrote no doc.tex"
        run_case.run(run_case.LATEX_COMMAND + ["doc.tex"], directory, "pdflatex")
        log_path = Path(directory) / "doc.log"
        log = log_path.read_bytes().decode("utf-8", "replace") if log_path.exists() else ""
        errors = run_case.error_lines(log)
        if errors:
            latex = tex.read_bytes().decode("utf-8", "replace")
            return "\n".join(["does not compile:"] + errors + ["--- LaTeX", latex])
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tagloom", required=True, type=os.path.abspath)
    parser.add_argument("--cases", required=True, help="the case file")
    options = parser.parse_args()
    status = run_case.missing_tools_status()
    if status is not None:
        return status
    cases = [case for case in read_cases(options.cases) if case["compiles"]]
    if not cases:
        print(f"FAILED: {options.cases} holds no case to compile")
        return 1
    with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        outcomes = list(pool.map(lambda case: check(case, options.tagloom), cases))
    failed = 0
    for case, outcome in zip(cases, outcomes):
        if outcome:
            failed += 1
            print(f"FAILED: {case['name']}: {outcome}")
    print(f"{len(cases) - failed} of {len(cases)} cases compile")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
