#!/usr/bin/env python3
"""Random tag soup: every document compiles with pdflatex and keeps every word of its text.

A seeded generator writes documents of the kind people write by hand: crossed, unclosed and stray
start and end marks of every kind the converter knows, lists nested up to eight deep of mixed
kinds, items outside lists, paragraphs, lists, listings and headings inside headings, labels and
underlines, labels without definitions and definitions without labels, empty lists, listings,
xmp, pre and (rarely) plaintext, titles, marks the converter does not know, comments, document
types, character references, the characters LaTeX reads as commands, UTF-8 and Latin-1 bytes,
control bytes, CR LF and blank lines inside headings and labels, and very long lines. Every word
of their text is a unique token, "w", a number and "x".

Each document is converted with tagloom (every odd-numbered one with -u) and compiled with
pdflatex. It passes when the log holds no "!" line and every token of the document's text is in
the text pdftotext extracts from the PDF, not run into a number after it, except tokens that the
converter drops by design: those between a title's start and end marks, and those after a mark
that has no ">" (it ends the scan). Comments hold no words: they write nothing.

The page is made wide and tall for the compile, with the text in its middle, so that text LaTeX
sets beyond the margins (a label that sticks out to the left of an item, a listing line wider
than the page) is still extracted: that is layout, not text the converter lost.

Failures are counted by kind (pdflatex's first error, or words lost); for the smallest document
of each kind the test prints the seed, the document's index, how to run it alone, the HTML,
tagloom's LaTeX and pdflatex's first error or the words lost. --keep DIR keeps every failing
document's HTML, LaTeX and log; --print writes the documents without compiling them.

Exit status: 0 passed, 1 failed, 77 skipped (pdflatex or the PDF tools are missing outside CI).
"""

import argparse
import collections
import concurrent.futures
import os
import random
import re
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True  # nothing of ours lands in the source tree
import run_case  # noqa: E402

DEFAULT_SEED = 1
DEFAULT_COUNT = 500
SHOWN_KINDS = 6  # kinds of failure whose smallest document is printed in full
# A page near the largest pdfTeX accepts, the text starting in its middle: a label or a listing
# line some thousand characters wide stays on it, on either side.
PAGE_SETUP = "\\pdfpagewidth=16000pt\\pdfpageheight=16000pt\\pdfhorigin=8000pt"
# A word of the text: "w", a number and "x" (small capitals may show as capitals). The PDF
# shows a word lost when it runs into a number after it; the generator's numbers start with "0"
# so that a word beside the number of an item, which starts otherwise, is not taken for that.
TOKEN = re.compile(rb"w([0-9]+)x", re.IGNORECASE)
SHOWN_TOKEN = re.compile(rb"w([0-9]+)x(?!0)", re.IGNORECASE)

STYLES = ("em", "tt", "b", "i", "u", "strong", "code", "samp", "kbd", "var", "dfn", "cite")
HEADINGS = ("h1", "h2", "h3", "h4", "h5", "h6")
LISTS = ("ul", "ol", "dl", "menu", "dir")
KNOWN = (("title",) + HEADINGS + ("a", "p", "address", "xmp", "ul", "li", "dl", "dt", "dd", "pre",
          "plaintext", "listing", "isindex", "menu", "dir", "img", "ol") + STYLES)
assert len(KNOWN) == 36
# Stray start marks: every known kind but those whose text runs to an end mark or to the end
# (title, xmp, listing, plaintext), which the generator places where their reach is known.
STRAY_STARTS = tuple(k for k in KNOWN if k not in ("title", "xmp", "listing", "plaintext"))
UNKNOWN = ("div", "div align=center", "br", "span", 'span class="x"', "font size=2",
           'font color="#ff0000"', "center", "hr", "blockquote", "html", "body", "head",
           'meta name="generator" content="vi"', "table border=1", "tr", "td", "th", "strike",
           "sup", "sub", "nobr", "form", 'input type="text"', "s", "big", "small", "q")
