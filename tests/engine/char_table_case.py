#!/usr/bin/env python3
"""The character table through tagloom -u: every entry reaches the PDF as it does compiled directly.

tools/check_char_table.py compiles each entry of data/latex_chars.txt by itself and records what
"pdftotext -raw" shows for it; that is the expectation here, computed afresh on every run. One
HTML document then holds, each between two ASCII markers:

  * every character of the table beyond ASCII in running text, as UTF-8, as a hexadecimal
    reference and as a decimal reference, and as UTF-8 in a heading, a list item and a
    description label;
  * every named reference of data/html_entities.txt;
  * characters the table lacks (of two, three and four UTF-8 bytes), which must show as
    "[U+XXXX]";
  * every byte from 0xA0 up alone (not UTF-8, so read as Latin-1), a truncated sequence, numeric
    references that give U+FFFD, and control bytes, which must vanish;
  * a few of those in the heading, the list item and the label as well.

It is converted with tagloom -u and compiled with pdflatex; the PDF must exist and the log hold no
"!" line. For each probe, what pdftotext shows between its markers must be the text the entry
shows compiled directly (running text and list items against the direct running text, headings
and labels against the direct \\section* titles, both in bold), white space squeezed, and so of
the same class.

Exit status: 0 passed, 1 failed, 77 skipped (pdflatex or the PDF tools are missing outside CI).
"""

import argparse
import collections
import os
import re
import sys
import tempfile
from pathlib import Path

import run_case

CLASSES = ("exact", "decomposed", "other", "blank")
# Characters that the table may lack, by UTF-8 length; those it does lack are the probes of
# "[U+XXXX]". Each length needs at least one.
ABSENT_CANDIDATES = {
    2: [0x00A4, 0x00D0, 0x00DE, 0x00F0, 0x00FE, 0x0394, 0x0416],
    3: [0x0E01, 0x2603, 0x4E2D, 0x20AC],
    4: [0x1F600, 0x10348],
}
# Control bytes other than tab, line feed and carriage return: written as nothing.
CONTROL_BYTES = [b for b in range(0x20) if b not in (0x09, 0x0A, 0x0D)] + list(range(0x7F, 0xA0))
# Numeric references beyond what a code point may be.
FFFD_REFERENCES = [b"&#0;", b"&#xD800;", b"&#xDFFF;", b"&#x110000;", b"&#99999999;"]


class Probe:
    def __init__(self, context, form, payload, expect):
        self.context = context  # "text", "heading", "item" or "label"
        self.form = form  # how the character is written in the HTML
        self.payload = payload  # the bytes between the markers
        self.expect = expect  # ("entry", cp), ("absent", cp) or ("vanish", None)


def start_marker(number):
    return "ZQ%05dQ" % number


def end_marker(number):
    return "ZJ%05dJ" % number


def squeeze(text):
    """Extracted text compared modulo layout: each run of white space is one space, none at the
    ends, and white space alone stays one space (a no-break space must not become nothing)."""
    return " ".join(text.split()) or (" " if text else "")


def reference_forms(cp, index):
    """The hexadecimal reference (both spellings of the x, alternately) and the decimal one."""
    hexadecimal = ("&#x%X;" % cp) if index % 2 == 0 else ("&#X%x;" % cp)
    return [("hex reference", hexadecimal.encode()), ("decimal reference", b"&#%d;" % cp)]


def read_entities(path):
    entities = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, value = line.rstrip("\n").split("\t")
            entities.append((name, int(value)))
    return entities


