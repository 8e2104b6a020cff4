#!/usr/bin/env python3
"""The help page converter: sections, links and their texts, and sources
that it refuses without writing any page."""

import os
import subprocess
import sys
import tempfile
import unittest

CONVERTER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "make_pages.py")


def convert(sources):
    """Runs the converter on {name: text}; (exit status, stderr, {page: html})."""
    with tempfile.TemporaryDirectory(prefix="pages.") as folder:
        src = os.path.join(folder, "src")
        out = os.path.join(folder, "out")
        os.mkdir(src)
        paths = []
        for name, text in sources.items():
            paths.append(os.path.join(src, name + ".txt"))
            with open(paths[-1], "w", encoding="utf-8") as f:
                f.write(text)
        run = subprocess.run([sys.executable, CONVERTER, out] + paths, capture_output=True,
                             text=True)
        pages = {}
        if os.path.isdir(out):
            for leaf in os.listdir(out):
                with open(os.path.join(out, leaf), encoding="utf-8") as f:
                    pages[leaf] = f.read()
        return run.returncode, run.stderr, pages


class MakePages(unittest.TestCase):
    def test_sections_links_and_list_become_html(self):
        status, err, pages = convert({
            "Tool": "# The Tool & Co\nIntro text\ngoes on.\n\n## Options {#Opt}\n- one\n"
                    "  continued\n- two `x<y`\n\nSee [](Other#Far), [here](#Opt) and "
                    "**bold**.\n",
            "Other": "# Other Page\n## Far away {#Far}\nText.\n",
        })
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted(pages), ["Other.html", "Tool.html"])
        tool = pages["Tool.html"]
        self.assertIn("<title>The Tool &amp; Co</title>", tool)
        self.assertIn("<p>Intro text goes on.</p>", tool)
        self.assertIn('<h2 id="Opt">Options</h2>', tool)
        self.assertIn("<ul>\n<li>one continued</li>\n<li>two <tt>x&lt;y</tt></li>\n</ul>", tool)
        self.assertIn('<a href="Other.html#Far">Other Page: Far away</a>', tool)
        self.assertIn('<a href="#Opt">here</a>', tool)
        self.assertIn("<b>bold</b>", tool)
        self.assertIn('On this page: <a href="#Opt">Options</a>.', tool)

    def test_refused_sources_write_no_page(self):
        cases = [
            ({"A": "# A\nSee [x](Missing).\n"}, 'unknown page "Missing"'),
            ({"A": "# A\nSee [x](B#Nope).\n", "B": "# B\n"}, 'unknown section "B#Nope"'),
            ({"A": "# A\n## One {#S}\n## Two {#S}\n"}, "#S is there twice"),
            ({"A": "No title here\n"}, "first line must be the page's title"),
            ({"A": "# A\n# Again\n"}, "one title"),
            ({"A b": "# A\n"}, "letters, digits"),
        ]
        for sources, message in cases:
            with self.subTest(message=message):
                status, err, pages = convert(sources)
                self.assertEqual(status, 1)
                self.assertIn(message, err)
                self.assertEqual(pages, {})


if __name__ == "__main__":
    unittest.main()
