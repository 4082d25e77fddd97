#!/usr/bin/env python3
"""Writes the benchmark's input documents into one directory.

Every input is deterministic: the same name always holds the same bytes, so figures taken on
different days compare. Sizes are decimal (1 MB is 1,000,000 bytes) and exact.

  typical-{1,64}MB.htm      early HTML as people wrote it: headings, paragraphs, lists,
                            character styles, references, a pre and a listing now and then
  <kind>-{1,4}MB.htm        the adversarial inputs, one per kind (see ADVERSARIAL below, and
                            ADVERSARIAL_HTML4 for the ones aimed at the references of -u)
  batch/0000.htm ...        10,000 typical documents of 2 KB each, for one run over many files
  listing-text-64MB.htm     a listing holding 64 MB of text: one text run, the longest piece
                            the rules see whole

--stream writes one of the streams (see STREAMS) to standard output instead, so that an input of
a gigabyte goes through a pipe and never lands on disk.

Usage: gen_inputs.py DIR [--only PATTERN ...] [--reuse]
       gen_inputs.py --list [typical|adversarial|batch|memory] [--only PATTERN ...]
       gen_inputs.py --stream typical|dense-marks --size MB
"""

import argparse
import fnmatch
import hashlib
import itertools
import os
import random
import shutil
import sys
from pathlib import Path

MB = 1_000_000

TYPICAL_SIZES_MB = (1, 64)
ADVERSARIAL_SIZES_MB = (1, 4)
BATCH_DIRECTORY = "batch"
BATCH_DOCUMENTS = 10_000
BATCH_DOCUMENT_SIZE = 2_000

# Written next to the inputs: the digest of this script, so that --reuse never keeps inputs
# made by an older generator.
STAMP_NAME = ".generator-digest"


def fill(unit, size, pad=None):
    """`unit` repeated to exactly `size` bytes. The rest is made of a prefix of `unit`, or of
    `pad` bytes when a cut unit would change the input's nature (a mark cut before its ">")."""
    count, rest = divmod(size, len(unit))
    tail = pad * rest if pad is not None else unit[:rest]
    return unit * count + tail


def amp_no_semicolon(size):
    # Every "&" starts a reference that has no ";" anywhere after it.
    return fill(b"&a", size)


def number_one_semicolon(size):
    # Every "&#" starts a reference whose only ";" is the last byte of the document.
    return fill(b"&#1", size - 1) + b";"


def xmp_open_marks(size):
    # A raw region full of mark starts that never reach a ">".
    return b"<xmp>" + fill(b"<b", size - 5)


def xmp_end_marks(size):
    # A raw region full of end marks whose only ">" is the last byte.
    return b"<xmp>" + fill(b"</a", size - 6) + b">"


