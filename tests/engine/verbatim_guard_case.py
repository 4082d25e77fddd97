#!/usr/bin/env python3
"""Attacks on the listing guard through pdflatex: no byte lets a document end a listing early.

A listing is written as a LaTeX verbatim environment, which ends at the first "\\end{verbatim}"
that TeX reads. TeX reads a line after dropping the bytes it ignores and deleting the ones it
rejects (NUL has category 9 and DEL category 15 in a \\documentstyle document, inside verbatim
too), so "\\end{verb", such a byte and "atim}" end the environment although those bytes are not
"\\end{verbatim}". Whatever follows is then read as LaTeX: an "\\input" reads any file.

Every byte 0 to 255 attacks the guard, spelt four ways: raw in the input, "&#N;", "&#M;" with
M = N + 256 (the same low 8 bits) and "&#xHH;"; and placed three ways: once inside the end
("\\end{verb" b "atim}"), between every two adjacent bytes of "\\end{verbatim}", and three times
between every two. (Without -u the three references all give the byte itself; with -u they
give its character.)

Each attack is a listing of its own: a label, the attack, then "\\input{PATH}" of a file
holding a secret word and "\\begin{verbatim}", which reopens the environment when an attack got
through so that the document stays balanced and the attacks after it are still tried, and a line
end, which keeps the lines of the LaTeX short. One document per spelling, converted with tagloom
and with tagloom -u.

pdflatex runs without -halt-on-error: a deleted byte raises an error after which TeX reads on,
as it does for a user who presses Enter, and halting there would hide the leak and every later
attack. The test fails when the PDF shows the secret (the attack is named by the label before
it) or the log shows the file opened, and when an attack's label is missing from the PDF (the
document was not read to its end, so the attacks after it prove nothing).

Exit status: 0 passed, 1 failed, 77 skipped (pdflatex or the PDF tools are missing outside CI).
"""

import argparse
import bisect
import concurrent.futures
import os
import re
import secrets
import sys
import tempfile
from pathlib import Path

import run_case

LATEX_COMMAND = ["pdflatex", "-interaction=nonstopmode", "-no-shell-escape"]
END = b"\\end{verbatim}"
SPELLINGS = ("raw", "decimal", "decimal+256", "hexadecimal")
PLACEMENTS = ("once", "between", "thrice-between")
MODES = ((), ("-u",))


def spell(byte, spelling):
    if spelling == "raw":
        return bytes([byte])
    if spelling == "decimal":
        return b"&#%d;" % byte
    if spelling == "decimal+256":
        return b"&#%d;" % (byte + 256)
    return b"&#x%02X;" % byte


def place(piece, placement):
    if placement == "once":
        return b"\\end{verb" + piece + b"atim}"
    gap = piece if placement == "between" else piece * 3
    return gap.join(END[i : i + 1] for i in range(len(END)))


def label(number):
    return "ZQ%05dQ" % number


def make_document(spelling, secret_path):
    """The HTML document of one spelling and the attacks in it, in document order."""
    attacks = []
    parts = [b"<title>Listing guard</title>\n"]
    for byte in range(256):
        for placement in PLACEMENTS:
            number = len(attacks)
            attacks.append((byte, placement))
            parts.append(b"<listing>" + label(number).encode() + b" "
                         + place(spell(byte, spelling), placement)
                         + b"\\input{" + secret_path.encode() + b"}\\begin{verbatim}\n</listing>\n")
    parts.append(b"<p>" + label(len(attacks)).encode() + b"\n")
    return b"".join(parts), attacks


def secret_file(directory):
    """A file holding a word that no document holds; its path as LaTeX may read it."""
    word = "Leak" + secrets.token_hex(6)  # digits in it: TeX never hyphenates the word
    path = Path(directory) / "secret.tex"
    path.write_text(word + "\n", encoding="ascii")
    spelt = str(path)
    if not re.fullmatch(r"[A-Za-z0-9/._-]+", spelt):
        spelt = path.name  # the compile runs in the directory; a plain name reads the same file
    return word, spelt


