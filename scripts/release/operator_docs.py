"""Writes the text files of the release from the repository's Markdown, so
that what an operator reads on the server cannot drift from the README:

  README.txt       the blocks of README.md marked for it, then tools/README.md
  host/README.txt  the blocks of README.md marked for it
  CHANGELOG.txt    CHANGELOG.md

A block is marked in README.md by <!-- release: NAME [NAME...] --> and
<!-- /release -->, which GitHub does not show.

  operator_docs.py STAGE VERSION
"""

import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from plain_text import crlf, to_plain_text  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
BLOCK = re.compile(r"<!-- release: ([^>]*?) -->\n(.*?)<!-- /release -->", re.S)


def marked_blocks(markdown, name):
    return [body for names, body in BLOCK.findall(markdown) if name in names.split()]


def title(text):
    return f"{text}\n{'=' * len(text)}\n\n"


def build(stage, version):
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    tools = (ROOT / "tools" / "README.md").read_text(encoding="utf-8")
    changelog = (ROOT / "CHANGELOG.md").read_text(encoding="utf-8")

    def guide(name):
        blocks = marked_blocks(readme, name)
        if not blocks:
            raise SystemExit(f"operator_docs: nothing in README.md is marked for {name}")
        return "\n".join(to_plain_text(block, f"README.md ({name})", heading_shift=-1) for block in blocks)

    files = {
        "README.txt": title(f"TavikHook {version} for Windows servers") + guide("README.txt") + "\n"
        + to_plain_text(tools, "tools/README.md"),
        "host/README.txt": title(f"tavikhost {version}: dry runs of a settings file") + guide("host/README.txt"),
        "CHANGELOG.txt": to_plain_text(changelog, "CHANGELOG.md"),
    }
    for name, text in files.items():
        path = pathlib.Path(stage) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(crlf(text).encode("ascii"))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    build(sys.argv[1], sys.argv[2])