def make_probes(table, entities):
    """The probes of the document, in document order."""
    def expectation(cp):
        if cp < 0x20 or 0x7F <= cp < 0xA0:
            return ("vanish", None)
        return ("entry", cp) if cp in table else ("absent", cp)

    absent = {}
    for length, candidates in ABSENT_CANDIDATES.items():
        absent[length] = [cp for cp in candidates if cp not in table]
        if not absent[length]:
            raise run_case.CaseError("the table holds every candidate of %d UTF-8 bytes for a"
                                     " missing character; add one it lacks" % length)
    absent_cps = [cp for length in sorted(absent) for cp in absent[length]]

    probes = []
    beyond_ascii = [cp for cp in sorted(table) if cp >= 0x80]
    for index, cp in enumerate(beyond_ascii):
        utf8 = chr(cp).encode("utf-8")
        probes.append(Probe("heading", "UTF-8", utf8, ("entry", cp)))
        probes.append(Probe("text", "UTF-8", utf8, ("entry", cp)))
        for form, payload in reference_forms(cp, index):
            probes.append(Probe("text", form, payload, ("entry", cp)))
    for name, cp in entities:
        probes.append(Probe("text", "named reference", b"&%s;" % name.encode(), expectation(cp)))
    for index, cp in enumerate(absent_cps):
        probes.append(Probe("text", "UTF-8", chr(cp).encode("utf-8"), ("absent", cp)))
        for form, payload in reference_forms(cp, index):
            probes.append(Probe("text", form, payload, ("absent", cp)))
    for byte in range(0xA0, 0x100):
        probes.append(Probe("text", "Latin-1 byte", bytes([byte]), expectation(byte)))
    # A three-byte lead with one continuation byte: the lead is read as Latin-1, the continuation
    # byte (a C1 control as Latin-1) vanishes.
    probes.append(Probe("text", "truncated UTF-8", b"\xE2\x82", expectation(0xE2)))
    for reference in FFFD_REFERENCES:
        probes.append(Probe("text", "numeric reference", reference, expectation(0xFFFD)))
    for byte in CONTROL_BYTES:
        probes.append(Probe("text", "control byte", bytes([byte]), ("vanish", None)))

    # The other contexts: every entry as UTF-8 in list items and labels (headings took theirs
    # above, each followed by a paragraph), and some of the rest in all three.
    extras = [("named reference", b"&eacute;", expectation(0xE9)),
              ("named reference", b"&copy;", expectation(0xA9)),
              ("Latin-1 byte", b"\xE9", expectation(0xE9)),
              ("control byte", b"\x01", ("vanish", None)),
              ("control byte", b"\x85", ("vanish", None))]
    for cp in absent_cps:
        extras.append(("UTF-8", chr(cp).encode("utf-8"), ("absent", cp)))
        extras.append(("hex reference", b"&#x%X;" % cp, ("absent", cp)))
    for context in ("item", "label"):
        for cp in beyond_ascii:
            probes.append(Probe(context, "UTF-8", chr(cp).encode("utf-8"), ("entry", cp)))
    for context in ("heading", "item", "label"):
        for form, payload, expect in extras:
            probes.append(Probe(context, form, payload, expect))
    return probes


def make_document(probes):
    """The HTML document: text probes as paragraphs, headings each followed by the next paragraph
    (a run of bare titles would give the page builder no place to break), items in one list,
    labels in one description list."""
    parts = [b"<title>Character table</title>\n"]
    groups = {"item": [], "label": []}
    for number, probe in enumerate(probes):
        marked = start_marker(number).encode() + probe.payload + end_marker(number).encode()
        if probe.context == "text":
            parts.append(b"<p>" + marked + b"\n")
        elif probe.context == "heading":
            parts.append(b"<h1>" + marked + b"</h1>\n<p>-\n")
        else:
            groups[probe.context].append(marked)
    parts.append(b"<ul>\n" + b"".join(b"<li>" + m + b"\n" for m in groups["item"]) + b"</ul>\n")
    parts.append(b"<dl>\n" + b"".join(b"<dt>" + m + b"<dd>-\n" for m in groups["label"])
                 + b"</dl>\n")
    return b"".join(parts)


def between_markers(text):
    """{number: text} of the marker pairs found in text."""
    pattern = re.compile(r"ZQ(\d{5})Q(.*?)ZJ\1J", re.S)
    return {int(m.group(1)): m.group(2) for m in pattern.finditer(text)}


def direct_results(check, entries, directory):
    """{cp: (running text, section title)} as pdftotext shows each entry compiled directly."""
    errors, found = check.compile_entries(entries, directory)
    if errors:
        raise run_case.CaseError("the table compiled directly fails: " + "\n".join(errors))
    results = {}
    for index, (cp, latex, _) in enumerate(entries):
        if index not in found["T"] or index not in found["S"]:
            raise run_case.CaseError("U+%04X %s: its markers are lost compiled directly"
                                     % (cp, latex))
        results[cp] = (found["T"][index], found["S"][index])
    return results


