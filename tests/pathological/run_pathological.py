#!/usr/bin/env python3
"""Converts one adversarial input with `tagloom -s` (and the options given) and checks that a
whole document came out.

The input comes from bench/gen_inputs.py, so the benchmark and this test see the same bytes. A
return of quadratic time shows here as a run that the test's time limit ends; the speed targets
themselves are measured by bench/run.

Usage: run_pathological.py --tagloom BINARY --generator GEN_INPUTS --input NAME
                          [--option=OPTION ...] [--limit SECONDS]
"""

import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

PREAMBLE_START = b"% This file was converted from HTML to LaTeX"
TRAILER = b"\\end{document}\n\n"


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--tagloom", required=True, type=Path)
    parser.add_argument("--generator", required=True, type=Path)
    parser.add_argument("--input", required=True, help="an input name of the generator")
    parser.add_argument("--option", action="append", default=[],
                        help="an option for tagloom, such as --option=-u (repeatable)")
    # Below the test's own limit, so that a hang is reported here and the converter ended.
    parser.add_argument("--limit", type=float, default=9.0, help="seconds for the conversion")
    args = parser.parse_args(argv)
    shown = " ".join([args.input, *args.option])

    with tempfile.TemporaryDirectory(prefix="tagloom-pathological-") as scratch:
        scratch = Path(scratch)
        generated = subprocess.run(
            [sys.executable, args.generator, scratch, "--only", args.input])
        if generated.returncode != 0:
            return 1
        document = scratch / args.input
        if not document.is_file():
            print(f"the generator made no {args.input}", file=sys.stderr)
            return 1
        converted = scratch / "converted.tex"
        with converted.open("wb") as output:
            try:
                result = subprocess.run([args.tagloom, "-s", *args.option, document],
                                        stdout=output, stderr=subprocess.PIPE,
                                        timeout=args.limit)
            except subprocess.TimeoutExpired:
                print(f"{shown}: no result after {args.limit:g} s", file=sys.stderr)
                return 1
        size = converted.stat().st_size
        with converted.open("rb") as output:
            start = output.read(len(PREAMBLE_START))
            output.seek(max(0, size - len(TRAILER)))
            end = output.read()

    failures = []
    if result.returncode != 0:
        failures.append(f"exit status {result.returncode}, expected 0")
    if start != PREAMBLE_START:
        failures.append(f"output starts with {start!r}, not the preamble")
    if end != TRAILER:
        failures.append(f"output ends with {end!r}, not {TRAILER!r}")
    if failures:
        sys.stderr.write(f"{shown}: " + "; ".join(failures) + "\n")
        sys.stderr.write(result.stderr.decode("latin-1")[-2000:])
        return 1
    print(f"{shown}: {size} bytes of LaTeX")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