SPECIALS = (b"#", b"$", b"%", b"&", b"_", b"{", b"}", b"~", b"^", b"\\", b"<", b">", b"|", b"[",
            b"]", b"\\\\", b"{}", b"}{", b"$$", b"%%", b"~~", b"^^", b"--", b"``", b"''", b"\"",
            b"!`", b"?`", b"<>", b"[]", b"\\par", b"\\end{document}", b"\\item", b"#1", b"\\\\[",
            b"$\\backslash$", b"{\\bf", b"\\verb|x|", b"\\begin{verbatim}", b"\\end{verbatim}",
            b"}}}", b"{{{", b"\\\\\\", b"&&", b"<=", b"->", b"x^2", b"a_b",
            b"050%", b"03<4", b"01998", b"02^10", b"042", b"0.5")  # numbers: see TOKEN
REFERENCES = (b"&amp;", b"&lt;", b"&gt;", b"&#60;", b"&#x41;", b"&copy;", b"&nbsp;", b"&#0;",
              b"&#127;", b"&lt", b"&amp", b"&gt", b"&quot;", b"&eacute;", b"&#233;", b"&#8212;",
              b"&#x20AC;", b"&#X3c;", b"&bogus;", b"&#;", b"&#x;", b"&#99999999;", b"&AMP;", b"&#38;", b"&#92;", b"&#123;", b"&#125;", b"&#36;", b"&#126;", b"&#94;",
              b"&#35;", b"&#91;", b"&#93;", b"&#95;", b"&#37;", b"&#13;", b"&#10;", b"&#12;",
              b"&#x7F;", b"&#128;", b"&#150;", b"&#xD800;", b"&#1;", b"&#60;b&#62;",
              b"&lt;/ul&gt;", b"&lt;li&gt;", b"&#10;&#10;", b"&#13;&#10;&#13;&#10;", b"&#10; &#10;",
              b"&#9;", b"&#32;", b"&#160;", b"&#173;", b"&shy;", b"&reg;", b"&trade;", b"&hellip;",
              b"&mdash;", b"&ouml;", b"&szlig;", b"&#x1F600;", b"&#x110000;", b"&#xFFFE;",
              b"&#x200B;", b"&#xFEFF;", b"&#x0301;", b"&lt;&lt;&lt;", b"&&amp;;", b"&#38;amp;")
# A numeric reference without its ";" takes all the text up to the next ";" of its text run;
# written right before a mark, it takes none.
OPEN_NUMERIC_REFERENCES = (b"&#65", b"&#x41", b"&#", b"&#60", b"&#0", b"&#91")
CONTROL_BYTES = tuple(bytes([b]) for b in range(32) if b not in (9, 10, 13)) + (b"\x7f",)
NON_ASCII = ("\u00e9", "\u00fc", "\u2014", "\u20ac", "\u2019", "\u201c\u201d", "\u4e2d\u6587",
             "\U0001f600", "\u00a0", "\u00df", "\u03a9", "\ufeff", "\u200b", "\u0301", "\u00ad",
             "\u2028", "\u00bd", "\u00b2", "\u0416", "\u0e01")
BAD_UTF8 = (b"\xe2\x82", b"\xc3", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xc0\xaf", b"\xff\xfe",
            b"\x80", b"\xbf\xbf")
BLANK_LINES = (b"\r\n\r\n", b"\n \n", b"\n\n", b"\r\n \r\n", b"\n\t\n", b"\r\r", b"\r\n\r\n\r\n",
               b"\n\n\n\n", b" \r\n \r\n ")
# Lines of the raw text of xmp, listing and plaintext: what a listing of HTML or of LaTeX holds.
# None holds the end mark of xmp or listing, which ends the region wherever it stands.
RAW_LINES = (b"<b>bold</b> and <i>italic", b"</ul></ol></dl>", b"<li>item <dt>term <dd>text",
             b"<h1>heading</h2>", b"<p>", b"\\end{verbatim}", b"\\end {verbatim}",
             b"\\begin{verbatim}", b"\\end{verbatim} \\end{document}", b"}{}{", b"% comment",
             b"\\\\ \\par \\item", b"<!-- a comment -->", b"&lt;b&gt; &amp; &#60;", b"<title>",
             b"</xm", b"</list", b"<listing>", b"<xmp>", b"<pre>", b"\tindented\twith\ttabs",
             b"    four spaces", b"#include <stdio.h>", b"int main() { return 0; }",
             b"$x^2$ _ ~ ^", b"<plaintext>", b"</pre>", b"<", b">")