def check_table(tagloom, source_dir, directory):
    sys.path.insert(0, str(Path(source_dir) / "tools"))
    import check_char_table as check

    entries, errors = check.read_table(str(Path(source_dir) / "data" / "latex_chars.txt"))
    if errors:
        raise run_case.CaseError("\n".join(errors))
    table = {cp: latex for cp, latex, _ in entries}
    entities = read_entities(Path(source_dir) / "data" / "html_entities.txt")

    direct_dir = Path(directory) / "direct"
    direct_dir.mkdir()
    direct = direct_results(check, entries, str(direct_dir))
    direct_counts = collections.Counter(check.classify(cp, direct[cp][0]) for cp in direct)
    print("compiled directly: %d entries: %s" % (len(entries), ", ".join(
        "%d %s" % (direct_counts[c], c) for c in CLASSES)))

    probes = make_probes(table, entities)
    html = Path(directory) / "table.htm"
    html.write_bytes(make_document(probes))
    converted = run_case.run([tagloom, "-u", html.name], directory, "tagloom")
    failures = []
    if converted.returncode != 0 or converted.stderr:
        failures.append("tagloom -u ended with status %d: %s" % (
            converted.returncode, converted.stderr.decode("utf-8", "replace")))
    tex = html.with_suffix(".tex")
    if not tex.exists():
        return failures + ["tagloom wrote no %s" % tex.name]
    latex = between_markers(tex.read_bytes().decode("utf-8", "replace"))

    run_case.run(run_case.LATEX_COMMAND + [tex.name], directory, "pdflatex")
    log_path = tex.with_suffix(".log")
    log = log_path.read_bytes().decode("utf-8", "replace") if log_path.exists() else ""
    bangs = run_case.error_lines(log)
    pdf = tex.with_suffix(".pdf")
    if bangs:
        failures.append("the log holds errors:\n" + "\n".join(bangs))
    if not pdf.exists():
        failures.append("pdflatex made no %s" % pdf.name)
    if failures:
        return failures
    extracted = run_case.run(["pdftotext", "-raw", "-enc", "UTF-8", pdf.name, "-"], directory,
                             "pdftotext")
    if extracted.returncode != 0:
        return ["pdftotext ended with status %d" % extracted.returncode]
    shown = between_markers(extracted.stdout.decode("utf-8", "replace"))

    counts = collections.defaultdict(collections.Counter)
    for number, probe in enumerate(probes):
        kind, cp = probe.expect
        if kind == "entry":
            want = direct[cp][0 if probe.context in ("text", "item") else 1]
            want_class = check.classify(cp, want)
            what = "U+%04X as %s (class %s)" % (cp, table[cp], want_class)
        elif kind == "absent":
            want, want_class = "[U+%04X]" % cp, "[U+XXXX]"
            what = "U+%04X, not in the table" % cp
        else:
            want, want_class, what = "", "vanished", "nothing"
        got = shown.get(number)
        if got is None:
            ok = False
        elif kind == "entry":
            ok = squeeze(got) == squeeze(want) and check.classify(cp, got) == want_class
        elif kind == "absent":
            ok = squeeze(got) == want
        else:
            ok = got == ""
        if ok:
            counts[(probe.context, probe.form)][want_class] += 1
            continue
        failures.append("%s, %s %r: expected %s, pdftotext showing %r; tagloom wrote %r,"
                        " pdftotext showed %s" % (
                            probe.context, probe.form, probe.payload, what, want,
                            latex.get(number, "(markers lost)"),
                            "(markers lost)" if got is None else repr(got)))

    print("through tagloom -u: %d probes, %d as expected" % (
        len(probes), sum(sum(c.values()) for c in counts.values())))
    for (context, form), counter in sorted(counts.items()):
        print("  %-8s %-18s %s" % (context, form, ", ".join(
            "%d %s" % (n, c) for c, n in sorted(counter.items()))))
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tagloom", required=True, help="the tagloom executable")
    parser.add_argument("--source-dir", required=True, help="the repository root")
    options = parser.parse_args()

    status = run_case.missing_tools_status()
    if status is not None:
        return status

    with tempfile.TemporaryDirectory(prefix="tagloom-chars-") as directory:
        try:
            failures = check_table(os.path.abspath(options.tagloom), options.source_dir,
                                   directory)
        except run_case.CaseError as error:
            failures = [str(error)]
    return run_case.report(failures, "char_table")


if __name__ == "__main__":
    sys.exit(main())
