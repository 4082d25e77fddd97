#!/usr/bin/env python3
"""Every byte in ordinary text through pdflatex: no byte stops LaTeX, acts as a command or vanishes.

Outside verbatim text tagloom escapes # $ % & _ { } ~ < > \\ ^ and writes every other byte as it
is (with -u, besides, every character beyond ASCII in a form that LaTeX prints and control bytes
as nothing). In a \\documentstyle document TeX reads some of those bytes as something other than
a character: DEL is rejected ("Text line contains an invalid character"), form feed is a macro
for \\par, NUL is ignored, and bytes from 0x80 up are characters that the OT1 fonts lack (the
log says "Missing character" and the PDF shows nothing); "]" ends a description label.

Every byte 0 to 255, raw and as "&#N;", stands between two marker words in three places: a
paragraph of its own, a heading (<h2>) and a description label (<dt>, followed by a <dd> that
holds a third marker). One document per spelling, converted with tagloom and with tagloom -u, is
compiled with pdflatex (without -halt-on-error, so that one byte's error does not hide the
others; each error is charged to the probe whose marker TeX read last before it). For every
probe:

  * both markers reach the PDF, in order, on one line (no paragraph or line break between them);
  * in a label, nothing but white space stands between the label's second marker and the
    description's marker (the label held all of its text);
  * the log charges no error to it;

and the log of the document has no "Missing character" line (without -u, bytes from 0x80 up are
written as they are and may be missing: -u is the mode that prints them). NUL, which TeX ignores,
leaves no trace that could be told apart from a byte written as nothing, and is not seen here.

Exit status: 0 passed, 1 failed, 77 skipped (pdflatex or the PDF tools are missing outside CI).
"""

import argparse
import collections
import concurrent.futures
import os
import re
import sys
import tempfile
from pathlib import Path

import run_case

LATEX_COMMAND = ["pdflatex", "-interaction=nonstopmode", "-no-shell-escape"]
SPELLINGS = ("raw", "decimal")
CONTEXTS = ("text", "heading", "label")
MODES = ((), ("-u",))
# How far apart, in points, the bottoms of two words on one line may be.
SAME_LINE_POINTS = 3.0


def spell(byte, spelling):
    if spelling == "decimal":
        return b"&#%d;" % byte
    if byte == ord("<"):
        return b"< "  # a raw "<" before a letter starts a mark; before a space it is text
    return bytes([byte])


def start_marker(number):
    return "ZQ%05dQ" % number


def end_marker(number):
    return "ZJ%05dJ" % number


def body_marker(number):
    return "ZD%05dD" % number


def make_document(spelling):
    """The HTML document of one spelling and its probes (byte, context), in document order."""
    probes = []
    parts = [b"<title>Bytes in text</title>\n"]
    for byte in range(256):
        for context in CONTEXTS:
            number = len(probes)
            probes.append((byte, context))
            marked = (start_marker(number).encode() + spell(byte, spelling)
                      + end_marker(number).encode())
            if context == "text":
                parts.append(b"<p>" + marked + b"\n")
            elif context == "heading":
                parts.append(b"<h2>" + marked + b"</h2>\n<p>-\n")
            else:
                parts.append(b"<dl><dt>" + marked + b"<dd>" + body_marker(number).encode()
                             + b"</dl>\n")
    return b"".join(parts), probes


def log_errors(log):
    """[(line number, context, message)] of the log's errors: the line of the "l.N" context and
    the text read on it up to the error."""
    found = []
    lines = log.split("\n")
    for index, line in enumerate(lines):
        if not line.startswith("! "):
            continue
        for context in lines[index + 1 : index + 12]:
            m = re.match(r"l\.(\d+) (.*)", context)
            if m:
                found.append((int(m.group(1)), m.group(2), line[2:].strip()))
                break
        else:
            found.append((0, "", line[2:].strip()))
    return found


def missing_characters(log_bytes):
    """The characters that the log says a font lacks, as byte values. The log writes a byte as
    itself, or as "^^" and two hexadecimal digits, or as "^^" and the byte's code xor 64."""
    found = set()
    pattern = rb"Missing character: There is no (\^\^[0-9a-f]{2}|\^\^.|.) in font"
    for m in re.finditer(pattern, log_bytes, re.S):
        text = m.group(1)
        if len(text) == 4:
            found.add(int(text[2:], 16))
        elif len(text) == 3:
            found.add(text[2] ^ 0x40)
        else:
            found.add(text[0])
    return found


def marker_baselines(directory, pdf):
    """{(kind, number): (page, bottom of the word)} of the start and end markers, as "pdftotext
    -bbox" places the words that hold them. A line break between two markers moves the second
    a line (12 points or more) down; characters drawn raised or from other fonts do not."""
    listed = run_case.run(["pdftotext", "-bbox", "-enc", "UTF-8", pdf.name, "-"], directory,
                          "pdftotext -bbox")
    if listed.returncode != 0:
        raise run_case.CaseError("pdftotext -bbox ended with status %d" % listed.returncode)
    found = {}
    page = 0
    pattern = re.compile(r'<page |<word xMin="[\d.]+" yMin="[\d.]+" xMax="[\d.]+" '
                         r'yMax="([\d.]+)">(.*?)</word>')
    for m in pattern.finditer(listed.stdout.decode("utf-8", "replace")):
        if m.group(0).startswith("<page"):
            page += 1
            continue
        for marker in re.finditer(r"Z([QJ])(\d{5})[QJ]", m.group(2)):
            found[(marker.group(1), int(marker.group(2)))] = (page, float(m.group(1)))
    return found