def mark_text(rng, name, end=False):
    """A mark as people write it: mostly lower case and bare, sometimes upper case, with
    attributes or with white space before the ">"."""
    word, _, attributes = name.partition(" ")
    if rng.random() < 0.12:
        word = word.upper()
    inside = word
    if attributes and not end:
        inside += " " + attributes
    elif not end and rng.random() < 0.05:
        inside += rng.choice((' align="center"', " class=x", " id=a1", ' href="#top"'))
    if rng.random() < 0.04:
        inside += rng.choice((" ", "\n", "\t"))
    return ("</" if end else "<") + inside + ">"


class Soup:
    """Writes one document; `parts` collects its bytes."""

    def __init__(self, rng):
        self.rng = rng
        self.parts = []
        self.words = 0
        self.newline = rng.choice((b"\n", b"\n", b"\n", b"\r\n", b"\r\n", b"\r"))
        self.styles = []  # style marks started and not yet ended, as the document has them
        self.deep = rng.random() < 0.25  # lists nest deep in this document
        # A label or an underline may still be open, a preformatted block may never have been
        # ended, or a listing may have been left open by the end mark of xmp: a very long line
        # there, set as it stands, would run off even the widened page.
        self.label_open = False
        self.underline_open = False
        self.verbatim_open = 0  # preformatted blocks started and not ended
        self.verbatim_to_end = False

    def chance(self, p):
        return self.rng.random() < p

    def put(self, data):
        self.parts.append(data if isinstance(data, bytes) else data.encode("latin-1"))

    def mark(self, name, end=False):
        self.put(mark_text(self.rng, name, end))
        word = name.split(" ")[0]
        if not end and word in ("li", "dd", "dt", "pre", "listing", "xmp") + HEADINGS + LISTS:
            self.label_open = word == "dt"
            self.underline_open = False
        elif end and word in LISTS:
            self.label_open = self.underline_open = False
        elif not end and word == "p":
            self.underline_open = False
        elif not end and word == "u":
            self.underline_open = True
        if word == "pre":
            self.verbatim_open = max(self.verbatim_open + (-1 if end else 1), 0)

    def separator(self):
        self.put(self.rng.choice((b" ", b" ", b" ", b" ", b"\t", self.newline, b"  ")))

    def word(self):
        self.words += 1
        self.separator()
        self.put(b"w%dx" % self.words)

    def words_run(self, low=1, high=4):
        for _ in range(self.rng.randint(low, high)):
            self.word()

    def piece(self, data):
        self.separator()
        self.put(data)
        self.put(b" ")

    def special(self):
        self.piece(self.rng.choice(SPECIALS))

    def reference(self):
        if self.chance(0.1):
            self.separator()
            self.put(self.rng.choice(OPEN_NUMERIC_REFERENCES))
            self.put(self.rng.choice(("<span>", "</font>", "<br>", "<img src=x.gif>")))
        else:
            self.piece(self.rng.choice(REFERENCES))

    def strange_bytes(self):
        roll = self.rng.random()
        if roll < 0.35:
            data = self.rng.choice(CONTROL_BYTES)
            if data == b"\x00" and self.chance(0.5):
                data = b"\x0b"  # the zero byte, rarer than the rest
        elif roll < 0.55:
            data = bytes([self.rng.randint(0x80, 0xFF)])  # Latin-1, or a stray UTF-8 byte
        elif roll < 0.65:
            data = self.rng.choice(BAD_UTF8)
        else:
            data = self.rng.choice(NON_ASCII).encode("utf-8")
        if self.chance(0.3):
            data = b"caf" + data  # inside a word of ordinary letters
        self.piece(data)

    def blank_lines(self):
        self.put(self.rng.choice(BLANK_LINES))

    def comment(self):
        self.put(self.rng.choice((b"<!-- written by hand -->", b"<!-- <b>old</b> <ul> -->",
                                  b"<!--\r\n\r\n-->", b"<!---->", b"<!-- { } \\ % -->",
                                  b"<!-- a -- b -->", b"<!>", b"<? php ?>")))

    # Character styles: started, ended in order, crossed, left open, or ended without a start.

    def style_action(self):
        roll = self.rng.random()
        if roll < 0.4 or not self.styles:
            if roll < 0.08 and not self.styles:
                self.mark(self.rng.choice(STYLES), end=True)  # stray
                return
            style = self.rng.choice(STYLES)
            self.mark(style)
            self.styles.append(style)
        elif roll < 0.7:
            self.mark(self.styles.pop(), end=True)
        elif roll < 0.85:
            style = self.styles.pop(self.rng.randrange(len(self.styles)))  # crossed
            self.mark(style, end=True)
        else:
            self.mark(self.rng.choice(STYLES), end=True)  # stray, or an end of an outer one

    def close_styles(self):
        while self.styles and self.chance(0.7):
            self.mark(self.styles.pop(), end=True)

    def stray_mark(self):
        if self.chance(0.6):
            self.mark(self.rng.choice(KNOWN), end=True)
        else:
            self.mark(self.rng.choice(STRAY_STARTS))

    def unknown_mark(self):
        name = self.rng.choice(UNKNOWN)
        self.mark(name, end=self.chance(0.35))

    def anchor(self):
        roll = self.rng.random()
        if roll < 0.5:
            self.put(self.rng.choice(('<a href="page.htm#s1">', "<A NAME=s2>", '<a href="x>y">',
                                      "<a href=page.htm>")))
            self.words_run(1, 3)
            if self.chance(0.8):
                self.mark("a", end=True)
        elif roll < 0.75:
            self.put(self.rng.choice(('<img src="pic.gif" alt="a picture">', "<IMG SRC=x.gif>",
                                      "<img>", "<isindex>", '<isindex prompt="Search">')))
        else:
            self.mark("address")
            self.words_run(1, 4)
            if self.chance(0.7):
                self.mark("address", end=True)

    # Inline content: `place` is "text", "heading", "label", "item" or "underline".

    def inline(self, count, place, depth):
        inside_argument = place in ("heading", "label", "underline")
        for _ in range(count):
            roll = self.rng.random()
            if roll < 0.42:
                self.words_run()
            elif roll < 0.56:
                self.style_action()
            elif roll < 0.62:
                self.special()
            elif roll < 0.68:
                self.reference()
            elif roll < 0.72:
                self.strange_bytes()
            elif roll < 0.76:
                if inside_argument and self.chance(0.6):
                    self.blank_lines()
                else:
                    self.put(self.rng.choice((self.newline, self.newline * 2, b" " + self.newline)))
            elif roll < 0.79:
                self.unknown_mark()
            elif roll < 0.81:
                self.anchor()
            elif roll < 0.83:
                self.stray_mark()
            elif roll < 0.84:
                self.comment()
            elif roll < 0.90 and inside_argument:
                self.mark("p")
                if self.chance(0.2):
                    self.mark("p", end=True)
            elif roll < 0.96 and inside_argument and depth < 4:
                self.intrusion(depth + 1)
            elif roll < 0.97 and place == "text" and depth < 4:
                self.intrusion(depth + 1)
            else:
                self.words_run()

    def intrusion(self, depth):
        """A block inside a heading, a label, an underline or running text."""
        roll = self.rng.random()
        if roll < 0.35:
            self.list_block(depth)
        elif roll < 0.5:
            self.preformatted(depth)
        elif roll < 0.62:
            self.raw_region("listing")
        elif roll < 0.7:
            self.raw_region("xmp")
        elif roll < 0.85:
            self.heading(depth)
        elif roll < 0.93:
            self.mark("u")
            self.styles.append("u")
            self.inline(self.rng.randint(1, 4), "underline", depth)
        else:
            self.item_outside_list(depth)

    # Blocks.

    def paragraph(self, depth):
        self.mark("p")
        self.inline(self.rng.randint(2, 14), "text", depth)
        if self.chance(0.25):
            self.mark("p", end=True)

    def heading(self, depth):
        level = self.rng.choice(HEADINGS)
        self.mark(level)
        if self.chance(0.1):
            self.blank_lines()
        self.inline(self.rng.randint(1, 8), "heading", depth)
        roll = self.rng.random()
        if roll < 0.7:
            self.mark(level, end=True)
        elif roll < 0.82:
            self.mark(self.rng.choice(HEADINGS), end=True)  # another level's end
        elif roll < 0.86:
            self.mark(level, end=True)
            self.mark(level, end=True)
        # else left open

    def list_item(self, kind, depth):
        if kind == "dl":
            roll = self.rng.random()
            pattern = ("dt", "dd") if roll < 0.55 else ("dt",) if roll < 0.7 else \
                ("dd",) if roll < 0.85 else ("dd", "dt") if roll < 0.9 else ("li",)
        else:
            roll = self.rng.random()
            pattern = ("li",) if roll < 0.85 else ("dt", "dd") if roll < 0.92 else ("dt",) \
                if roll < 0.96 else ("dd",)
        for item in pattern:
            self.mark(item)
            place = "label" if item == "dt" else "item"
            if place == "label" and self.chance(0.1):
                self.blank_lines()
            if self.chance(0.06):
                self.piece(b"[")  # an item whose text starts with a bracket
            self.inline(self.rng.randint(0, 6), place, depth)
            if place == "item":
                self.item_body(depth)
            if self.chance(0.12):
                self.mark(item, end=True)

    def item_body(self, depth):
        limit = 8 if self.deep else 4
        nest = 0.55 if self.deep else 0.18
        if depth < limit and self.chance(nest):
            self.list_block(depth + 1)
            if self.chance(0.3):
                self.words_run()
        if self.chance(0.1):
            self.paragraph(depth)
        if self.chance(0.05):
            self.preformatted(depth)
        if self.chance(0.03):
            self.raw_region("listing")

    def list_block(self, depth):
        kind = self.rng.choice(LISTS)
        self.mark(kind)
        if self.chance(0.15):
            self.inline(self.rng.randint(1, 3), "text", depth)  # text before the first item
        items = 0 if self.chance(0.1) else self.rng.randint(1, 5)
        for _ in range(items):
            self.list_item(kind, depth)
        roll = self.rng.random()
        if roll < 0.75:
            self.mark(kind, end=True)
        elif roll < 0.85:
            self.mark(self.rng.choice([k for k in LISTS if k != kind]), end=True)
        elif roll < 0.9:
            self.mark(kind, end=True)
            self.mark(self.rng.choice(LISTS), end=True)  # one end too many
        # else left open

    def deep_lists(self, depth):
        """A chain of lists of mixed kinds, each in an item of the one before, up to eight."""
        kinds = [self.rng.choice(LISTS) for _ in range(self.rng.randint(5, 8))]
        for kind in kinds:
            self.mark(kind)
            self.mark("dt" if kind == "dl" and self.chance(0.5) else "li")
            self.words_run(1, 2)
        for kind in reversed(kinds):
            self.words_run(0, 2)
            if self.chance(0.85):
                self.mark(kind, end=True)

    def preformatted(self, depth):
        self.mark("pre")
        self.put(self.newline)
        for _ in range(self.rng.randint(1, 5)):
            self.inline(self.rng.randint(1, 5), "text", depth + 2)
            self.put(self.newline)
        if self.chance(0.85):
            self.mark("pre", end=True)

    def raw_lines(self):
        for _ in range(self.rng.randint(1, 6)):
            if self.chance(0.5):
                self.put(self.rng.choice(RAW_LINES))
            if self.chance(0.2):
                self.put(self.rng.choice(CONTROL_BYTES + (b"\xe9", "\u00e9".encode())))
            self.words_run(0, 3)
            self.put(self.newline)

    def raw_region(self, kind):
        self.mark(kind)
        self.put(self.newline)
        self.raw_lines()
        other = "xmp" if kind == "listing" else "listing"
        ending = other if self.chance(0.1) else kind
        self.mark(ending, end=True)
        if kind == "listing" and ending == "xmp":
            self.verbatim_to_end = True  # its environment may stay open for the walk

    def item_outside_list(self, depth):
        self.mark(self.rng.choice(("li", "li", "dt", "dd")))
        self.inline(self.rng.randint(1, 4), "label" if self.label_open else "item", depth)

    def table(self, depth):
        self.mark("table border=1")
        for _ in range(self.rng.randint(1, 3)):
            self.mark("tr")
            for _ in range(self.rng.randint(1, 3)):
                self.mark(self.rng.choice(("td", "th")))
                self.inline(self.rng.randint(1, 3), "text", depth)
        if self.chance(0.8):
            self.mark("table", end=True)

    def long_line(self):
        """One line of thousands of bytes, longer than TeX's error context and than any buffer
        of a few kilobytes."""
        if self.label_open or self.underline_open or self.verbatim_open or self.verbatim_to_end:
            self.words_run()
            return
        self.mark("p")
        for _ in range(self.rng.randint(300, 1200)):
            self.words += 1
            self.put(b" w%dx" % self.words)
            if self.chance(0.05):
                self.put(self.rng.choice((b" &amp;", b" \\", b" {", b" }", b" <b>", b" </b>")))

    def title(self):
        self.mark("title")
        self.words_run(1, 4)
        self.mark("title", end=True)

    def block(self, depth):
        roll = self.rng.random()
        if roll < 0.22:
            self.paragraph(depth)
        elif roll < 0.28:
            self.inline(self.rng.randint(1, 8), "text", depth)
        elif roll < 0.42:
            self.heading(depth)
        elif roll < 0.58:
            self.list_block(depth)
        elif roll < 0.62:
            self.deep_lists(depth)
        elif roll < 0.66:
            self.preformatted(depth)
        elif roll < 0.69:
            self.raw_region("xmp")
        elif roll < 0.72:
            self.raw_region("listing")
        elif roll < 0.75:
            self.item_outside_list(depth)
        elif roll < 0.79:
            for _ in range(self.rng.randint(1, 3)):
                self.stray_mark()
        elif roll < 0.83:
            self.unknown_mark()
            self.inline(self.rng.randint(1, 4), "text", depth)
        elif roll < 0.85:
            self.table(depth)
        elif roll < 0.87:
            self.anchor()
        elif roll < 0.88:
            self.comment()
        elif roll < 0.9:
            self.blank_lines()
        elif roll < 0.91:
            self.long_line()
        elif roll < 0.92:
            self.title()
        else:
            self.paragraph(depth)
        if self.chance(0.3):
            self.put(self.newline)

    def document(self):
        if self.chance(0.3):
            self.put(self.rng.choice((b'<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 3.2 Final//EN">',
                                      b"<!doctype html>", b"<!DOCTYPE HTML PUBLIC "
                                      b'"-//IETF//DTD HTML 2.0//EN">')))
            self.put(self.newline)
        head = self.chance(0.3)
        if head:
            self.mark("html")
            self.mark("head")
        if self.chance(0.5):
            self.title()
        if head:
            self.mark("head", end=True)
            self.mark("body")
        self.put(self.newline)
        for _ in range(self.rng.randint(2, 14)):
            self.block(0)
        self.close_styles()
        roll = self.rng.random()
        if roll < 0.03:
            self.mark("title")  # never ended: its words are dropped
            self.words_run(1, 3)
        elif roll < 0.05:
            self.mark("plaintext")  # the rest is text, marks and all
            self.put(self.newline)
            self.verbatim_to_end = True
            self.raw_lines()
            for _ in range(self.rng.randint(0, 3)):
                self.block(0)
        elif roll < 0.09:
            self.put(self.rng.choice((b"<b", b"<i w%dx" % (self.words + 1), b"</ul", b"<h2 align=",
                                      b"</b")))  # a mark with no ">" ends the scan
        elif head and roll < 0.4:
            self.mark("body", end=True)
            self.mark("html", end=True)
        if self.chance(0.5):
            self.put(self.newline)
        return b"".join(self.parts)


