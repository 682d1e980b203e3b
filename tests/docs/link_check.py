"""The relative links of the project's Markdown pages: every [text](target) and ![text](target)
outside code must name a file or folder that exists, and a #fragment must name a heading of the
page it points to (the anchors GitHub makes of headings). Links to other sites are not
followed."""

import os
import re
import sys

_LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
_HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
_FENCE = re.compile(r"^ {0,3}(```|~~~)")
_EXTERNAL = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def _prose_lines(text):
    """The page's lines outside fenced and indented code blocks: each line's number, the line,
    and the line with its inline code blanked."""
    fenced = False
    previous_blank = True
    in_indented = False
    for number, line in enumerate(text.splitlines(), start=1):
        if _FENCE.match(line):
            fenced = not fenced
            continue
        if fenced:
            continue
        blank = not line.strip()
        if line.startswith("    ") and (previous_blank or in_indented) and not blank:
            in_indented = True
            continue
        if not blank:
            in_indented = False
        previous_blank = blank
        yield number, line, re.sub(r"`[^`]*`", lambda m: " " * len(m.group(0)), line)


def slug(heading):
    """The anchor GitHub gives a heading: lower case, code marks and punctuation dropped (but
    hyphens and underscores), spaces as hyphens."""
    text = heading.strip().lower().replace("`", "")
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    """Every heading's anchor on a page; a repeated one gets -1, -2 … as on GitHub."""
    seen = {}
    result = set()
    for _, line, _ in _prose_lines(text):
        match = _HEADING.match(line)
        if not match:
            continue
        base = slug(match.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        result.add(base if count == 0 else f"{base}-{count}")
    return result


def check_page(path):
    """The broken links of one page, each as 'PAGE:LINE: TARGET: why'."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    problems = []
    folder = os.path.dirname(path)
    for number, _, line in _prose_lines(text):
        for match in _LINK.finditer(line):
            target = match.group(1)
            if not target or _EXTERNAL.match(target):
                continue
            file_part, _, fragment = target.partition("#")
            where = f"{path}:{number}: {target}"
            if file_part:
                resolved = os.path.normpath(os.path.join(folder, file_part))
                if not os.path.exists(resolved):
                    problems.append(f"{where}: no file {resolved}")
                    continue
            else:
                resolved = path
            if fragment and resolved.endswith(".md") and os.path.isfile(resolved):
                with open(resolved, encoding="utf-8") as f:
                    if fragment not in anchors(f.read()):
                        problems.append(f"{where}: no heading #{fragment} in {resolved}")
    return problems


def check_project(root):
    """The broken links of README.md and docs/*.md under `root`."""
    pages = [os.path.join(root, "README.md")]
    docs = os.path.join(root, "docs")
    if os.path.isdir(docs):
        pages += sorted(os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))
    problems = []
    for page in pages:
        problems += check_page(page)
    return problems


if __name__ == "__main__":
    found = check_project(sys.argv[1] if len(sys.argv) > 1 else ".")
    for problem in found:
        print(problem)
    sys.exit(1 if found else 0)