def check_document(tagloom, directory, mode, spelling):
    """A line that sums up the document, and its failures."""
    what = "tagloom%s, %s" % ("".join(" " + option for option in mode), spelling)
    stem = "bytes%s-%s" % ("".join(mode), spelling)
    html = Path(directory) / (stem + ".htm")
    document, probes = make_document(spelling)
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
    log_bytes = log_path.read_bytes() if log_path.exists() else b""
    log = log_bytes.decode("latin-1")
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
    baselines = marker_baselines(directory, pdf)

    # An error is charged to the probe whose marker TeX read last before it, or when the context
    # shows none, to every probe on the line.
    on_line = collections.defaultdict(set)
    # TeX ends a line at a carriage return, a line feed or both.
    for index, line in enumerate(re.split(rb"\r\n|\r|\n", tex.read_bytes()), 1):
        for m in re.finditer(rb"Z[QJD](\d{5})[QJD]", line):
            on_line[index].add(int(m.group(1)))
    problems = collections.defaultdict(list)  # (byte, what went wrong) -> contexts
    unplaced = []
    for line, context, message in log_errors(log):
        seen = re.findall(r"Z[QJD](\d{5})[QJD]", context)
        charged = {int(seen[-1])} if seen else on_line.get(line, set())
        if not charged:
            unplaced.append("l.%d: %s" % (line, message))
        for number in sorted(charged):
            byte, context_kind = probes[number]
            problems[(byte, "LaTeX error: " + message)].append(context_kind)

    starts = {int(m.group(1)): m.end() for m in re.finditer(r"ZQ(\d{5})Q", text)}
    ends = {int(m.group(1)): (m.start(), m.end()) for m in re.finditer(r"ZJ(\d{5})J", text)}
    bodies = {int(m.group(1)): m.start() for m in re.finditer(r"ZD(\d{5})D", text)}
    for number, (byte, context) in enumerate(probes):
        start, end = starts.get(number), ends.get(number)
        if start is None or end is None or end[0] < start:
            problems[(byte, "its marker words do not both reach the PDF")].append(context)
            continue
        first, second = baselines.get(("Q", number)), baselines.get(("J", number))
        if first is None or second is None or first[0] != second[0] or \
                abs(first[1] - second[1]) > SAME_LINE_POINTS:
            problems[(byte, "a line or paragraph break stands in its place")].append(context)
        if context == "label":
            body = bodies.get(number)
            if body is None or body < end[1] or text[end[1] : body].strip():
                problems[(byte, "the label ended before its text did")].append(context)

    for (byte, problem), contexts in sorted(problems.items()):
        failures.append("%s: byte 0x%02X spelt %r in %s: %s" % (
            what, byte, spell(byte, spelling).decode("latin-1"),
            ", ".join(dict.fromkeys(contexts)), problem))
    lacking = missing_characters(log_bytes)
    if not mode:
        # Without -u, bytes from 0x80 up are written as they are, for the engine to read as it
        # will (the fonts of \documentstyle show none of them); -u is the mode that prints them.
        lacking = {byte for byte in lacking if byte < 0x80}
    if lacking:
        failures.append("%s: the log says the fonts lack bytes %s: they vanish from the PDF"
                        % (what, run_case.byte_ranges(lacking)))
    if unplaced:
        failures.append("%s: errors on lines without a probe:\n%s" % (what, "\n".join(unplaced)))
    bad = {byte for byte, _ in problems} | lacking
    summary = "%s: %d probes, %d bytes with a fault%s" % (
        what, len(probes), len(bad), (" (" + run_case.byte_ranges(bad) + ")") if bad else "")
    return summary, failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tagloom", required=True, help="the tagloom executable")
    options = parser.parse_args()

    status = run_case.missing_tools_status()
    if status is not None:
        return status

    tagloom = os.path.abspath(options.tagloom)
    failures = []
    with tempfile.TemporaryDirectory(prefix="tagloom-bytes-") as directory:
        jobs = [(mode, spelling) for mode in MODES for spelling in SPELLINGS]
        workers = max(1, min(len(jobs), os.cpu_count() or 1))
        try:
            with concurrent.futures.ThreadPoolExecutor(workers) as pool:
                for summary, result in pool.map(
                        lambda job: check_document(tagloom, directory, *job), jobs):
                    print(summary)
                    failures.extend(result)
        except run_case.CaseError as error:
            failures.append(str(error))
    return run_case.report(failures, "text_bytes")


if __name__ == "__main__":
    sys.exit(main())
