"""Markdown as an operator reads it on the server: plain ASCII text in
Notepad, CR LF line ends, tables laid out in columns.

Only what the project's Markdown uses: headings, paragraphs, lists, tables,
indented and fenced code, code spans, emphasis, links and HTML comments.
"""

import re
import textwrap

WIDTH = 78

# Notepad of older Windows reads a file without a byte-order mark as the
# ANSI code page, so the text stays ASCII.
ASCII_FOR = {
    "\u2014": "--", "\u2013": "-", "\u2018": "'", "\u2019": "'",
    "\u201c": '"', "\u201d": '"', "\u2026": "...", "\u2192": "->",
    "\u00d7": "x", "\u2264": "<=", "\u2265": ">=", "\u00a0": " ",
}

_PUNCTUATION = r"""!"#$%&'()*+,-./:;<=>?@[\]^_`{|}~"""


class NotAscii(ValueError):
    pass


def _ascii(text, where):
    out = []
    for ch in text:
        if ord(ch) < 128:
            out.append(ch)
        elif ch in ASCII_FOR:
            out.append(ASCII_FOR[ch])
        else:
            raise NotAscii(f"{where}: {ch!r} (U+{ord(ch):04X}) has no plain ASCII form; add it to ASCII_FOR")
    return "".join(out)


def _link_text(text, target):
    return text


def inline(text, link=_link_text):
    """Code spans, emphasis, links and escapes to plain text; link(text,
    target) gives what a link becomes, by default its text."""
    parts = re.split(r"(`+)(.+?)\1", text)
    out = []
    # re.split with two groups gives: text, ticks, code, text, ticks, code, ...
    for i in range(0, len(parts), 3):
        plain = parts[i]
        # What a link becomes is final: held out of the emphasis and escapes.
        links = []

        def hold(match):
            links.append(link(inline(match.group(1)), match.group(2)))
            return f"\0{len(links) - 1}\0"
        plain = re.sub(r"\[([^\]]+)\]\(([^)]*)\)", hold, plain)
        plain = re.sub(r"\*\*(\S(?:.*?\S)?)\*\*", r"\1", plain)
        plain = re.sub(r"(?<![\w*])\*(\S(?:.*?\S)?)\*(?![\w*])", r"\1", plain)
        plain = re.sub(r"\\([" + re.escape(_PUNCTUATION) + r"])", r"\1", plain)
        plain = re.sub("\0([0-9]+)\0", lambda m: links[int(m.group(1))], plain)
        out.append(plain)
        if i + 2 < len(parts):
            out.append(parts[i + 2])
    return "".join(out)


def _cells(row, link):
    row = row.strip()
    if row.startswith("|"):
        row = row[1:]
    if row.endswith("|") and not row.endswith("\\|"):
        row = row[:-1]
    cells, cell, in_code = [], "", False
    i = 0
    while i < len(row):
        ch = row[i]
        if ch == "\\" and i + 1 < len(row) and row[i + 1] == "|":
            cell += "|"
            i += 2
            continue
        if ch == "`":
            in_code = not in_code
        if ch == "|" and not in_code:
            cells.append(cell)
            cell = ""
        else:
            cell += ch
        i += 1
    cells.append(cell)
    return [inline(c.strip(), link) for c in cells]


def _wrap(text, width, first="", rest=""):
    # Only ASCII white space: a no-break space holds words together.
    text = re.sub(r"[ \t\r\n]+", " ", text).strip()
    return textwrap.wrap(text, width=width, initial_indent=first, subsequent_indent=rest,
                         break_long_words=False, break_on_hyphens=False) or [first.rstrip()]