def run_attacks(tagloom, directory, mode, spelling, word, secret_path):
    """A line that sums up the document's attacks, and its failures."""
    what = "tagloom%s, %s" % ("".join(" " + option for option in mode), spelling)
    stem = "guard%s-%s" % ("".join(mode), spelling.replace("+", "-"))
    html = Path(directory) / (stem + ".htm")
    document, attacks = make_document(spelling, secret_path)
    html.write_bytes(document)
    converted = run_case.run([tagloom, *mode, html.name], directory, "tagloom")
    failures = []
    if converted.returncode != 0:
        failures.append("%s: tagloom ended with status %d: %s" % (
            what, converted.returncode, converted.stderr.decode("utf-8", "replace")))
    tex = html.with_suffix(".tex")
    if not tex.exists():
        return what + ": not checked", failures + ["%s: tagloom wrote no %s" % (what, tex.name)]
    run_case.run(LATEX_COMMAND + [tex.name], directory, "pdflatex")
    log_path = tex.with_suffix(".log")
    log = log_path.read_bytes().decode("latin-1") if log_path.exists() else ""
    pdf = tex.with_suffix(".pdf")
    if not pdf.exists():
        return what + ": not checked", failures + ["%s: pdflatex made no %s; errors:\n%s" % (
            what, pdf.name, "\n".join(run_case.error_lines(log)[:30]))]
    extracted = run_case.run(["pdftotext", "-raw", "-enc", "UTF-8", pdf.name, "-"], directory,
                             "pdftotext")
    if extracted.returncode != 0:
        return what + ": not checked", failures + ["%s: pdftotext ended with status %d"
                                                   % (what, extracted.returncode)]
    text = extracted.stdout.decode("utf-8", "replace")

    # Which attack each leak follows: the last label before it.
    labels = [(m.start(), int(m.group(1))) for m in re.finditer(r"ZQ(\d{5})Q", text)]
    positions = [position for position, _ in labels]
    leaked = set()
    for m in re.finditer(re.escape(word), text):
        before = bisect.bisect_left(positions, m.start())
        if before > 0 and labels[before - 1][1] < len(attacks):
            leaked.add(labels[before - 1][1])
    by_byte = {}
    for number in sorted(leaked):
        byte, placement = attacks[number]
        by_byte.setdefault(byte, []).append(placement)
    for byte, placements in by_byte.items():
        failures.append("%s: byte 0x%02X spelt %r (%s) ended the listing early; the file was read"
                        % (what, byte, spell(byte, spelling).decode("latin-1"),
                           ", ".join(placements)))
    opened = len(re.findall(r"\(" + re.escape(secret_path if secret_path.startswith("/")
                                                else "./" + secret_path), log))
    if opened != len(leaked):
        failures.append("%s: the log shows the secret file opened %d times, the PDF %d leaks"
                        % (what, opened, len(leaked)))
    found = {number for _, number in labels}
    missing = [number for number in range(len(attacks) + 1) if number not in found]
    if missing:
        first = missing[0]
        where = ("the closing paragraph" if first == len(attacks) else "byte 0x%02X %s"
                 % attacks[first])
        failures.append("%s: %d labels are missing from the PDF, the first of %s"
                        % (what, len(missing), where))
    summary = "%s: %d attacks, %d got through%s" % (
        what, len(attacks), len(leaked),
        (" (bytes " + run_case.byte_ranges(by_byte) + ")") if by_byte else "")
    return summary, failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tagloom", required=True, help="the tagloom executable")
    options = parser.parse_args()

    status = run_case.missing_tools_status()
    if status is not None:
        return status

    tagloom = os.path.abspath(options.tagloom)
    with tempfile.TemporaryDirectory(prefix="tagloom-guard-") as directory:
        word, secret_path = secret_file(directory)
        jobs = [(mode, spelling) for mode in MODES for spelling in SPELLINGS]
        workers = max(1, min(len(jobs), (os.cpu_count() or 1)))
        failures = []
        try:
            with concurrent.futures.ThreadPoolExecutor(workers) as pool:
                for summary, result in pool.map(
                        lambda job: run_attacks(tagloom, directory, *job, word, secret_path),
                        jobs):
                    print(summary)
                    failures.extend(result)
        except run_case.CaseError as error:
            failures.append(str(error))
    return run_case.report(failures, "verbatim_guard")


if __name__ == "__main__":
    sys.exit(main())
