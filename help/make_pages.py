#!/usr/bin/env python3
"""Turns the help page sources (pages/<Name>.txt) into <Name>.html.

    make_pages.py OUTPUT_DIR SOURCE...

The source format, line by line:
  # Title                 the page's title and top heading (first line)
  ## Heading {#Anchor}    a section; the anchor is what a help topic names
                          after the page's name ("PixelProbe Background")
  ### Heading {#Anchor}   a smaller section; the anchor is optional
  - text                  a list item (continued by indented lines)
  blank line              ends a paragraph or list
  other lines             paragraph text
Inline: **bold**, `code`, [text](Page), [text](Page#Anchor), [text](#Anchor);
a link without text, [](Page#Anchor), shows the page's title (and the
section's heading).
A link to a page or anchor that no source defines stops the conversion.
Each page ends with links to its own sections. Every page is written to a
temporary name and renamed, so a page is whole or absent.
"""

import html
import os
import re
import sys
import tempfile

HEADING = re.compile(r"^(#{1,3})\s+(.*?)\s*(?:\{#([^\s{}]+)\})?\s*$")
INLINE = re.compile(r"\*\*(.+?)\*\*|`([^`]+)`|\[([^\]]*)\]\(([^)\s]*)\)")


class SourceError(Exception):
    pass


def parse(path):
    """The page's blocks: (kind, text, anchor) with kind h1..h3, p, li."""
    blocks = []
    current = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, line in enumerate(lines, 1):
        where = f"{path}:{number}"
        if not line.strip():
            current = None
            continue
        m = HEADING.match(line)
        if m and not line.startswith("#" * 4):
            level = len(m.group(1))
            if not m.group(2):
                raise SourceError(f"{where}: a heading without text")
            blocks.append((f"h{level}", m.group(2), m.group(3), where))
            current = None
            continue
        if line.startswith("- "):
            current = ["li", line[2:].strip(), None, where]
            blocks.append(current)
            continue
        if current is not None and (current[0] == "p" or line.startswith(" ")):
            current[1] += " " + line.strip()
            continue
        current = ["p", line.strip(), None, where]
        blocks.append(current)
    if not blocks or blocks[0][0] != "h1":
        raise SourceError(f"{path}: the first line must be the page's title (# Title)")
    if sum(1 for b in blocks if b[0] == "h1") != 1:
        raise SourceError(f"{path}: a page has one title (# Title)")
    return [tuple(b) for b in blocks]


def inline(text, where, anchors, page):
    """The text as HTML; links checked against the pages' anchors."""
    out = []
    at = 0
    for m in INLINE.finditer(text):
        out.append(html.escape(text[at:m.start()], quote=False))
        at = m.end()
        if m.group(1) is not None:
            out.append(f"<b>{html.escape(m.group(1), quote=False)}</b>")
        elif m.group(2) is not None:
            out.append(f"<tt>{html.escape(m.group(2), quote=False)}</tt>")
        else:
            label, target = m.group(3), m.group(4)
            name, _, anchor = target.partition("#")
            name = name or page
            if name not in anchors:
                raise SourceError(f"{where}: link to the unknown page \"{name}\"")
            if anchor and anchor not in anchors[name]:
                raise SourceError(f"{where}: link to the unknown section \"{name}#{anchor}\"")
            if not label:
                title = anchors[name][""]
                heading = anchors[name][anchor] if anchor else ""
                label = heading if name == page else title + (f": {heading}" if heading else "")
            href = (f"{name}.html" if name != page else "") + (f"#{anchor}" if anchor else "")
            if not href:
                href = f"{page}.html"
            out.append(f'<a href="{html.escape(href)}">{html.escape(label, quote=False)}</a>')
    out.append(html.escape(text[at:], quote=False))
    return "".join(out)


def render(page, blocks, anchors):
    title = blocks[0][1]
    out = [
        "<html>",
        f"<head><title>{html.escape(title, quote=False)}</title></head>",
        "<body>",
    ]
    in_list = False
    sections = []
    for kind, text, anchor, where in blocks:
        if kind == "li" and not in_list:
            out.append("<ul>")
            in_list = True
        elif kind != "li" and in_list:
            out.append("</ul>")
            in_list = False
        body = inline(text, where, anchors, page)
        if kind.startswith("h"):
            ident = f' id="{html.escape(anchor)}"' if anchor else ""
            out.append(f"<{kind}{ident}>{body}</{kind}>")
            if kind == "h2":
                sections.append((text, anchor))
        elif kind == "li":
            out.append(f"<li>{body}</li>")
        else:
            out.append(f"<p>{body}</p>")
    if in_list:
        out.append("</ul>")
    linked = [(t, a) for t, a in sections if a]
    if linked:
        items = ", ".join(
            f'<a href="#{html.escape(a)}">{inline(t, page, anchors, page)}</a>' for t, a in linked
        )
        out.append(f"<hr><p>On this page: {items}.</p>")
    out += ["</body>", "</html>", ""]
    return "\n".join(out)


def write_whole(path, text):
    folder = os.path.dirname(path) or "."
    fd, temporary = tempfile.mkstemp(prefix=".page-", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise


def main(argv):
    if len(argv) < 3:
        print("usage: make_pages.py OUTPUT_DIR SOURCE...", file=sys.stderr)
        return 2
    out_dir, sources = argv[1], argv[2:]
    try:
        pages = {}
        for source in sources:
            name = os.path.splitext(os.path.basename(source))[0]
            if not re.fullmatch(r"[A-Za-z0-9_.-]+", name):
                raise SourceError(f"{source}: a page name is letters, digits and _ . - only")
            if name in pages:
                raise SourceError(f"{source}: a second page named {name}")
            pages[name] = parse(source)
        # Per page: "" → its title, each anchor → its heading.
        anchors = {}
        for name, blocks in pages.items():
            seen = {"": blocks[0][1]}
            for kind, text, anchor, where in blocks:
                if anchor in seen:
                    raise SourceError(f"{where}: the section #{anchor} is there twice")
                if anchor:
                    seen[anchor] = text
            anchors[name] = seen
        rendered = {name: render(name, blocks, anchors) for name, blocks in pages.items()}
    except (OSError, SourceError) as e:
        print(f"make_pages.py: {e}", file=sys.stderr)
        return 1
    os.makedirs(out_dir, exist_ok=True)
    for name, text in rendered.items():
        write_whole(os.path.join(out_dir, name + ".html"), text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