def make_document(seed, index):
    rng = random.Random(f"tag soup {seed} {index}")
    return Soup(rng).document()


def options_of(index):
    return ["-u"] if index % 2 else []


# What the converter's scanner makes of a document: its text runs, with or without a title around
# them, and where a mark that has no ">" ends the scan.

RAW_KINDS = (b"xmp", b"listing")


def mark_name(mark):
    """The kind's name of the text between "<" and ">", lower case; b"" when it is not known."""
    body = mark[1:] if mark.startswith(b"/") else mark
    name = re.split(rb"[ \t\n\v\f\r]", body, maxsplit=1)[0].lower()
    return name if name.decode("latin-1") in KNOWN else b""


MARK_START = re.compile(rb"<(?:[A-Za-z]|/[A-Za-z])")


def expected_tokens(html):
    """(tokens the PDF must show, tokens it may lack), each a set of numbers."""
    expected, dropped = set(), set()
    position, length = 0, len(html)
    in_title = False
    after = None  # (name, is_end) of the last mark
    while position < length:
        if after == (b"plaintext", False):
            end = length
        elif after is not None and after[0] in RAW_KINDS and not after[1]:
            end = raw_end(html, position)
        else:
            found = MARK_START.search(html, position)
            end = found.start() if found else length
        tokens = {int(m.group(1)) for m in TOKEN.finditer(html, position, end)}
        (dropped if in_title else expected).update(tokens)
        position = end
        if position >= length:
            break
        greater = html.find(b">", position + 1)
        if greater < 0:
            dropped.update(int(m.group(1)) for m in TOKEN.finditer(html, position))
            break
        mark = html[position + 1:greater]
        name, is_end = mark_name(mark), mark.startswith(b"/")
        if name == b"title":
            in_title = not is_end
        after = (name, is_end)
        position = greater + 1
    return expected - dropped, dropped


