"""The Markdown link check on small pages that show each fault, then on the project's own
README.md and docs/*.md. Run by ctest: link_check_test.py PROJECT_ROOT."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import link_check  # noqa: E402

ROOT = sys.argv.pop(1) if len(sys.argv) > 1 else "."

GUIDE = """# Guide

## The decoder: `tolvane-decode`

## The Mag calibration window: is the magnetometer's calibration any good?

### imu.yaml

## Notes

## Notes
"""


class Fixtures(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tolvane-links-")
        os.mkdir(os.path.join(self.root, "docs"))
        with open(os.path.join(self.root, "docs", "guide.md"), "w", encoding="utf-8") as f:
            f.write(GUIDE)
        with open(os.path.join(self.root, "docs", "shot.png"), "wb") as f:
            f.write(b"\x89PNG")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def problems(self, readme):
        with open(os.path.join(self.root, "README.md"), "w", encoding="utf-8") as f:
            f.write(readme)
        return link_check.check_project(self.root)

    def test_links_that_resolve(self):
        cases = [
            "[guide](docs/guide.md)",
            "![shot](docs/shot.png)",
            "[folder](docs)",
            "[decoder](docs/guide.md#the-decoder-tolvane-decode)",
            "[window](docs/guide.md#the-mag-calibration-window-is-the-magnetometers-calibration-any-good)",
            "[yaml](docs/guide.md#imuyaml)",
            "[second](docs/guide.md#notes-1)",
            "[site](https://example.org/missing.md)",
            "[mail](mailto:someone@example.org)",
            "`[in code](docs/missing.md)`",
            "```\n[fenced](docs/missing.md)\n```",
            "text\n\n    [indented code](docs/missing.md)\n",
            "# Top\n\n[own heading](#top)",
        ]
        for case in cases:
            with self.subTest(case=case):
                self.assertEqual(self.problems(case + "\n"), [])

    def test_broken_links_are_named(self):
        cases = [
            ("[gone](docs/missing.md)", "no file"),
            ("![gone](docs/missing.png)", "no file"),
            ("see [it](docs/guide.md) and [gone](missing/x.md) on one line", "no file"),
            ("[anchor](docs/guide.md#the-decoder)", "no heading #the-decoder"),
            ("[third](docs/guide.md#notes-2)", "no heading #notes-2"),
            ("[own](#nowhere)", "no heading #nowhere"),
        ]
        for readme, why in cases:
            with self.subTest(readme=readme):
                found = self.problems(readme + "\n")
                self.assertEqual(len(found), 1, found)
                self.assertIn(why, found[0])
                self.assertIn("README.md:1:", found[0])

    def test_a_docs_page_resolves_from_its_own_folder(self):
        with open(os.path.join(self.root, "docs", "other.md"), "w", encoding="utf-8") as f:
            f.write("[guide](guide.md)\n\n[readme](../README.md)\n\n[wrong](docs/guide.md)\n")
        found = self.problems("fine\n")
        self.assertEqual(len(found), 1, found)
        self.assertIn("other.md:5: docs/guide.md", found[0])


class Project(unittest.TestCase):
    def test_every_link_of_the_readme_and_the_docs_resolves(self):
        self.assertTrue(os.path.isfile(os.path.join(ROOT, "README.md")), ROOT)
        self.assertEqual(link_check.check_project(ROOT), [])


if __name__ == "__main__":
    unittest.main()
