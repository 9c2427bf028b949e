"""Reads a document of any writer with the standard reader of its format and looks for names
in it, each exactly or in the form the format documents for it.

    python3 hostile_check.py FORMAT DOCUMENT NAMES

FORMAT is html, txt, csv, xml, json, xlsx or pdf; NAMES holds one name a line as hex bytes
(names may hold line ends and bytes that are not UTF-8). The forms:
  every format: bytes that are not UTF-8 read as U+FFFD, one a byte;
  xml, xlsx:    C0 controls but tab, line feed and carriage return, and U+FFFE and U+FFFF of
                every plane read as U+FFFD; the workbook must open in openpyxl, and its cells
                are read as the workbook format says ("_xHHHH_" decoded, as spreadsheets do;
                openpyxl decodes only "_x005F_", and only in shared strings), none a formula;
  html:         C0 controls but tab, line feed and carriage return, C1 controls and the
                bidirectional formatting characters read as U+FFFD (here and below the
                invisible format characters, the byte-order mark, zero width space, soft
                hyphen, word joiner and their kind, count among them);
  txt:          every control character (C0, DEL, C1), the Unicode line ends U+2028 and
                U+2029 and the bidirectional formatting characters read as U+FFFD, so the
                document has no such character but its line feeds, and a reader that honours
                every Unicode line end finds the same lines;
  csv:          the bidirectional formatting characters read as U+FFFD; a field that begins
                with "=", "+", "-", "@", a tab or a carriage return has a "'" in front
                (amounts the program made, "+1.5 MB", "-2 Files", "+12.50 %", and the "---"
                of no owner excepted);
  html, xml, json: no Unicode line end (U+0085, U+2028, U+2029) stands raw in the document;
  pdf:          control characters, U+2028 and U+2029 read as blanks; C1 controls, U+FFFE,
                U+FFFF, characters beyond the basic plane and the bidirectional formatting
                characters as U+FFFD; runs of blanks as pdftotext gives them (one).
Every reader here is strict: a document that does not parse fails. Exit 0 when every name was
found; otherwise the missing names are printed and the exit code is 1.
"""
import csv
import html.parser
import io
import json
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
import zipfile

REPL = "\ufffd"
AMOUNT = re.compile(r"^[+-][\d.,]+( [A-Za-z]+| %)$")


def blanks(text):
    return re.sub(r"\s+", " ", text).strip()


def xml_forbidden(c):
    o = ord(c)
    return (o < 0x20 and c not in "\t\n\r") or (o & 0xFFFE) == 0xFFFE


def bidi_control(c):
    """A bidirectional formatting character, or an invisible format character (the writers
    treat both alike)."""
    o = ord(c)
    return (c in "\u061c\u200e\u200f\u00ad\u200b\ufeff" or 0x202A <= o <= 0x202E or 0x2060 <= o <= 0x206F
            or 0xFFF9 <= o <= 0xFFFB or 0x1D173 <= o <= 0x1D17A or o == 0xE0001)


def c1_control(c):
    return 0x80 <= ord(c) < 0xA0


UNICODE_LINE_ENDS = "\x85\u2028\u2029"


def line_breaker(c):
    return ord(c) < 0x20 or ord(c) == 0x7F or c1_control(c) or c in UNICODE_LINE_ENDS or bidi_control(c)


def form(fmt, raw):
    text = raw.decode("utf-8", "replace")
    if fmt in ("xml", "xlsx"):
        return "".join(REPL if xml_forbidden(c) else c for c in text)
    if fmt == "html":
        return "".join(REPL if (ord(c) < 0x20 and c not in "\t\n\r") or c1_control(c) or bidi_control(c) else c
                       for c in text)
    if fmt == "txt":
        return "".join(REPL if line_breaker(c) else c for c in text)
    if fmt == "csv":
        return "".join(REPL if bidi_control(c) else c for c in text)
    if fmt == "pdf":
        out = []
        for c in text:
            o = ord(c)
            bad = 0x80 <= o < 0xA0 or o > 0xFFFF or (o & 0xFFFE) == 0xFFFE or bidi_control(c)
            out.append(" " if o < 0x20 or o == 0x7F or c in "\u2028\u2029" else REPL if bad else c)
        return blanks("".join(out))
    return text


