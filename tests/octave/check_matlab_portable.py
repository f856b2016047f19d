#!/usr/bin/env python3
"""Fails if a MATLAB-side file holds what MATLAB R2015b (the last release
with 32-bit MATLAB, the host of korvanel.mexw32) would not run: Octave-only
syntax, or a function that came after R2015b.  Comments, text in quotes
and %! test blocks (Octave's, which MATLAB reads as comments) are skipped.
Implicit expansion (R2016b) is not visible in the text; bsxfun stands for
it in the helpers.

usage: check_matlab_portable.py FILE...   (prints each finding, FILE:LINE)
"""
import re
import sys

NEWER_THAN_R2015B = (
    "isstring isfolder isfile contains startsWith endsWith strlength string strings newline "
    "jsondecode jsonencode splitlines extractBefore extractAfter extractBetween insertBefore "
    "insertAfter isStringScalar convertStringsToChars convertCharsToStrings compose matches "
    "readmatrix writematrix exportgraphics rescale").split()

RULES = [
    (re.compile(r"!(?!=)|!="), "'!' or '!=' (MATLAB writes ~ and ~=)"),
    (re.compile(r"\+\+|--(?!-)|[+\-*/]="), "an Octave increment or compound assignment"),
    (re.compile(r"#"), "'#' (MATLAB comments start with %)"),
    (re.compile(r'"'), 'a double-quoted text (a string object in MATLAB, not a char array)'),
    (re.compile(r"\b(endif|endfor|endwhile|endswitch|endfunction|end_try_catch|unwind_protect"
                r"|unwind_protect_cleanup|end_unwind_protect|do|until)\b"), "an Octave-only keyword"),
    (re.compile(r"\b(printf|puts|fputs|fdisp|print_usage|columns|rows|numfields|ifelse|merge)\s*\("),
     "an Octave-only function"),
    (re.compile(r"(?<![.\w])(" + "|".join(NEWER_THAN_R2015B) + r")\b(?!\s*=[^=])"),
     "a function newer than MATLAB R2015b"),
    (re.compile(r"^\s*arguments\b"), "an arguments block (R2019b)"),
]


def code_only(line):
    """The line without its comment and with each quoted text emptied."""
    out = []
    last = ""  # the last character of code, to tell a quote from a transpose
    i = 0
    while i < len(line):
        ch = line[i]
        if ch == "%":
            break
        if ch == "'" and not (last.isalnum() or (last != "" and last in "_)]}.'")):
            j = i + 1
            while j < len(line) and not (line[j] == "'" and line[j + 1:j + 2] != "'"):
                j += 2 if line[j] == "'" else 1
            out.append("''")
            last = "'"
            i = j + 1
            continue
        out.append(ch)
        if not ch.isspace():
            last = ch
        i += 1
    return "".join(out)


def findings(path):
    in_block_comment = False
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            stripped = line.strip()
            if stripped == "%{":
                in_block_comment = True
            elif stripped == "%}":
                in_block_comment = False
            elif not in_block_comment and not stripped.startswith("%!"):
                code = code_only(line.rstrip("\n"))
                for pattern, what in RULES:
                    if pattern.search(code):
                        yield f"{path}:{number}: {what}: {line.strip()}"


def main():
    found = [text for path in sys.argv[1:] for text in findings(path)]
    for text in found:
        print(text)
    print(f"{len(sys.argv) - 1} files, {len(found)} findings")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