def xmp_end_marks_in_one_reference(size):
    # Each "</x" is tried as the end of the region; its first reference runs to the first ";",
    # so every try lands there and reads the long reference after it.
    start, tries = b"<xmp>", b"</x&#1 "
    count = (size // 2) // len(tries)
    head = start + tries * count + b";&#"
    return head + b"0" * (size - len(head) - 4) + b"65;>"


def bold_marks(size):
    return fill(b"<b>", size, pad=b"\n")


def nested_lists(size):
    # 4 MB is a million lists, each inside the one before, none of them closed.
    return fill(b"<ul>", size, pad=b"\n")


def special_characters(size):
    # One text run where every byte is one that LaTeX reads as markup; "&" and "<" are followed
    # by bytes that start neither a reference nor a mark.
    return fill(b"#$%&_{}~<>\\^", size)


def line_feeds(size):
    return b"\n" * size


def long_attribute(size):
    start = b'<a href="'
    end = b'">the reference</a>\n'
    value = fill(b"http/archive/section/page.htm/", size - len(start) - len(end))
    return start + value + end


def comments_unended(size):
    # Every "<!--" looks for a "-->" that never comes, with a mark after each.
    return fill(b"<!--<b>", size, pad=b"\n")


def declarations_unended(size):
    # Every "<!" and letter looks for a ">" that never comes.
    return fill(b"<!a", size)


def instructions_unended(size):
    return fill(b"<?a", size)


def styles_unended(size):
    # Every style looks for its end mark; "</styl>" almost is one.
    return fill(b"<style></styl>", size, pad=b"\n")


def scripts_unended(size):
    return fill(b"<script><!--", size, pad=b"\n")


# The inputs that once took quadratic time, or could: each byte must be looked at a bounded
# number of times whatever the document looks like.
ADVERSARIAL = {
    "amp-no-semicolon": amp_no_semicolon,
    "number-one-semicolon": number_one_semicolon,
    "xmp-open-marks": xmp_open_marks,
    "xmp-end-marks": xmp_end_marks,
    "bold-marks": bold_marks,
    "nested-lists": nested_lists,
    "special-characters": special_characters,
    "line-feeds": line_feeds,
    "long-attribute": long_attribute,
    "xmp-end-marks-in-one-reference": xmp_end_marks_in_one_reference,
    "comments-unended": comments_unended,
    "declarations-unended": declarations_unended,
    "instructions-unended": instructions_unended,
    "styles-unended": styles_unended,
    "scripts-unended": scripts_unended,
}


def names_one_semicolon(size):
    # Every "&" starts a named reference whose only ";" is the last byte of the document.
    return fill(b"&a", size - 1) + b";"


def names_one_semicolon_in_mark(size):
    return b"<b " + fill(b"&a", size - 5) + b";>"


def names_one_semicolon_in_xmp_end_marks(size):
    # Each "</xmp" is tried as the end of the region; its text runs to the only ";" and ">".
    start = b"<xmp>"
    return start + fill(b"</xmp&a", size - len(start) - 2) + b";>"


# The adversarial inputs aimed at the references of the HTML 4.01 set, which -u reads; like every
# adversarial input they are converted with and without -u.
ADVERSARIAL_HTML4 = {
    "names-one-semicolon": names_one_semicolon,
    "names-one-semicolon-in-mark": names_one_semicolon_in_mark,
    "names-one-semicolon-in-xmp-end-marks": names_one_semicolon_in_xmp_end_marks,
}


# Typical early HTML. Words and inline pieces are drawn with fixed weights; blocks follow one
# another as in a manual or a report of the time.

WORDS = (
    "the of and to in is that for it as with was on be by this are from at or an have not "
    "which but all can their more one has will been its were would there they other when "
    "also any new some may these only such time use system program file files document "
    "documents page pages text line lines server client network mail news archive version "
    "manual chapter section figure table index list item value command option options output "
    "input format printer directory source report results data user users machine memory disk "
    "windows unix dos release library function error message character characters font style "
    "cost price number first second last next previous above below following example examples "
    "see note however therefore because without between under within about after before"
).split()

# Latin-1 bytes pass through the converter unchanged; early pages were full of them.
LATIN1_WORDS = ("caf\xe9", "na\xefve", "M\xfcller", "se\xf1or", "r\xe9sum\xe9", "\xa9 1995")

LINKS = ("http://www.example.org/docs/index.html", "../manual/chapter2.html", "#section3",
         "ftp://ftp.example.org/pub/README", "mailto:webmaster@example.org", "intro.htm")


def inline_pieces():
    """(piece, weight) pairs for paragraph text: plain words dominate, then styles and
    references, then the bytes LaTeX needs escaped."""
    pieces = [(word, 60) for word in WORDS]
    pieces += [(word, 3) for word in LATIN1_WORDS]
    for tag in ("b", "i", "em", "tt", "code", "strong", "kbd", "var", "cite", "u", "samp", "dfn"):
        for word in ("important", "option", "file.txt", "value", "printf", "note"):
            pieces.append((f"<{tag}>{word}</{tag}>", 4))
    for link in LINKS:
        pieces.append((f'<a href="{link}">this page</a>', 6))
        pieces.append((f'<A HREF="{link}">the list of changes</A>', 3))
    pieces.append(('<a name="top">here</a>', 3))
    pieces.append(('<img src="logo.gif" alt="[logo]">', 3))
    for reference in ("&amp;", "&lt;", "&gt;", "&lt", "&gt", "&#169;", "&#233;", "&#38;", "AT&T"):
        pieces.append((reference, 8))
    for special in ("5%", "$10", "file_name", "#3", "~user", "{x}", "a^2", "C:\\DOS", "x < y",
                    "a>b"):
        pieces.append((special, 5))
    return [p for p, _ in pieces], list(itertools.accumulate(w for _, w in pieces))


# Cumulative weights spare `choices` from summing them again on every draw.
PIECES, PIECE_CUMULATIVE_WEIGHTS = inline_pieces()

CODE_LINES = (
    "#include <stdio.h>", "int main(int argc, char *argv[])", "{", "    int i;",
    "    for (i = 0; i < argc; i++)", "        printf(\"%s\\n\", argv[i]);", "    return 0;", "}",
    "$ ls -l /usr/local/bin", "total 42", "-rwxr-xr-x  1 root  wheel  8192 Jan  1 1995 html2tex",
    "if (a < b && b > c) x = a & b;", "  ~/mail/inbox: 12 messages", "C:\\> DIR /W",
)


def words(rng, count):
    return rng.choices(PIECES, cum_weights=PIECE_CUMULATIVE_WEIGHTS, k=count)


def wrapped(rng, count):
    """`count` pieces in lines of about 70 columns, as editors of the time wrote them."""
    drawn = words(rng, count)
    return "\n".join(" ".join(drawn[i:i + 11]) for i in range(0, len(drawn), 11))


def plain_words(rng, count):
    return " ".join(rng.choices(WORDS, k=count))


def heading(rng):
    level = rng.choice((1, 2, 2, 3, 3, 3))
    return f"<h{level}>{plain_words(rng, rng.randint(2, 6)).title()}</h{level}>\n"


def paragraph(rng):
    return f"<p>\n{wrapped(rng, rng.randint(30, 140))}\n"


def item_list(rng):
    tag = rng.choice(("ul", "ul", "ol", "menu"))
    items = "".join(f"<li>{wrapped(rng, rng.randint(4, 25))}\n" for _ in range(rng.randint(2, 8)))
    return f"<{tag}>\n{items}</{tag}>\n"


def nested_item_list(rng):
    inner = item_list(rng)
    return f"<ul>\n<li>{wrapped(rng, 8)}\n{inner}<li>{wrapped(rng, 6)}\n</ul>\n"


def description_list(rng):
    entries = "".join(
        f"<dt>{plain_words(rng, rng.randint(1, 3))}\n<dd>{wrapped(rng, rng.randint(8, 30))}\n"
        for _ in range(rng.randint(2, 6)))
    return f"<dl>\n{entries}</dl>\n"


def code_lines(rng, count):
    # Raw regions keep "<" and "&" as written, but a pre still decodes references.
    return "\n".join(rng.choice(CODE_LINES) for _ in range(count))


def preformatted(rng):
    text = code_lines(rng, rng.randint(3, 12)).replace("&", "&amp;").replace("<", "&lt;")
    return f"<pre>\n{text}\n</pre>\n"


def listing(rng):
    return f"<listing>\n{code_lines(rng, rng.randint(3, 12))}\n</listing>\n"


def address(rng):
    mail = '<a href="mailto:x@example.org">x@example.org</a>'
    return f"<address>{plain_words(rng, 4)}, {mail}</address>\n"


BLOCKS = ((paragraph, 50), (heading, 10), (item_list, 10), (nested_item_list, 2),
          (description_list, 4), (preformatted, 3), (listing, 1), (address, 1))
BLOCK_MAKERS = [b for b, _ in BLOCKS]
BLOCK_CUMULATIVE_WEIGHTS = list(itertools.accumulate(w for _, w in BLOCKS))


def typical(size, seed):
    """A typical document of exactly `size` bytes; the last paragraph is cut to fit."""
    rng = random.Random(seed)
    parts = [f"<title>{plain_words(rng, 5).title()}</title>\n", heading(rng)]
    length = sum(len(p) for p in parts)
    room_for_last = 64
    while True:
        block = rng.choices(BLOCK_MAKERS, cum_weights=BLOCK_CUMULATIVE_WEIGHTS)[0](rng)
        if length + len(block) > size - room_for_last:
            break
        parts.append(block)
        length += len(block)
    # The cut lands inside plain words only, so no mark or reference is broken.
    last_start, last_end = "<p>\n", "\n"
    rest = size - length - len(last_start) - len(last_end)
    filler = ""
    while len(filler) < rest:
        filler += plain_words(rng, 11) + "\n"
    parts += [last_start, filler[:rest].rstrip("\n").ljust(rest), last_end]
    document = "".join(parts).encode("latin-1")
    assert len(document) == size, (len(document), size)
    return document


def listing_text(size):
    # One text run of program lines: the walk writes a listing's text as verbatim text.
    start, end = b"<listing>\n", b"</listing>\n"
    line = b'    if (a[i] < b && c > 0) { sum_2 += 5%; printf("#%d $\\n", ~i ^ 2); }\n'
    return start + fill(line, size - len(start) - len(end), pad=b" ") + end


# The memory inputs, with their sizes in MB.
MEMORY = {"listing-text": (listing_text, 64)}


# The streams, written in pieces to standard output: one typical document of STREAM_UNIT bytes
# repeated (a stream of documents one after another), and marks with at most a letter between
# them, of every sort the walk treats: styles, paragraphs, breaks, items in lists, an end mark of
# a list that closes none (one message each), headings.
STREAM_UNIT = 4 * MB
STREAM_SEED = 4_000_000
DENSE_MARKS = b"<b>a</b><i>b</i><tt>c</tt><em>d</em><p><br>\n<ul><li>e<li>f</ul></ul><h2>g</h2>\n"


def typical_stream(size):
    unit = typical(min(size, STREAM_UNIT), STREAM_SEED)
    count, rest = divmod(size, len(unit))
    for _ in range(count):
        yield unit
    if rest:
        yield typical(rest, STREAM_SEED + 1)


def dense_marks_stream(size):
    unit = DENSE_MARKS * (STREAM_UNIT // len(DENSE_MARKS))
    count, rest = divmod(size, len(unit))
    for _ in range(count):
        yield unit
    if rest:
        yield fill(DENSE_MARKS, rest, pad=b"\n")


STREAMS = {"typical": typical_stream, "dense-marks": dense_marks_stream}


def write_stream(kind, size):
    output = sys.stdout.buffer
    try:
        for piece in STREAMS[kind](size):
            output.write(piece)
        output.flush()
    except BrokenPipeError:
        # The reader stopped early; it reports why. Nothing more goes to the closed pipe.
        os.dup2(os.open(os.devnull, os.O_WRONLY), output.fileno())
        return 1
    return 0


def catalogue():
    """Every input as (group, name, size in bytes, maker). A maker returns the bytes."""
    entries = []
    for size_mb in TYPICAL_SIZES_MB:
        entries.append(("typical", f"typical-{size_mb}MB.htm", size_mb * MB,
                        lambda size, seed=size_mb: typical(size, seed)))
    for kind, maker in (ADVERSARIAL | ADVERSARIAL_HTML4).items():
        for size_mb in ADVERSARIAL_SIZES_MB:
            entries.append(("adversarial", f"{kind}-{size_mb}MB.htm", size_mb * MB, maker))
    entries.append(("batch", BATCH_DIRECTORY, BATCH_DOCUMENTS * BATCH_DOCUMENT_SIZE, None))
    for kind, (maker, size_mb) in MEMORY.items():
        entries.append(("memory", f"{kind}-{size_mb}MB.htm", size_mb * MB, maker))
    return entries


def batch_names():
    width = len(str(BATCH_DOCUMENTS - 1))
    return [f"{i:0{width}d}.htm" for i in range(BATCH_DOCUMENTS)]


def write_batch(directory, reuse):
    directory.mkdir(parents=True, exist_ok=True)
    for index, name in enumerate(batch_names()):
        path = directory / name
        if reuse and path.is_file() and path.stat().st_size == BATCH_DOCUMENT_SIZE:
            continue
        # Seeds apart from the large documents' so that no batch file repeats one of them.
        path.write_bytes(typical(BATCH_DOCUMENT_SIZE, 1_000_000 + index))


def generator_digest():
    return hashlib.sha256(Path(__file__).read_bytes()).hexdigest()


def selected(entries, patterns, group):
    return [e for e in entries
            if (group is None or e[0] == group)
            and (not patterns or any(fnmatch.fnmatchcase(e[1], p) for p in patterns))]


def main(argv):
    parser = argparse.ArgumentParser(description="Writes the benchmark's input documents.")
    parser.add_argument("directory", nargs="?", type=Path, help="where the inputs go")
    parser.add_argument("--only", action="append", default=[], metavar="PATTERN",
                        help="only the inputs whose name matches this glob (repeatable)")
    parser.add_argument("--reuse", action="store_true",
                        help="keep inputs already there when this generator made them")
    parser.add_argument("--list", nargs="?", const="all", metavar="GROUP",
                        choices=("all", "typical", "adversarial", "batch", "memory"),
                        help="print the names of the inputs (of one group) and write nothing")
    parser.add_argument("--stream", choices=sorted(STREAMS),
                        help="write this stream to standard output and nothing else")
    parser.add_argument("--size", type=int, metavar="MB", help="the stream's size in MB")
    args = parser.parse_args(argv)

    if args.stream:
        if args.size is None or args.size < 1:
            parser.error("--stream needs --size of at least 1 MB")
        return write_stream(args.stream, args.size * MB)
    if args.list:
        group = None if args.list == "all" else args.list
        for _, name, _, _ in selected(catalogue(), args.only, group):
            print(name)
        return 0
    if args.directory is None:
        parser.error("the directory is needed unless --list is given")

    chosen = selected(catalogue(), args.only, None)
    if not chosen:
        parser.error("no input matches " + " ".join(args.only))
    directory = args.directory
    directory.mkdir(parents=True, exist_ok=True)
    stamp = directory / STAMP_NAME
    digest = generator_digest()
    same_generator = stamp.is_file() and stamp.read_text().strip() == digest
    if not same_generator:
        # Inputs of another generator would pass the size check below: none may stay.
        for _, name, _, _ in catalogue():
            stale = directory / name
            if stale.is_dir():
                shutil.rmtree(stale)
            elif stale.exists():
                stale.unlink()
        stamp.write_text(digest + "\n")
    reuse = args.reuse and same_generator

    for group, name, size, maker in chosen:
        path = directory / name
        if group == "batch":
            write_batch(path, reuse)
            continue
        if reuse and path.is_file() and path.stat().st_size == size:
            continue
        data = maker(size)
        assert len(data) == size, (name, len(data), size)
        temporary = path.with_name(path.name + ".part")
        temporary.write_bytes(data)
        os.replace(temporary, path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