def raw_end(html, position):
    """Where the raw text after xmp or listing ends: at an end mark of either kind."""
    for found in MARK_START.finditer(html, position):
        start = found.start()
        greater = html.find(b">", start + 1)
        if greater < 0:
            break
        mark = html[start + 1:greater]
        if mark.startswith(b"/") and mark_name(mark) in RAW_KINDS:
            return start
    return len(html)


# Converting and compiling.


class Result:
    def __init__(self, index, options, html):
        self.index = index
        self.options = options
        self.html = html
        self.latex = b""
        self.compiled = False
        self.first_error = None  # the first "!" line of the log with the two lines after it
        self.lost = []  # tokens of the text missing from the PDF
        self.problem = None  # what went wrong outside pdflatex


def check_html(tagloom, html, options, index=None, keep=None, seed=None):
    """Converts and compiles one document; the Result tells how it went."""
    result = Result(index, options, html)
    with tempfile.TemporaryDirectory(prefix="tagloom-soup-") as directory:
        (Path(directory) / "doc.htm").write_bytes(html)
        try:
            converted = run_case.run([tagloom] + options + ["-s", "doc.htm"], directory,
                                     "tagloom")
            result.latex = converted.stdout
            if converted.returncode != 0:
                result.problem = f"tagloom ended with status {converted.returncode}"
            else:
                check_latex(result, directory)
        except run_case.CaseError as error:
            result.problem = str(error)
        if keep and not passed(result):
            save(result, seed, directory, keep)
    return result


