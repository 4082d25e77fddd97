#!/usr/bin/env python3
"""Compile every entry of data/latex_chars.txt with pdflatex and report what
the PDF shows for it.

One \\documentstyle{article} document holds each entry three times, between
numbered markers: in running text, in a \\section*{...} title and in a
numbered \\section{...} title (which also goes through the .toc file, so
fragile commands show up as errors).  The script fails when

  * an entry breaks a simple well-formedness rule (unbalanced braces or $,
    a trailing control word that would swallow the next space, a bare
    ligature character at either end),
  * pdflatex stops, the log has a line starting with "!", or no PDF appears,
  * the PDF needs a Type 3 (bitmap) font, i.e. something fell back to a font
    that only METAFONT can make (the TS1 text symbols do that),
  * pdftotext loses a marker pair, or an entry that should print a glyph
    shows no text at all (spaces, format characters and the few signs drawn
    with rules are expected to show none, and must not show anything else).

Text is taken with "pdftotext -raw", in content-stream order.

Each entry is classed by what pdftotext gives back in running text:
  exact      - the character itself,
  decomposed - the base letter followed by a combining accent (canonically
               equal to the character, e.g. "e" U+0301 for U+00E9),
  other      - some other text (a base letter plus a loose accent, a stand-in
               glyph such as ASCII "A" for Greek Alpha, a built-up sign),
  blank      - whitespace only (expected for spaces and format characters).

Usage: tools/check_char_table.py [--tsv FILE] [--keep DIR] [-q]
Exit status: 0 all good, 1 a check failed, 77 pdflatex or pdftotext missing.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unicodedata

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "data", "latex_chars.txt")

LINE_RE = re.compile(r"^U\+([0-9A-F]{4,6})\t(.+)$")
LIGATURE_CHARS = set("-`'!?,<>")


def read_table(path):
    entries = []
    errors = []
    with open(path, encoding="utf-8") as f:
        for num, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            m = LINE_RE.match(line)
            if not m:
                errors.append("%s:%d: bad line %r" % (path, num, line))
                continue
            entries.append((int(m.group(1), 16), m.group(2), num))
    cps = [cp for cp, _, _ in entries]
    if cps != sorted(set(cps)):
        errors.append("%s: code points are not strictly ascending" % path)
    return entries, errors


def tokens(text):
    """Split LaTeX text into control sequences and single characters."""
    return re.findall(r"\\[A-Za-z]+|\\.|.", text, re.S)


def lint(text):
    """Return a list of problems that make `text` unsafe to splice into a
    paragraph or a section title."""
    problems = []
    toks = tokens(text)
    depth = 0
    dollars = 0
    for t in toks:
        if t == "{":
            depth += 1
        elif t == "}":
            depth -= 1
            if depth < 0:
                break
        elif t == "$":
            dollars += 1
    if depth != 0:
        problems.append("unbalanced braces")
    if dollars % 2:
        problems.append("unbalanced $")
    if re.fullmatch(r"\\[A-Za-z]+", toks[-1]):
        problems.append("ends in a control word (would eat the next space)")
    for end in (toks[0], toks[-1]):
        if end in LIGATURE_CHARS:
            problems.append("bare %r at an end (may form a ligature)" % end)
    return problems


# Entries drawn with rules only: they show on the page but carry no text.
DRAWN = {
    0x00A6,  # broken bar, two \vrule pieces
}


def expects_blank(cp):
    return unicodedata.category(chr(cp)) in ("Zs", "Cf") or cp in DRAWN


def classify(cp, got):
    """Class of the text pdftotext gives for character cp.  Line breaks
    that pdftotext puts around raised or lowered glyphs do not count."""
    got = got.strip()
    if not got:
        return "blank"
    if got == chr(cp):
        return "exact"
    if unicodedata.normalize("NFC", got) == chr(cp):
        return "decomposed"
    return "other"


def build_document(entries):
    out = ["\\documentstyle{article}\n\\begin{document}\n",
           "\\tableofcontents\n\n"]
    for i, (_, text, _) in enumerate(entries):
        out.append("\\noindent [T%04d[%s]T%04d]\\par\n" % (i, text, i))
    # An empty paragraph after each title gives the page builder a place
    # to break; a run of bare titles has none.
    for i, (_, text, _) in enumerate(entries):
        out.append("\\section*{[S%04d[%s]S%04d]}\\mbox{}\\par\n"
                   % (i, text, i))
    for i, (_, text, _) in enumerate(entries):
        out.append("\\section{[N%04d[%s]N%04d]}\\mbox{}\\par\n"
                   % (i, text, i))
    out.append("\\end{document}\n")
    return "".join(out)


def run_pdflatex(workdir):
    cmd = ["pdflatex", "-interaction=nonstopmode", "-halt-on-error",
           "-no-shell-escape", "chars.tex"]
    errors = []
    # Twice, so that the numbered titles are read back from the .toc file.
    for _ in range(2):
        proc = subprocess.run(cmd, cwd=workdir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=300)
        log_path = os.path.join(workdir, "chars.log")
        log = ""
        if os.path.exists(log_path):
            with open(log_path, encoding="latin-1") as f:
                log = f.read()
        bangs = [l for l in log.splitlines() if l.startswith("!")]
        if proc.returncode != 0 or bangs:
            errors.append("pdflatex failed (exit %d)" % proc.returncode)
            idx = log.find("\n!")
            errors.append(log[idx:idx + 1500] if idx >= 0 else
                          proc.stdout.decode("latin-1")[-1500:])
            return errors
    if not os.path.exists(os.path.join(workdir, "chars.pdf")):
        errors.append("pdflatex wrote no PDF")
    return errors


def bitmap_fonts(pdf):
    out = subprocess.run(["pdffonts", pdf], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=True).stdout
    lines = out.decode("utf-8", "replace").splitlines()[2:]
    return [l for l in lines if " Type 3 " in l]


def extract(pdf):
    # -raw keeps content-stream order: raised or lowered pieces (the bars
    # of a built-up yen sign, a dot-under accent) stay between the markers
    # instead of being sorted onto a line of their own.
    out = subprocess.run(["pdftotext", "-raw", "-enc", "UTF-8", pdf, "-"],
                         stdout=subprocess.PIPE, check=True).stdout
    return out.decode("utf-8")


def marked_texts(text):
    """{tag: {index: text}} of the marker pairs in the extracted text."""
    found = {}
    for tag in "TSN":
        pat = re.compile(r"\[%s(\d{4})\[(.*?)\]%s\1\]" % (tag, tag), re.S)
        found[tag] = {int(m.group(1)): m.group(2) for m in pat.finditer(text)}
    return found


def compile_entries(entries, workdir):
    """Compile the document of build_document(entries) in workdir.  Returns
    (errors, found): the problems met, and marked_texts of the PDF."""
    with open(os.path.join(workdir, "chars.tex"), "w", encoding="ascii") as f:
        f.write(build_document(entries))
    errors = run_pdflatex(workdir)
    if errors:
        return errors, {}
    pdf = os.path.join(workdir, "chars.pdf")
    for l in bitmap_fonts(pdf):
        errors.append("bitmap font in PDF: " + l.strip())
    return errors, marked_texts(extract(pdf))


def shown(s):
    """Printable form of extracted text."""
    return "".join(c if c.isprintable() and c != "\t" else
                   "\\u%04x" % ord(c) for c in s)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tsv", help="write the per-entry findings to this file")
    ap.add_argument("--keep", help="build in this directory and keep it")
    ap.add_argument("-q", "--quiet", action="store_true",
                    help="print only problems and the summary")
    args = ap.parse_args()

    for tool in ("pdflatex", "pdftotext", "pdffonts"):
        if shutil.which(tool) is None:
            print("check_char_table: %s not found" % tool, file=sys.stderr)
            return 77

    entries, errors = read_table(TABLE)
    for cp, text, num in entries:
        for p in lint(text):
            errors.append("line %d U+%04X %s: %s" % (num, cp, text, p))
    if errors:
        print("\n".join(errors), file=sys.stderr)
        return 1

    workdir = args.keep or tempfile.mkdtemp(prefix="charcheck")
    os.makedirs(workdir, exist_ok=True)
    try:
        errors, found = compile_entries(entries, workdir)
        if not found:
            print("\n".join(errors), file=sys.stderr)
            return 1
    finally:
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)

    rows = []
    counts = {"exact": 0, "decomposed": 0, "other": 0, "blank": 0}
    for i, (cp, latex, _) in enumerate(entries):
        missing = [tag for tag in "TSN" if i not in found[tag]]
        if missing:
            errors.append("U+%04X %s: marker pair lost in %s"
                          % (cp, latex, "".join(missing)))
            continue
        body, title = found["T"][i], found["S"][i]
        want_blank = expects_blank(cp)
        for where, got in (("text", body), ("\\section*", title)):
            if want_blank and got.strip():
                errors.append("U+%04X %s: should print nothing, %s shows %r"
                              % (cp, latex, where, got))
            if not want_blank and not got.strip():
                errors.append("U+%04X %s: %s shows no text"
                              % (cp, latex, where))
        kind = classify(cp, body)
        counts[kind] += 1
        rows.append((cp, latex, kind, classify(cp, title), body, title))

    if args.tsv:
        with open(args.tsv, "w", encoding="utf-8") as f:
            f.write("codepoint\tlatex\tclass\tsection_class\ttext"
                    "\tsection_text\n")
            for cp, latex, kind, tkind, body, title in rows:
                f.write("U+%04X\t%s\t%s\t%s\t%s\t%s\n" % (
                    cp, latex, kind, tkind, shown(body), shown(title)))
    if not args.quiet:
        for cp, latex, kind, tkind, body, title in rows:
            same = "" if body == title else "  section: %s %s" % (
                tkind, shown(title))
            print("U+%04X %s  %-10s  %s  <- %s%s" % (
                cp, shown(chr(cp)) if chr(cp).isprintable() else " ",
                kind, shown(body), latex, same))
    print("%d entries: %d exact, %d decomposed, %d other, %d blank"
          % (len(entries), counts["exact"], counts["decomposed"],
             counts["other"], counts["blank"]))
    if errors:
        print("\n".join(errors), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
