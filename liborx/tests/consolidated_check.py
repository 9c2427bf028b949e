"""Checks a consolidated document's structure.

    python3 consolidated_check.py html DOCUMENT EXPECTED.json
    python3 consolidated_check.py xlsx DOCUMENT EXPECTED.json

EXPECTED holds {"captions": [...], "tables": {class: rows}, "sheets": [...],
"section_rows": {sheet: row}, "charts": n}. Exit 0 when all matches, else 1 with the difference.
"""
import html.parser
import json
import sys
import zipfile


class Mismatch(Exception):
    pass


def same(what, got, want):
    if got != want:
        raise Mismatch("%s: got %r, want %r" % (what, got, want))


class Page(html.parser.HTMLParser):
    ALLOWED = {"html", "head", "title", "meta", "style", "body", "div", "table", "tr", "td", "th", "a", "center"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tables = []
        self.captions = []
        self.text = None

    def handle_starttag(self, tag, attrs):
        if tag not in self.ALLOWED:
            raise Mismatch("markup from data: <%s>" % tag)
        attrs = dict(attrs)
        if tag == "table":
            self.tables.append([attrs.get("class"), 0])
        elif tag == "tr" and self.tables:
            self.tables[-1][1] += 1
        elif tag == "div" and attrs.get("class") == "caption":
            self.text = ""

    def handle_endtag(self, tag):
        if tag == "div" and self.text is not None:
            self.captions.append(self.text)
            self.text = None

    def handle_data(self, data):
        if self.text is not None:
            self.text += data


def main():
    kind, document, expected = sys.argv[1:4]
    with open(expected, encoding="utf-8") as f:
        want = json.load(f)
    try:
        if kind == "html":
            page = Page()
            with open(document, encoding="utf-8") as f:
                page.feed(f.read())
            page.close()
            same("captions", page.captions, want["captions"])
            same("tables", [[c, n - 1] for c, n in page.tables], want["tables"])
        else:
            import openpyxl
            book = openpyxl.load_workbook(document)
            same("sheets", book.sheetnames, want["sheets"])
            for sheet, (row, text) in want["section_rows"].items():
                same("section of " + sheet, book[sheet].cell(row=row + 1, column=2).value, text)
            with zipfile.ZipFile(document) as z:
                charts = [n for n in z.namelist() if n.startswith("xl/charts/chart")]
            same("charts", len(charts), want["charts"])
    except Mismatch as e:
        print(e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
