#!/usr/bin/env python3
"""Checks that every relative link of every Markdown page under a tree
resolves inside that tree: the page it names is there, and so is the
heading its #anchor names (as the page's renderer makes anchors: lower
case, spaces as dashes, other punctuation dropped). Links with a scheme
(https:, mailto:) are not followed.

    check_doc_links.py TREE

Prints each broken link with its page and exits 1; exits 0 when every link
resolves."""
import pathlib
import re
import sys

LINK = re.compile(r"\]\(([^)\s]+)\)")
FENCE = re.compile(r"^```.*?^```", re.M | re.S)


def anchors(page):
    """The anchors of a page's headings."""
    found = set()
    for heading in re.findall(r"^#+ (.*)$", FENCE.sub("", page.read_text(encoding="utf-8")), re.M):
        text = re.sub(r"[`*_]", "", heading).strip().lower()
        found.add(re.sub(r"[^\w\- ]", "", text).replace(" ", "-"))
    return found


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    tree = pathlib.Path(argv[1]).resolve()
    pages = sorted(tree.rglob("*.md"))
    broken = []
    for page in pages:
        text = FENCE.sub("", page.read_text(encoding="utf-8"))
        for target in LINK.findall(text):
            if re.match(r"[a-z][a-z0-9+.-]*:", target):
                continue
            path, _, anchor = target.partition("#")
            linked = (page.parent / path).resolve() if path else page
            where = f"{page.relative_to(tree)}: {target}"
            if tree not in linked.parents and linked != tree:
                broken.append(f"{where}: leaves the tree")
            elif not linked.exists():
                broken.append(f"{where}: no such file")
            elif anchor and (linked.suffix != ".md" or anchor not in anchors(linked)):
                broken.append(f"{where}: no heading for #{anchor}")
    for line in broken:
        print(line)
    print(f"links of {len(pages)} pages: {'broken' if broken else 'all resolve'}")
    return 1 if broken or not pages else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
