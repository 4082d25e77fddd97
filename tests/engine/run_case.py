#!/usr/bin/env python3
"""Runs one case of tests/cases through the LaTeX engine.

The case (see tests/cases/README.md) is converted with tagloom in a fresh temporary directory and
the LaTeX it wrote is compiled with pdflatex; the log must hold no error. A case that expects words
of the PDF then has the PDF's text, as pdftotext extracts it, checked: the expected phrases in
order, the forbidden ones nowhere, the layouts and fonts as stated. A case that only states its
exact output is compiled and nothing more.

Exit status: 0 passed, 1 failed, 77 skipped (pdflatex or the PDF tools are missing outside CI).
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True  # nothing of ours lands in the source tree
from case_file import (  # noqa: E402
    CaseError, compiles, is_engine_case, read_case_directory, split_args)

SKIP = 77
INSTALL_HINT = "apt-get install texlive-latex-base poppler-utils"
LATEX_COMMAND = ["pdflatex", "-interaction=nonstopmode", "-halt-on-error", "-no-shell-escape"]
TOOLS = ["pdflatex", "pdftotext", "pdffonts"]
# Generous bounds for a program that should never hang; they are not speed checks.
TIMEOUT_SECONDS = 120

def missing_tools_status():
    """None when the engine and PDF tools are there; otherwise the exit status after saying so:
    a skip outside CI, a failure under CI, where the engine is required."""
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if not missing:
        return None
    if os.environ.get("CI") == "true":
        print(f"FAILED: {', '.join(missing)} not found; under CI the LaTeX engine is required"
              f" (install it with: {INSTALL_HINT})")
        return 1
    print(f"SKIPPED: {', '.join(missing)} not found; install the LaTeX engine and PDF tools"
          f" with: {INSTALL_HINT}")
    return SKIP


def normalise(text):
    """The PDF's text as one line: words hyphenated at a line end joined, white space squeezed."""
    text = re.sub(r"([a-z])-\n([a-z])", r"\1\2", text)
    return " ".join(text.split())


def is_word_character(character):
    return character.isalnum()


def find_phrase(text, phrase, start):
    """Position of `phrase` in `text` from `start`, not inside a longer word; -1 if none."""
    position = text.find(phrase, start)
    while position >= 0:
        before = text[position - 1] if position > 0 else " "
        after_index = position + len(phrase)
        after = text[after_index] if after_index < len(text) else " "
        if not (is_word_character(phrase[0]) and is_word_character(before)) and not (
            is_word_character(phrase[-1]) and is_word_character(after)
        ):
            return position
        position = text.find(phrase, position + 1)
    return -1


def run(command, directory, what):
    try:
        return subprocess.run(
            command,
            cwd=directory,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=TIMEOUT_SECONDS,
            env=dict(os.environ, max_print_line="10000"),
        )
    except subprocess.TimeoutExpired:
        raise CaseError(f"{what} did not finish within {TIMEOUT_SECONDS} seconds")


def byte_ranges(values):
    """"0x00, 0x0C, 0x80-0xFF": byte values as runs, for messages."""
    runs = []
    for value in sorted(values):
        if runs and runs[-1][1] == value - 1:
            runs[-1][1] = value
        else:
            runs.append([value, value])
    return ", ".join("0x%02X" % a if a == b else "0x%02X-0x%02X" % (a, b) for a, b in runs)


def show(title, text):
    print(f"--- {title}")
    print(text.rstrip("\n"))


def error_lines(log):
    """The log's error lines ("!" at the line start) with the two lines after each."""
    lines = log.split("\n")
    shown = []
    for index, line in enumerate(lines):
        if line.startswith("!"):
            shown.extend(lines[index : index + 3])
    return shown


