"""Writes the text files of the release from the repository's Markdown, so
that what an operator reads on the server cannot drift from the README:

  README.txt       the blocks of README.md marked for it, then tools/README.md
  host/README.txt  the blocks of README.md marked for it
  CHANGELOG.txt    CHANGELOG.md

A block is marked in README.md by <!-- release: NAME [NAME...] --> and
<!-- /release -->, which GitHub does not show. What stands between the
lines <!-- not in release --> and <!-- /not in release --> in either file
(the Linux main job, say) goes to no text file.

A link to a section that a text file holds becomes a pointer to that
section by its title there: [the tool](tools/README.md) reads
the tool (section "TAVIKCTL.EXE: THE OPERATORS' TOOL"). A link to anything
the file does not hold stops the conversion, since the zip would not ship it.

  operator_docs.py STAGE VERSION
"""

import pathlib
import posixpath
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from plain_text import HEADING, crlf, heading_title, inline, to_plain_text  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
BLOCK = re.compile(r"<!-- release: ([^>]*?) -->\n(.*?)<!-- /release -->", re.S)
LEFT_OUT = re.compile(r"^<!-- not in release -->\n.*?^<!-- /not in release -->(\n|\Z)", re.S | re.M)
LEFT_OUT_MARK = re.compile(r"^<!-- /?not in release -->$", re.M)
EXTERNAL = re.compile(r"^(https?|mailto):", re.I)


def without_left_out(markdown, where):
    text = LEFT_OUT.sub("", markdown)
    if LEFT_OUT_MARK.search(text):
        raise SystemExit(f"operator_docs: {where}: a <!-- not in release --> span is not closed, "
                         "or a <!-- /not in release --> has no start")
    return text


def marked_blocks(markdown, name):
    return [body for names, body in BLOCK.findall(markdown) if name in names.split()]


def anchor(text):
    """The anchor GitHub gives a heading of this text, before numbering."""
    return re.sub(r"[^\w\- ]", "", inline(text).strip().lower()).replace(" ", "-")


def heading_lines(markdown):
    """(offset, level, Markdown text) of each heading outside comments and
    fenced code."""
    comments = [m.span() for m in re.finditer(r"<!--.*?-->", markdown, re.S)]
    found, fenced, offset = [], False, 0
    for line in markdown.split("\n"):
        hidden = any(start <= offset < end for start, end in comments)
        if not hidden and line.lstrip().startswith("```"):
            fenced = not fenced
        heading = None if fenced or hidden else HEADING.match(line.rstrip())
        if heading:
            found.append((offset, len(heading.group(1)), heading.group(2)))
        offset += len(line) + 1
    return found


def sections(parts):
    """{(source, anchor): title as the text file shows it} of the headings
    that go to the file. parts: (source, its whole Markdown, the spans of it
    that go, heading shift). GitHub numbers the anchors of headings of one
    text over the whole source; (source, "") is its first heading."""
    held = {}
    for source, whole, spans, shift in parts:
        seen = {}
        for index, (offset, level, text) in enumerate(heading_lines(whole)):
            base = anchor(text)
            name = f"{base}-{seen[base]}" if base in seen else base
            seen[base] = seen.get(base, 0) + 1
            if any(start <= offset < end for start, end in spans):
                held[(source, name)] = heading_title(level + shift, text)
                if index == 0:
                    held[(source, "")] = held[(source, name)]
    return held


def linker(name, source, held):
    """What a link in source becomes in the text file name."""
    def link(text, target):
        if EXTERNAL.match(target):
            return f"{text} ({target})"
        path, _, fragment = target.partition("#")
        path = posixpath.normpath(posixpath.join(posixpath.dirname(source), path)) if path else source
        title = held.get((path, fragment))
        if title is None:
            raise SystemExit(f"operator_docs: {source} links to {target}, which {name} does not hold; "
                             "link a section that goes to it, or name the thing without a link")
        # No-break spaces keep the pointer on one line, whole for a search.
        pointer = f'section "{title}"'.replace(" ", "\u00a0")
        return f"the {pointer}" if text.casefold() == title.casefold() else f"{text} ({pointer})"
    return link


def documents(readme, tools, changelog, version):
    """{file name in the zip: its text, LF line ends}."""
    readme = without_left_out(readme, "README.md")
    tools = without_left_out(tools, "tools/README.md")

    def guide(name, with_tools):
        blocks = marked_blocks(readme, name)
        if not blocks:
            raise SystemExit(f"operator_docs: nothing in README.md is marked for {name}")
        parts = [("README.md", readme, [m.span(2) for m in BLOCK.finditer(readme) if name in m.group(1).split()], -1)]
        if with_tools:
            parts.append(("tools/README.md", tools, [(0, len(tools))], 0))
        held = sections(parts)
        text = "\n".join(to_plain_text(block, f"README.md ({name})", heading_shift=-1,
                                       link=linker(name, "README.md", held)) for block in blocks)
        if with_tools:
            text += "\n" + to_plain_text(tools, "tools/README.md", link=linker(name, "tools/README.md", held))
        return text

    return {
        "README.txt": title(f"TavikHook {version} for Windows servers") + guide("README.txt", True),
        "host/README.txt": title(f"tavikhost {version}: dry runs of a settings file") + guide("host/README.txt", False),
        "CHANGELOG.txt": to_plain_text(changelog, "CHANGELOG.md"),
    }


def title(text):
    return f"{text}\n{'=' * len(text)}\n\n"


def build(stage, version):
    texts = documents((ROOT / "README.md").read_text(encoding="utf-8"),
                      (ROOT / "tools" / "README.md").read_text(encoding="utf-8"),
                      (ROOT / "CHANGELOG.md").read_text(encoding="utf-8"), version)
    for name, text in texts.items():
        path = pathlib.Path(stage) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(crlf(text).encode("ascii"))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    build(sys.argv[1], sys.argv[2])