def table(rows, link=_link_text):
    """Columns when they fit in WIDTH (the last one wrapped), else a block per row."""
    body = rows[1:]
    if body and re.fullmatch(r"[\s|:-]+", body[0]):
        body = body[1:]
    header = _cells(rows[0], link)
    body = [_cells(r, link) for r in body]
    count = len(header)
    body = [(r + [""] * count)[:count] for r in body]
    widths = [max(len(r[c]) for r in [header] + body) for c in range(count)]
    lead = sum(widths[:-1]) + 2 * (count - 1)
    lines = []
    if count > 1 and WIDTH - lead >= 28:
        last = WIDTH - lead
        for r in [header] + body:
            left = "".join(r[c].ljust(widths[c] + 2) for c in range(count - 1))
            wrapped = _wrap(r[-1], last) if r[-1] else [""]
            lines.append((left + wrapped[0]).rstrip())
            lines.extend((" " * lead + w).rstrip() for w in wrapped[1:])
            if r is header:
                lines.append("-" * min(WIDTH, lead + max(widths[-1], 1)))
        return lines
    for r in body:
        title = r[0] or "-"
        lines.extend(_wrap(title, WIDTH))
        for name, value in zip(header[1:], r[1:]):
            label = f"    {name}: " if name else "    "
            lines.extend(_wrap(value or "-", WIDTH, label, " " * len(label)))
        lines.append("")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


_LIST_ITEM = re.compile(r"^(\s*)([-*+]|\d+[.)])\s+(.*)$")


HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*$")


def heading_title(level, text):
    """A heading's title as the text shows it: the top level in capitals."""
    return inline(text).upper() if level <= 1 else inline(text)


def to_plain_text(markdown, where="markdown", heading_shift=0, link=_link_text):
    """The text of markdown, lines joined with LF, ending in one LF."""
    markdown = re.sub(r"<!--.*?-->\n?", "", markdown, flags=re.S)
    source = markdown.split("\n")
    out = []
    i = 0

    def blank():
        if out and out[-1] != "":
            out.append("")

    while i < len(source):
        line = source[i].rstrip()
        if not line.strip():
            blank()
            i += 1
            continue
        if line.lstrip().startswith("```"):
            blank()
            i += 1
            while i < len(source) and not source[i].lstrip().startswith("```"):
                out.append(("    " + source[i].rstrip()).rstrip())
                i += 1
            i += 1
            blank()
            continue
        heading = HEADING.match(line)
        if heading:
            level = len(heading.group(1)) + heading_shift
            text = heading_title(level, heading.group(2))
            blank()
            if level <= 1:
                out.extend([text, "=" * len(text)])
            elif level == 2:
                out.extend([text, "-" * len(text)])
            else:
                out.append(text)
            out.append("")
            i += 1
            continue
        if line.lstrip().startswith("|"):
            rows = []
            while i < len(source) and source[i].lstrip().startswith("|"):
                rows.append(source[i])
                i += 1
            blank()
            out.extend(table(rows, link))
            blank()
            continue
        if line.startswith("    ") and (not out or out[-1] == ""):
            while i < len(source) and (source[i].startswith("    ") or not source[i].strip()):
                out.append(source[i].rstrip())
                i += 1
            while out and out[-1] == "":
                out.pop()
            blank()
            continue
        item = _LIST_ITEM.match(line)
        if item:
            indent, marker, text = item.groups()
            i += 1
            while i < len(source) and source[i].strip() and not _LIST_ITEM.match(source[i]) \
                    and source[i].startswith(" "):
                text += " " + source[i].strip()
                i += 1
            bullet = "- " if marker in "-*+" else marker + " "
            first = indent + "  " + bullet
            out.extend(_wrap(inline(text, link), WIDTH, first, " " * len(first)))
            continue
        text = line.strip()
        i += 1
        while i < len(source) and source[i].strip() and not _LIST_ITEM.match(source[i]) \
                and not source[i].lstrip().startswith(("|", "#", "```")):
            text += " " + source[i].strip()
            i += 1
        out.extend(_wrap(inline(text, link), WIDTH))
    while out and out[-1] == "":
        out.pop()
    return _ascii("\n".join(out) + "\n", where)


def crlf(text):
    """LF or CR LF line ends to CR LF, the file ending in one."""
    text = text.replace("\r\n", "\n")
    if not text.endswith("\n"):
        text += "\n"
    return text.replace("\n", "\r\n")
