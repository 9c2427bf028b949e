"""Parses a top-list document and compares its names with the expected ones.

    python3 toplists_check.py FORMAT DOCUMENT EXPECTED.json

FORMAT is html, csv, txt or xlsx. EXPECTED holds {"kind": "dirs" or "files", "title": text,
"paths": [...], "owners": [...]} with the entries largest first. Exit 0 when all matches;
otherwise the first difference is printed and the exit code is 1.
"""
import csv
import datetime
import html.parser
import io
import json
import sys


class Mismatch(Exception):
    pass


def same(what, got, want):
    if got != want:
        raise Mismatch("%s: got %r, want %r" % (what, got, want))


class Page(html.parser.HTMLParser):
    ALLOWED = {"html", "head", "title", "meta", "style", "body", "div", "table", "tr", "td", "th", "a", "center"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows = []
        self.title = None
        self.captions = []
        self.cell = None
        self.text = None
        self.in_table = False

    def handle_starttag(self, tag, attrs):
        if tag not in self.ALLOWED:
            raise Mismatch("markup from data: <%s>" % tag)
        attrs = dict(attrs)
        if tag == "table" and attrs.get("class") in ("dirs", "files"):
            self.in_table = True
        elif tag == "tr" and self.in_table:
            self.rows.append([])
        elif tag in ("td", "th") and self.in_table:
            self.cell = ""
        elif tag == "title" or (tag == "div" and attrs.get("class") == "caption"):
            self.text = ""

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.cell is not None:
            self.rows[-1].append(self.cell)
            self.cell = None
        elif tag == "title":
            self.title, self.text = self.text, None
        elif tag == "div" and self.text is not None:
            self.captions.append(self.text)
            self.text = None
        elif tag == "table":
            self.in_table = False

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data
        if self.text is not None:
            self.text += data


def check_html(doc, want):
    page = Page()
    page.feed(doc.decode("utf-8"))
    page.close()
    same("title", page.title, want["title"])
    same("captions", page.captions, [want["title"]])
    rows = page.rows[1:]
    same("rows", len(rows), len(want["paths"]))
    owner = 1 if want["kind"] == "dirs" else 3
    same("paths", [r[0] for r in rows], want["paths"])
    same("owners", [r[owner] for r in rows], want["owners"])


def check_csv(doc, want):
    records = list(csv.reader(io.StringIO(doc.decode("utf-8"), newline="")))
    if want["kind"] == "files":
        same("title", records[0], [want["title"]])
        same("empty line", records[1], [])
        records = records[2:]
    counts = {len(r) for r in records}
    same("field counts", counts, {6 if want["kind"] == "dirs" else 5})
    path, owner = (5, 4) if want["kind"] == "dirs" else (4, 2)
    same("paths", [r[path] for r in records], want["paths"])
    same("owners", [r[owner] for r in records], want["owners"])


def check_txt(doc, want):
    lines = doc.decode("utf-8").split("\n")
    same("last line", lines[-1], "")
    lines = lines[:-1]
    if want["kind"] == "files":
        same("title", lines[:2], [want["title"], ""])
        lines = lines[2:]
    same("records", len(lines), len(want["paths"]))
    # Control characters of a name are replaced, so that each record stays on its line.
    shown = ["".join("\ufffd" if ord(c) < 32 else c for c in p) for p in want["paths"]]
    for line, path in zip(lines, shown):
        if not line.endswith(" " + path):
            raise Mismatch("record %r does not end with %r" % (line, path))


def check_xlsx(path, want):
    import openpyxl
    book = openpyxl.load_workbook(path)
    sheet_name = "Top Directories" if want["kind"] == "dirs" else "Top Files"
    same("sheets", book.sheetnames, [sheet_name])
    sheet = book[sheet_name]
    rows = list(sheet.iter_rows(min_row=6, values_only=True))
    rows = [r for r in rows if any(v is not None for v in r)]
    same("rows", len(rows), len(want["paths"]))
    path_col, owner_col = (7, 6) if want["kind"] == "dirs" else (6, 5)
    same("paths", [r[path_col] for r in rows], want["paths"])
    same("owners", [r[owner_col] for r in rows], want["owners"])
    if want["kind"] == "files":
        for r in rows:
            for c in (3, 4):
                if not isinstance(r[c], datetime.datetime):
                    raise Mismatch("date cell %r is not a date-time" % (r[c],))
        same("caption", sheet.cell(row=3, column=2).value, want["title"])


def main():
    kind, document, expected = sys.argv[1:4]
    with open(expected, encoding="utf-8") as f:
        want = json.load(f)
    try:
        if kind == "xlsx":
            check_xlsx(document, want)
        else:
            with open(document, "rb") as f:
                doc = f.read()
            {"html": check_html, "csv": check_csv, "txt": check_txt}[kind](doc, want)
    except Mismatch as e:
        print(e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