def check_document(tagloom, seed, index, keep=None):
    return check_html(tagloom, make_document(seed, index), options_of(index), index, keep, seed)


def check_latex(result, directory):
    (Path(directory) / "doc.tex").write_bytes(result.latex)
    command = run_case.LATEX_COMMAND + ["-jobname=doc", PAGE_SETUP + "\\input{doc.tex}"]
    compiled = run_case.run(command, directory, "pdflatex")
    log_path = Path(directory) / "doc.log"
    log = log_path.read_bytes().decode("utf-8", "replace") if log_path.exists() else ""
    errors = run_case.error_lines(log)
    if errors:
        result.first_error = errors[:3]
        return
    if compiled.returncode != 0:
        result.first_error = [f"pdflatex ended with status {compiled.returncode}"]
        return
    result.compiled = True
    expected, _ = expected_tokens(result.html)
    pdf = Path(directory) / "doc.pdf"
    shown = set()
    if pdf.exists():
        extracted = run_case.run(["pdftotext", "-raw", "-enc", "UTF-8", "doc.pdf", "-"],
                                 directory, "pdftotext")
        if extracted.returncode != 0:
            result.problem = f"pdftotext ended with status {extracted.returncode}"
            return
        shown = {int(m.group(1)) for m in SHOWN_TOKEN.finditer(extracted.stdout)}
    result.lost = sorted(expected - shown)


