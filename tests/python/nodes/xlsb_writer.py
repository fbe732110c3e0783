"""A minimal XLSB (binary workbook) writer for the reader's tests: no Debian
package writes the format, so the fixtures are laid out record by record.

Each part is a run of records: the type as 7-bit groups (at most two bytes,
the high bit meaning "more"), the payload size the same way (at most four
bytes), then the payload, little-endian throughout. Strings are a 32-bit
count of UTF-16 units followed by the units.

Cell values: None (no cell), `Blank()` (a blank cell record), bool, int,
float, str (a shared string), `Inline(text)` (a string kept in the cell),
datetime/date (a serial day count under a date format), `Error("#N/A")`,
`Formula(cached)` (a formula cell holding only its cached value), `Rk(raw)`
(a packed number record as given).
"""
import datetime
import io
import math
import struct
import zipfile

# Record types.
ROW_HDR, CELL_BLANK, CELL_RK, CELL_ERROR, CELL_BOOL, CELL_REAL, CELL_ST, CELL_ISST = 0, 1, 2, 3, 4, 5, 6, 7
FMLA_STRING, FMLA_NUM, FMLA_BOOL, FMLA_ERROR = 8, 9, 10, 11
SST_ITEM, FMT, XF = 19, 44, 47
BEGIN_SHEET, END_SHEET, BEGIN_BOOK, END_BOOK = 129, 130, 131, 132
BEGIN_BUNDLE_SHS, END_BUNDLE_SHS, BEGIN_SHEET_DATA, END_SHEET_DATA, WS_DIM = 143, 144, 145, 146, 148
BUNDLE_SH, BEGIN_SST, END_SST = 156, 159, 160
BEGIN_STYLE_SHEET, END_STYLE_SHEET = 278, 279
BEGIN_FMTS, END_FMTS, BEGIN_CELL_XFS, END_CELL_XFS = 615, 616, 617, 618
BEGIN_CELL_STYLE_XFS, END_CELL_STYLE_XFS = 626, 627

ERROR_CODES = {"#NULL!": 0x00, "#DIV/0!": 0x07, "#VALUE!": 0x0F, "#REF!": 0x17, "#NAME?": 0x1D,
               "#NUM!": 0x24, "#N/A": 0x2A, "#GETTING_DATA": 0x2B}

# Cell styles: 0 general, 1 the built-in date format 14, 2 a custom
# date-time format, 3 a custom non-date format with date letters quoted.
STYLE_GENERAL, STYLE_DATE, STYLE_DATETIME, STYLE_QUOTED = 0, 1, 2, 3


class Inline(str):
    pass


class Blank:
    pass


class Rk:
    """A packed number record written exactly as given."""

    def __init__(self, raw):
        self.raw = raw


class Error:
    def __init__(self, literal):
        self.code = ERROR_CODES[literal]


class Formula:
    def __init__(self, cached):
        self.cached = cached


def varint(value, max_bytes):
    out = bytearray()
    while True:
        b = value & 0x7F
        value >>= 7
        if value:
            out.append(b | 0x80)
        else:
            out.append(b)
            break
    assert len(out) <= max_bytes, "value too large for its field"
    return bytes(out)


def record(rtype, payload=b""):
    return varint(rtype, 2) + varint(len(payload), 4) + payload