def check_case(case, tagloom, source_dir, directory):
    """Returns the list of failures; prints what a reader needs to see them."""
    header = case["header"]
    if not compiles(case):
        raise CaseError("the case says that it does not compile; it is no engine test")
    failures = []
    if "input" in header:
        source = Path(source_dir) / header["input"]
        document = Path(directory) / source.name
        shutil.copyfile(source, document)
    else:
        document = Path(directory) / "doc.htm"
        document.write_bytes(case["html"].encode("utf-8", "surrogateescape"))
    for name, content in case["files"].items():
        (Path(directory) / name).write_bytes(content.encode("utf-8", "surrogateescape"))
    tex = document.with_suffix(".tex")
    stem = tex.stem

    command = [tagloom] + split_args(header.get("args", "")) + [document.name]
    converted = run(command, directory, "tagloom")
    print("tagloom", " ".join(shlex.quote(part) for part in command[1:]))
    if converted.stderr:
        show("tagloom's standard error", converted.stderr.decode("utf-8", "replace"))
    if converted.returncode != 0:
        failures.append(f"tagloom ended with status {converted.returncode}")
    if not tex.exists():
        return failures + [f"tagloom wrote no {tex.name}"]
    latex = tex.read_bytes().decode("utf-8", "replace")

    for _ in range(int(header.get("runs", "1"))):
        run(LATEX_COMMAND + [tex.name], directory, "pdflatex")
    log_path = Path(directory) / f"{stem}.log"
    log = log_path.read_bytes().decode("utf-8", "replace") if log_path.exists() else ""
    errors = error_lines(log)
    pdf = Path(directory) / f"{stem}.pdf"

    if "latex-error" in header:
        # A document beyond one of LaTeX's own limits: it must stop with exactly that error.
        wanted = header["latex-error"]
        if pdf.exists():
            failures.append(f"pdflatex made a PDF; expected it to stop with {wanted!r}")
        if not errors or wanted not in errors[0]:
            failures.append(f"the first error is not {wanted!r}")
        if failures:
            show("LaTeX", latex)
            show("errors in the log", "\n".join(errors) or "(none)")
        return failures

    if errors:
        failures.append("the log holds errors")
    if not is_engine_case(case):
        # Only the exact output is stated: compiling it without an error is all that is asked.
        # A document without text gives no PDF, and needs none.
        if failures:
            show("LaTeX", latex)
            show("errors in the log", "\n".join(errors))
        return failures
    if not pdf.exists():
        failures.append(f"pdflatex made no {pdf.name}")
    if failures:
        show("LaTeX", latex)
        show("errors in the log", "\n".join(errors) or "(none)")
        return failures

    # -raw keeps the order in which the text is drawn, which is the document's order; the
    # layout order puts symbols from other fonts (the braces of a bold heading) out of line.
    extracted = run(["pdftotext", "-raw", "-enc", "UTF-8", pdf.name, "-"], directory, "pdftotext")
    if extracted.returncode != 0:
        return [f"pdftotext ended with status {extracted.returncode}"]
    raw_text = extracted.stdout.decode("utf-8", "replace")
    text = normalise(raw_text)

    if "pages" in header:
        pages = raw_text.count("\f")
        if pages != int(header["pages"]):
            failures.append(f"the PDF has {pages} pages, expected {header['pages']}")

    position = 0
    for phrase in case["expect"]:
        phrase = " ".join(phrase.split())
        found = find_phrase(text, phrase, position)
        if found < 0:
            earlier = find_phrase(text, phrase, 0) >= 0
            where = "only before the words expected ahead of it" if earlier else "nowhere"
            failures.append(f"expected {phrase!r} after position {position}: found {where}")
            continue
        position = found + len(phrase)

    forbidden = list(case["absent"])
    if "absent-content-of" in header:
        forbidden.extend(file_content_to_forbid(case, header["absent-content-of"]))
    for phrase in forbidden:
        if phrase in text:
            failures.append(f"{phrase!r} must not appear in the PDF, but it does")

    for layout in case["layouts"]:
        failures.extend(check_layout(layout, pdf, directory))

    if "fonts" in header:
        listed = run(["pdffonts", pdf.name], directory, "pdffonts").stdout.decode("utf-8", "replace")
        for font in header["fonts"].split():
            if font not in listed:
                failures.append(f"the PDF uses no font {font}")

    if failures:
        show("LaTeX", latex)
        show("text of the PDF", text)
    return failures


# The width of a character of preformatted text: typewriter at 8 points, 0.525 em wide.
PREFORMATTED_PITCH = "4.2"


def check_layout(expected, pdf, directory):
    """The lines of `expected` stand in the PDF one below the other, in one column, each with its
    own indentation: the text as pdftotext lays it out in columns of preformatted text's pitch."""
    laid_out = run(["pdftotext", "-layout", "-fixed", PREFORMATTED_PITCH, pdf.name, "-"],
                   directory, "pdftotext").stdout.decode("utf-8", "replace").split("\n")
    laid_out = [line.rstrip() for line in laid_out]
    first = expected[0]
    for start, line in enumerate(laid_out):
        indent = len(line) - len(first)
        if indent < 0 or line[indent:] != first or line[:indent].strip():
            continue
        window = laid_out[start : start + len(expected)]
        if len(window) == len(expected) and all(
            (got == "" and want == "") or got == " " * indent + want
            for got, want in zip(window, expected)
        ):
            return []
    show("layout of the PDF", "\n".join(laid_out))
    return [f"the lines from {first!r} on do not stand in the PDF as in the source"]


def file_content_to_forbid(case, path):
    """The content of a file that the document tries to read; it must not reach the PDF."""
    try:
        content = " ".join(Path(path).read_bytes().decode("utf-8", "replace").split())
    except OSError:
        print(f"note: {path} cannot be read here, so nothing of it can leak into the PDF")
        return []
    if not content:
        print(f"note: {path} is empty here; its absence from the PDF proves nothing")
        return []
    if any(content in phrase for phrase in case["expect"]) or content in (case["html"] or ""):
        print(f"note: the content of {path} ({content!r}) is part of the document's own text;"
              " it cannot be told apart from a leak")
        return []
    return [content]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tagloom", required=True, type=os.path.abspath,
                        help="the tagloom executable")
    parser.add_argument("--cases", required=True, help="the directory of the case files")
    parser.add_argument("--case", required=True, help="the name of the case to run")
    parser.add_argument("--source-dir", required=True, help="the repository root, for input lines")
    options = parser.parse_args()

    try:
        cases = read_case_directory(options.cases)
    except CaseError as error:
        print(f"FAILED: {error}")
        return 1
    if options.case not in cases:
        print(f"FAILED: no case file in {options.cases} holds a case {options.case}")
        return 1

    status = missing_tools_status()
    if status is not None:
        return status

    case = cases[options.case]
    print(f"{case['path']}:{case['line']}: {options.case}")
    with tempfile.TemporaryDirectory(prefix="tagloom-latex-") as directory:
        try:
            failures = check_case(case, options.tagloom, options.source_dir, directory)
        except CaseError as error:
            failures = [str(error)]
    for failure in failures:
        print(f"FAILED: {failure}")
    if not failures:
        print(f"passed: {options.case}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