def passed(result):
    return result.compiled and not result.lost and result.problem is None


def save(result, seed, directory, keep):
    folder = Path(keep)
    folder.mkdir(parents=True, exist_ok=True)
    stem = f"soup-{seed}-{result.index}{'-u' if result.options else ''}"
    (folder / f"{stem}.htm").write_bytes(result.html)
    (folder / f"{stem}.tex").write_bytes(result.latex)
    log = Path(directory) / "doc.log"
    if log.exists():
        (folder / f"{stem}.log").write_bytes(log.read_bytes())


def check_all(tagloom, seed, indices, jobs, keep=None):
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        return list(pool.map(lambda index: check_document(tagloom, seed, index, keep), indices))


def kind_of_failure(result):
    """The group a failure belongs to: pdflatex's first error, or what else went wrong."""
    if result.problem:
        return result.problem
    if result.first_error:
        return result.first_error[0]
    return "words lost"


def readable(data):
    """Bytes shown as text: printable ASCII, tabs and line feeds as they are, the rest escaped."""
    out = []
    for byte in data:
        if byte in (9, 10) or 32 <= byte < 127:
            out.append(chr(byte))
        elif byte == 13:
            out.append("\\r")
        else:
            out.append("\\x%02x" % byte)
    return "".join(out)


def describe(result, seed, tagloom):
    """What a reader needs to reproduce one failure."""
    lines = [f"FAILED: document {result.index} of seed {seed}"
             f"{' (with -u)' if result.options else ''}: {kind_of_failure(result)}",
             f"  rerun it alone: {sys.argv[0]} --tagloom {tagloom} --seed {seed}"
             f" --index {result.index}",
             "--- HTML (bytes other than printable ASCII, tab and line feed escaped)",
             readable(result.html).rstrip("\n"),
             "--- LaTeX",
             readable(result.latex).rstrip("\n")]
    if result.first_error:
        lines += ["--- pdflatex's first error"] + result.first_error
    if result.lost:
        shown = ", ".join(f"w{n}x" for n in result.lost[:40])
        more = f" and {len(result.lost) - 40} more" if len(result.lost) > 40 else ""
        lines.append(f"--- {len(result.lost)} words lost: {shown}{more}")
    return "\n".join(lines)