def wide(text):
    units = text.encode("utf-16-le")
    return struct.pack("<I", len(units) // 2) + units


def rk_number(value):
    """The packed form of `value` if it has one, else None."""
    if isinstance(value, int) and -(1 << 29) <= value < (1 << 29):
        return ((value << 2) | 2) & 0xFFFFFFFF
    v = float(value)
    if math.isfinite(v):
        hundred = v * 100
        if hundred == int(hundred) and -(1 << 29) <= hundred < (1 << 29) and int(hundred) / 100 == v:
            return ((int(hundred) << 2) | 3) & 0xFFFFFFFF
        bits = struct.unpack("<Q", struct.pack("<d", v))[0]
        if bits & 0x3FFFFFFFF == 0:
            return (bits >> 32) & 0xFFFFFFFC
    return None


EPOCH = datetime.datetime(1899, 12, 30)


def serial(value):
    if not isinstance(value, datetime.datetime):
        value = datetime.datetime(value.year, value.month, value.day)
    delta = value - EPOCH
    return delta.days + delta.seconds / 86400


class _Strings:
    def __init__(self):
        self.items, self.index = [], {}

    def add(self, text):
        if text not in self.index:
            self.index[text] = len(self.items)
            self.items.append(text)
        return self.index[text]


def _cell(col, value, strings, style=STYLE_GENERAL):
    head = struct.pack("<II", col, style)
    formula_tail = struct.pack("<H", 0) + struct.pack("<I", 0) + struct.pack("<I", 0)
    if isinstance(value, Blank):
        return record(CELL_BLANK, head)
    if isinstance(value, Rk):
        return record(CELL_RK, head + struct.pack("<I", value.raw))
    if isinstance(value, Formula):
        v = value.cached
        if isinstance(v, bool):
            return record(FMLA_BOOL, head + bytes([v]) + formula_tail)
        if isinstance(v, Error):
            return record(FMLA_ERROR, head + bytes([v.code]) + formula_tail)
        if isinstance(v, str):
            return record(FMLA_STRING, head + wide(v) + formula_tail)
        return record(FMLA_NUM, head + struct.pack("<d", float(v)) + formula_tail)
    if isinstance(value, bool):
        return record(CELL_BOOL, head + bytes([value]))
    if isinstance(value, Error):
        return record(CELL_ERROR, head + bytes([value.code]))
    if isinstance(value, (datetime.date, datetime.datetime)):
        if style == STYLE_GENERAL:
            style = STYLE_DATETIME if isinstance(value, datetime.datetime) else STYLE_DATE
        return _cell(col, serial(value), strings, style)
    if isinstance(value, Inline):
        return record(CELL_ST, head + wide(value))
    if isinstance(value, str):
        return record(CELL_ISST, head + struct.pack("<I", strings.add(value)))
    rk = rk_number(value)
    if rk is not None:
        return record(CELL_RK, head + struct.pack("<I", rk))
    return record(CELL_REAL, head + struct.pack("<d", float(value)))


def sheet_part(rows, strings, styles=None):
    """One worksheet part; `styles` maps (row, col) to a style index."""
    styles = styles or {}
    out = io.BytesIO()
    out.write(record(BEGIN_SHEET))
    last_row = max(len(rows) - 1, 0)
    last_col = max((len(r) for r in rows), default=1) - 1
    out.write(record(WS_DIM, struct.pack("<IIII", 0, last_row, 0, max(last_col, 0))))
    out.write(record(BEGIN_SHEET_DATA))
    for r, cells in enumerate(rows):
        out.write(record(ROW_HDR, struct.pack("<IIH3sI", r, 0, 0x12C, b"\0\0\0", 0)))
        for c, value in enumerate(cells):
            if value is None:
                continue
            out.write(_cell(c, value, strings, styles.get((r, c), STYLE_GENERAL)))
    out.write(record(END_SHEET_DATA))
    out.write(record(END_SHEET))
    return out.getvalue()


def workbook_part(names):
    out = bytearray(record(BEGIN_BOOK) + record(BEGIN_BUNDLE_SHS))
    for i, name in enumerate(names):
        out += record(BUNDLE_SH, struct.pack("<II", 0, i + 1) + wide(f"rId{i + 1}") + wide(name))
    return bytes(out + record(END_BUNDLE_SHS) + record(END_BOOK))


def styles_part():
    fmt = record(BEGIN_FMTS, struct.pack("<I", 2))
    fmt += record(FMT, struct.pack("<H", 164) + wide("yyyy-mm-dd hh:mm"))
    fmt += record(FMT, struct.pack("<H", 165) + wide('0.00 "days"'))
    fmt += record(END_FMTS)

    def xf(numfmt):
        return record(XF, struct.pack("<HHHHHBBBBH", 0xFFFF, numfmt, 0, 0, 0, 0, 0, 0, 0, 0))

    # A date format on the cell-style table must not leak into cell styles.
    style_xfs = record(BEGIN_CELL_STYLE_XFS, struct.pack("<I", 1)) + xf(14) + record(END_CELL_STYLE_XFS)
    cell_xfs = record(BEGIN_CELL_XFS, struct.pack("<I", 4)) + xf(0) + xf(14) + xf(164) + xf(165)
    cell_xfs += record(END_CELL_XFS)
    return record(BEGIN_STYLE_SHEET) + fmt + style_xfs + cell_xfs + record(END_STYLE_SHEET)


def sst_part(strings):
    out = bytearray(record(BEGIN_SST, struct.pack("<II", len(strings), len(strings))))
    for s in strings:
        out += record(SST_ITEM, b"\x00" + wide(s))
    return bytes(out + record(END_SST))


CONTENT_TYPES = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="bin" ContentType="application/vnd.ms-excel.sheet.binary.macroEnabled.main"/>
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
{overrides}</Types>"""

ROOT_RELS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.bin"/>
</Relationships>"""

REL_WS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet"


def parts(sheets, styles=None, sheet_targets=None):
    """The parts of a workbook holding `sheets` ({name: rows}), in order.
    `styles` maps a sheet name to {(row, col): style}; `sheet_targets`
    renames the sheet parts (relationship targets)."""
    strings = _Strings()
    names = list(sheets)
    targets = sheet_targets or [f"worksheets/sheet{i + 1}.bin" for i in range(len(names))]
    out = {}
    for i, name in enumerate(names):
        out["xl/" + targets[i]] = sheet_part(sheets[name], strings, (styles or {}).get(name))
    rels = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>',
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">']
    for i, target in enumerate(targets):
        rels.append(f'<Relationship Id="rId{i + 1}" Type="{REL_WS}" Target="{target}"/>')
    rels.append("</Relationships>")
    overrides = "".join(
        f'<Override PartName="/xl/{t}" ContentType="application/vnd.ms-excel.worksheet"/>\n' for t in targets)
    head = {
        "[Content_Types].xml": CONTENT_TYPES.format(overrides=overrides).encode(),
        "_rels/.rels": ROOT_RELS.encode(),
        "xl/workbook.bin": workbook_part(names),
        "xl/_rels/workbook.bin.rels": "\n".join(rels).encode(),
        "xl/styles.bin": styles_part(),
        "xl/sharedStrings.bin": sst_part(strings.items),
    }
    head.update(out)
    return head


def save(path, part_map, compression=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w", compression) as z:
        for name, data in part_map.items():
            z.writestr(name, data)
    return str(path)


def write_xlsb(path, sheets, styles=None):
    return save(path, parts(sheets, styles))