class Texts(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.texts = []

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "img", "iframe", "object"):
            raise ValueError("markup from data: <%s>" % tag)
        self.texts.extend(v for _, v in attrs if v)

    def handle_data(self, data):
        self.texts.append(data)


def no_unicode_line_end(text):
    for c in UNICODE_LINE_ENDS:
        if c in text:
            raise ValueError("line end %r stands raw in the document" % c)
    return text


def read_html(path):
    parser = Texts()
    with open(path, "rb") as f:
        parser.feed(no_unicode_line_end(f.read().decode("utf-8")))
    parser.close()
    return ["".join(parser.texts)]


def read_txt(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    for c in text:
        if c != "\n" and line_breaker(c):
            raise ValueError("character %r in a text document" % c)
    if len(text.splitlines()) != text.count("\n") + (0 if text.endswith("\n") else 1):
        raise ValueError("a reader of Unicode lines finds other lines")
    return [text]


def read_csv(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    fields = [field for row in csv.reader(io.StringIO(text, newline="")) for field in row]
    for field in fields:
        if field and field[0] in "=+-@\t\r" and not AMOUNT.match(field) and field != "---":
            raise ValueError("field a spreadsheet takes for a formula: %r" % field)
    return fields


def read_xml(path):
    with open(path, "rb") as f:
        no_unicode_line_end(f.read().decode("utf-8"))
    texts = []
    for element in ET.parse(path).getroot().iter():
        texts.extend(t for t in (element.text, element.tail) if t)
        texts.extend(element.attrib.values())
    return texts


def strings(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for k, v in value.items():
            yield k
            yield from strings(v)
    elif isinstance(value, list):
        for v in value:
            yield from strings(v)


def read_json(path):
    with open(path, "rb") as f:
        return list(strings(json.loads(no_unicode_line_end(f.read().decode("utf-8")))))


def ooxml_unescape(text):
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), text)


def read_xlsx(path):
    import openpyxl

    openpyxl.load_workbook(path)
    m = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
    texts = []
    with zipfile.ZipFile(path) as z:
        parts = {name: ET.fromstring(z.read(name)) for name in z.namelist()
                 if name.endswith(".xml") or name.endswith(".rels")}
    shared = []
    if "xl/sharedStrings.xml" in parts:
        shared = ["".join(t.text or "" for t in si.iter(m + "t")) for si in parts["xl/sharedStrings.xml"]]
    for name, root in parts.items():
        if not name.startswith("xl/worksheets/"):
            continue
        for c in root.iter(m + "c"):
            if c.find(m + "f") is not None:
                raise ValueError("a formula in cell %s" % c.get("r"))
            if c.get("t") == "s":
                texts.append(ooxml_unescape(shared[int(c.find(m + "v").text)]))
            elif c.get("t") == "inlineStr":
                texts.append(ooxml_unescape("".join(t.text or "" for t in c.iter(m + "t"))))
    return texts


def read_pdf(path):
    subprocess.run(["qpdf", "--check", path], check=True, stdout=subprocess.DEVNULL)
    done = subprocess.run(["pdftotext", "-enc", "UTF-8", path, "-"], check=True, capture_output=True)
    if done.stderr:
        raise ValueError("pdftotext: %s" % done.stderr.decode("utf-8", "replace"))
    return [blanks(done.stdout.decode("utf-8"))]


READERS = {"html": read_html, "txt": read_txt, "csv": read_csv, "xml": read_xml, "json": read_json,
           "xlsx": read_xlsx, "pdf": read_pdf}


def main():
    fmt, document, names_path = sys.argv[1:4]
    with open(names_path, "rb") as f:
        names = [bytes.fromhex(line) for line in f.read().decode("ascii").split()]
    try:
        texts = READERS[fmt](document)
    except Exception as e:  # a parse error of any kind fails the document
        print("%s %s: %s: %s" % (fmt, document, type(e).__name__, e))
        return 1
    missing = [form(fmt, n) for n in names if not any(form(fmt, n) in t for t in texts)]
    if missing:
        print("%s %s: not found: %s" % (fmt, document, ", ".join(repr(m) for m in missing)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