def summary(results):
    """Counts of the run and of the failures by kind, with the documents of each kind."""
    compiled = sum(r.compiled for r in results)
    lost = sum(1 for r in results if r.lost)
    with_u = [r for r in results if r.options]
    lines = [f"documents: {len(results)} ({len(with_u)} with -u)",
             f"compiled: {compiled} ({compiled / max(len(results), 1):.1%}); with -u"
             f" {sum(r.compiled for r in with_u)} of {len(with_u)}",
             f"documents with words lost: {lost}"
             f" ({sum(len(r.lost) for r in results)} words)"]
    groups = collections.defaultdict(list)
    for r in results:
        if not passed(r):
            groups[kind_of_failure(r)].append(r.index)
    for kind, indices in sorted(groups.items(), key=lambda item: -len(item[1])):
        shown = " ".join(str(i) for i in indices[:12]) + (" ..." if len(indices) > 12 else "")
        lines.append(f"  {len(indices):5d} x {kind}   (documents {shown})")
    return "\n".join(lines)


def parse_arguments(description, default_count):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--tagloom", required=True, help="the tagloom executable")
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED,
                        help=f"the generator's seed (default {DEFAULT_SEED})")
    parser.add_argument("--count", type=int, default=default_count,
                        help=f"documents to generate (default {default_count})")
    parser.add_argument("--index", type=int, action="append",
                        help="only this document of the seed (may be given again)")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="documents compiled at once (default: the usable cores)")
    parser.add_argument("--keep", metavar="DIR", help="keep each failing document here")
    parser.add_argument("--print", dest="print_only", action="store_true",
                        help="write the documents' HTML to standard output, compile nothing")
    return parser.parse_args()


def main():
    options = parse_arguments(__doc__.split("\n")[0], DEFAULT_COUNT)
    indices = options.index or list(range(options.count))
    if options.print_only:
        for index in indices:
            sys.stdout.buffer.write(make_document(options.seed, index))
        return 0
    status = run_case.missing_tools_status()
    if status is not None:
        return status
    tagloom = os.path.abspath(options.tagloom)
    results = check_all(tagloom, options.seed, indices, options.jobs, options.keep)
    failures = [r for r in results if not passed(r)]
    smallest = {}
    for result in sorted(failures, key=lambda r: len(r.html)):
        smallest.setdefault(kind_of_failure(result), result)
    for result in list(smallest.values())[:SHOWN_KINDS]:
        print(describe(result, options.seed, options.tagloom))
    print(summary(results))
    if failures:
        print(f"FAILED: {len(failures)} of {len(results)} documents (seed {options.seed})")
        return 1
    print(f"passed: tag_soup, {len(results)} documents of seed {options.seed}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
