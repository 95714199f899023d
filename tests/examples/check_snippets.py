#!/usr/bin/env python3
"""Every code snippet of a page must be part of a file the tests run or
compile, so that no snippet can rot: each fenced block in one of the
examples' languages must appear, line for line (indentation aside), in one
file under the given folders. A line "..." (or "// ..." / "# ...") inside a
block stands for lines left out; the pieces must then come in order in the
same file. Blocks in other languages (shell commands, JSON) are not checked.

Usage: check_snippets.py PAGE FOLDER... ; prints "N passed, N failed".
"""
import pathlib
import re
import sys

CHECKED = {"python", "java", "go", "csharp", "js"}
GAP = {"...", "// ...", "# ..."}


def blocks(page):
    lang, lines, start = None, [], 0
    for number, line in enumerate(page.read_text(encoding="utf-8").splitlines(), 1):
        fence = re.match(r"^```(\w*)\s*$", line.strip())
        if fence and lang is None:
            lang, lines, start = fence.group(1) or "-", [], number
        elif line.strip() == "```" and lang is not None:
            yield lang, start, lines
            lang = None
        elif lang is not None:
            lines.append(line)


def pieces(lines):
    piece = []
    for line in lines:
        if line.strip() in GAP:
            if piece:
                yield piece
            piece = []
        elif line.strip():
            piece.append(line.strip())
    if piece:
        yield piece


def found_in(file_lines, block_pieces):
    at = 0
    for piece in block_pieces:
        for i in range(at, len(file_lines) - len(piece) + 1):
            if file_lines[i:i + len(piece)] == piece:
                at = i + len(piece)
                break
        else:
            return False
    return True


def main():
    page = pathlib.Path(sys.argv[1])
    files = {}
    for folder in sys.argv[2:]:
        for path in sorted(pathlib.Path(folder).rglob("*")):
            if path.is_file() and path.suffix in {".py", ".java", ".go", ".cs", ".js", ".mjs"}:
                files[path] = [l.strip() for l in path.read_text(encoding="utf-8").splitlines() if l.strip()]
    passed = failed = 0
    for lang, start, lines in blocks(page):
        if lang not in CHECKED:
            continue
        block_pieces = list(pieces(lines))
        where = [p for p, file_lines in files.items() if found_in(file_lines, block_pieces)]
        if where:
            passed += 1
        else:
            failed += 1
            print(f"{page}:{start}: this {lang} snippet is in no file of {' '.join(sys.argv[2:])}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
