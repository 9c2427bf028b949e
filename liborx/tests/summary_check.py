"""Parses a summary document with a standard reader and prints what it holds, one fact a line.

    python3 summary_check.py FORMAT DOCUMENT

FORMAT is html, txt, csv, xml, json, pdf or xlsx. Every reader here is strict: a document that
does not parse, a CSV section whose records differ in field count, or an HTML element that is not
part of the page frame ends the run with exit code 1 and the reason on stdout. The facts printed
(servers in order, report sections, charts, sheets, ...) are compared by the calling test.
"""
import csv
import html.parser
import io
import json
import subprocess
import sys
import xml.etree.ElementTree as ET


class Bad(Exception):
    pass


def facts_json(path):
    with open(path, "rb") as f:
        data = json.loads(f.read().decode("utf-8"))
    out = ["title=" + data["summary"]["title"]]
    out += ["server=" + s["host_name"] for s in data["servers"]]
    for r in data["reports"]:
        names = [i["name"] for i in r["results"]["items"]]
        out.append("report=%s items=%d charts=%d" % (r["report"]["title"], len(names), len(r["charts"])))
        out += ["item=" + n for n in names]
        for c in r["charts"]:
            rows = ["%s:%s" % (d.get("label", d.get("name")), d["percent"]) for d in c["data"]]
            out.append("chart=%s|%s" % (c["title"], ",".join(rows)))
    return out


def facts_xml(path):
    root = ET.parse(path).getroot()
    if root.tag != "report":
        raise Bad("root element " + root.tag)
    out = ["server=" + (s.text or "") for s in root.iter("server")]
    out += ["report=" + (r.text or "") for r in root.find("reports")]
    for d in root.findall("dir"):
        out.append("dir=%s items=%d" % (d.get("path", ""), len(list(d))))
        out += ["item=" + (i.text or "") for i in d]
    for c in root.findall("categories"):
        out.append("chart=%s|%s" % (c.get("title"), ",".join("%s:%s" % (x.text, x.get("percent")) for x in c)))
    return out


class Page(html.parser.HTMLParser):
    ALLOWED = {"html", "head", "title", "meta", "style", "body", "div", "table", "tr", "td", "th", "a", "center"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tables = []
        self.row = None
        self.cell = None
        self.captions = []
        self.in_caption = False

    def handle_starttag(self, tag, attrs):
        if tag not in self.ALLOWED:
            raise Bad("element from data: <%s>" % tag)
        attrs = dict(attrs)
        if tag == "table":
            self.tables.append([attrs.get("class"), []])
        elif tag == "tr":
            self.row = []
        elif tag in ("td", "th"):
            self.cell = ""
        elif tag == "div" and attrs.get("class") == "caption":
            self.in_caption = True
            self.captions.append("")

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.cell is not None:
            self.row.append(self.cell)
            self.cell = None
        elif tag == "tr" and self.row is not None:
            self.tables[-1][1].append(self.row)
            self.row = None
        elif tag == "div":
            self.in_caption = False

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data
        if self.in_caption:
            self.captions[-1] += data


def facts_html(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    page = Page()
    page.feed(text)
    page.close()
    out = []
    for cls, rows in page.tables:
        width = len(rows[0]) if rows else 0
        for r in rows[1:]:
            if cls != "header" and len(r) != width:
                raise Bad("table %s: row of %d cells under %d" % (cls, len(r), width))
        if cls == "hosts":
            out += ["server=" + r[0] for r in rows[1:]]
        elif cls == "dir":
            out.append("dir items=%d" % (len(rows) - 1))
            out += ["item=" + r[0] for r in rows[1:]]
        elif cls == "classes":
            out.append("chart=" + ",".join("%s:%s" % (r[0], r[2]) for r in rows[1:]))
    out += ["caption=" + c for c in page.captions]
    return out


def facts_csv(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8-sig")
    groups, group = [], []
    for row in csv.reader(io.StringIO(text, newline="")):
        if not row:
            if group:
                groups.append(group)
            group = []
        else:
            group.append(row)
    if group:
        groups.append(group)
    out = []
    for i, g in enumerate(groups):
        if len({len(r) for r in g}) != 1:
            raise Bad("section %d has records of %s fields" % (i, sorted({len(r) for r in g})))
        if g[0][0] == "Host Name" and i + 1 < len(groups):
            out += ["server=" + r[0] for r in groups[i + 1]]
        if g[0][0] == "Name" and i + 1 < len(groups) and groups[i + 1][0][0] != "Category":
            out.append("dir items=%d" % len(groups[i + 1]))
            out += ["item=" + r[0] for r in groups[i + 1]]
        if g[0][0] == "Category" and i + 1 < len(groups):
            out.append("chart=" + ",".join("%s:%s" % (r[0], r[2]) for r in groups[i + 1]))
    return out


def facts_txt(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8-sig")
    return ["line=" + line for line in text.split("\n")]


def run(args):
    return subprocess.run(args, check=True, capture_output=True).stdout.decode("utf-8", "replace")


def facts_pdf(path):
    check = subprocess.run(["qpdf", "--check", path], capture_output=True)
    if check.returncode != 0 or b"WARNING" in check.stdout + check.stderr:
        raise Bad("qpdf --check: " + (check.stdout + check.stderr).decode("utf-8", "replace"))
    info = run(["pdfinfo", path])
    out = []
    for line in info.splitlines():
        key, _, value = line.partition(":")
        if key in ("Title", "Author", "Keywords", "Pages"):
            out.append("%s=%s" % (key.lower(), value.strip()))
    text = run(["pdftotext", "-layout", path, "-"])
    out += ["text=" + line.strip() for line in text.splitlines() if line.strip()]
    return out


def facts_xlsx(path):
    import openpyxl
    book = openpyxl.load_workbook(path)
    out = ["sheet=" + name for name in book.sheetnames]
    for ws in book.worksheets:
        out.append("charts %s=%d" % (ws.title, len(ws._charts)))
        for row in ws.iter_rows():
            for c in row:
                if c.value is None:
                    continue
                kind = "number" if isinstance(c.value, (int, float)) else "text"
                out.append("cell %s!%s=%s %s [%s]" % (ws.title, c.coordinate, kind, c.value, c.number_format))
    return out


def main():
    fmt, path = sys.argv[1], sys.argv[2]
    try:
        facts = globals()["facts_" + fmt](path)
    except Exception as e:  # any reader error fails the document
        print("%s: %s: %s" % (fmt, type(e).__name__, e))
        return 1
    for fact in facts:
        print(fact)
    return 0


if __name__ == "__main__":
    sys.exit(main())
