"""Reads the case files of tests/cases (the format is described in tests/cases/README.md).

This is the engine's reader; tests/case_file.cpp is the exact-output runner's. Both take the same
names, header lines and blocks, cut blocks the same way and refuse the same mistakes.
"""

import re
from pathlib import Path

HEADER_KEYS = {"args", "compiles", "input", "runs", "pages", "fonts", "latex-error",
               "absent-content-of"}
BLOCK_KINDS = {"html", "body", "latex", "warnings", "file", "expect", "absent", "layout"}
# Blocks a case may have more than once; every other kind stands at most once.
REPEATED_BLOCKS = {"file", "layout"}
NAME = re.compile(r"[A-Za-z0-9._-]+")


class CaseError(Exception):
    pass


def split_args(line):
    """The options of an "args:" line: words split at spaces, double quotes group words (and
    are dropped); no other character is special."""
    args = []
    current = []
    quoted = False
    have = False
    for character in line:
        if character == '"':
            quoted = not quoted
            have = True
        elif character == " " and not quoted:
            if have:
                args.append("".join(current))
            current = []
            have = False
        else:
            current.append(character)
            have = True
    if have:
        args.append("".join(current))
    return args


def new_case(name, path, number):
    return {"name": name, "path": str(path), "line": number, "header": {}, "html": None,
            "exact": False, "files": {}, "expect": [], "absent": [], "layouts": [],
            "kinds": set()}


def read_case_file(path):
    """The cases of one file, in order. Raises CaseError ("FILE:LINE: what") on a mistake."""
    path = Path(path)
    text = path.read_bytes().decode("utf-8", "surrogateescape")
    lines = text.split("\n")
    if text.endswith("\n"):
        lines.pop()  # the file's last line end ends its last line
    cases = []
    case = None
    block = None  # [kind, argument, lines, line number]

    def fail(number, what):
        raise CaseError(f"{path}:{number}: {what}")

    def finish(ends_case):
        if block is None:
            return
        kind, argument, block_lines, number = block
        if ends_case and block_lines and block_lines[-1] == "":
            block_lines = block_lines[:-1]  # the empty line that separates cases
        store_block(case, kind, argument, "\n".join(block_lines), lambda what: fail(number, what))

    for number, line in enumerate(lines, 1):
        if line.startswith("=== "):
            finish(True)
            if case is not None:
                check_case(case, lambda what: fail(case["line"], what))
            block = None
            name = line[4:]
            if not NAME.fullmatch(name):
                fail(number, f"bad case name {name!r}: letters, digits, '.', '_' and '-' only")
            if not name.startswith(path.stem + "."):
                fail(number, f"case {name} of {path.name} must be named {path.stem}.SOMETHING")
            if any(earlier["name"] == name for earlier in cases):
                fail(number, f"case {name} is defined twice")
            case = new_case(name, path, number)
            cases.append(case)
        elif case is None:
            continue  # the description at the head of the file
        elif line.startswith("--- "):
            finish(False)
            kind, _, argument = line[4:].partition(" ")
            if kind not in BLOCK_KINDS:
                fail(number, f"unknown block {kind!r}")
            if (kind == "file") != bool(argument):
                fail(number, "only a file block names a file" if argument else
                     "a file block names its file: --- file NAME")
            if kind in case["kinds"] and kind not in REPEATED_BLOCKS:
                fail(number, f"a second {kind} block")
            case["kinds"].add(kind)
            block = [kind, argument, [], number]
        elif block is not None:
            block[2].append(line)
        elif line.strip(" \t") and not line.startswith("#"):
            key, colon, value = line.partition(":")
            if not colon or key not in HEADER_KEYS:
                fail(number, f"unknown header line {line!r}")
            if key in case["header"]:
                fail(number, f"a second {key} line")
            case["header"][key] = value.strip(" \t")
    finish(True)
    if case is not None:
        check_case(case, lambda what: fail(case["line"], what))
    return cases


def store_block(case, kind, argument, text, fail):
    if kind == "html":
        case["html"] = text
    elif kind in ("body", "latex"):
        case["exact"] = True
    elif kind == "file":
        if argument in case["files"]:
            fail(f"a second file block for {argument}")
        case["files"][argument] = text
    elif kind == "layout":
        case["layouts"].append([line.rstrip() for line in text.split("\n")])
    elif kind in ("expect", "absent"):
        case[kind].extend(unescape(line.strip(" \t")) for line in text.split("\n")
                          if line.strip(" \t"))


def check_case(case, fail):
    """What a whole case must hold, whichever runner reads it."""
    header = case["header"]
    if ("html" in case["kinds"]) == ("input" in header):
        fail("a case has either an html block or an input line")
    if {"body", "latex"} <= case["kinds"]:
        fail("a case has a body block or a latex block, not both")
    if "compiles" in header and header["compiles"] != "no":
        fail("compiles: takes only no")
    for key in ("runs", "pages"):
        if key in header and not re.fullmatch(r"[0-9]+", header[key]):
            fail(f"{key} takes a number")
    engine = is_engine_case(case)
    if "compiles" in header and engine:
        fail("a case that does not compile expects nothing of the PDF")
    if not case["exact"] and not engine:
        fail("a case has an exact body or latex block, or expectations of the PDF")
    engine_only = {"pages", "fonts", "absent-content-of"} & header.keys()
    if engine_only and not engine:
        fail(f"{', '.join(sorted(engine_only))}: for a case that expects words of the PDF")
    if "expect" in case["kinds"] and not case["expect"]:
        fail("an expect block holds at least one phrase")
    if {"absent", "layout"} & case["kinds"] and not case["expect"]:
        fail("absent and layout blocks go with an expect block")


def is_engine_case(case):
    """The case states what the PDF shows or which LaTeX error stops it."""
    return bool(case["expect"]) or "latex-error" in case["header"]


def compiles(case):
    """Every case is compiled by the engine unless it says that it does not compile."""
    return "compiles" not in case["header"]


def read_case_directory(directory):
    """{name: case} of every case file (*.txt) in the directory; names are unique across them."""
    cases = {}
    for path in sorted(Path(directory).glob("*.txt")):
        for case in read_case_file(path):
            if case["name"] in cases:
                raise CaseError(f"{path}:{case['line']}: case {case['name']} is defined twice")
            cases[case["name"]] = case
    return cases


def unescape(phrase):
    """"{U+XXXX}" stands for a character that is awkward in the case file (label glyphs)."""
    return re.sub(r"\{U\+([0-9A-Fa-f]{4,6})\}", lambda m: chr(int(m.group(1), 16)), phrase)
