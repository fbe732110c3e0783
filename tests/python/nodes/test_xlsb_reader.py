"""ExcelReaderNode over XLSB workbooks laid out by xlsb_writer: the same
sheets as XLSX give the same rows, every cell record reads to its value,
and damaged record streams give a typed error."""
import datetime
import random
import struct
import zipfile

import pytest

import xlsb_writer as xw
from node_support import run
from test_sheet_nodes import PEOPLE, damaged_copies, fails, xlsx


def read(path, **inputs):
    return run("ExcelReaderNode", {}, {"file_path": str(path), **inputs})


def test_same_sheets_as_xlsx_give_the_same_rows(tmp_path):
    data = [
        ["name", "n", "ok", "when", "err", "day"],
        ["Ann", 30, True, datetime.datetime(2024, 1, 1, 12, 0), "#N/A", datetime.datetime(2024, 1, 1)],
        ["Bob", None, False, None, "#DIV/0!", None],
        ["Cy", 2.5, None, datetime.datetime(1900, 3, 1, 6, 0), "#REF!", datetime.datetime(2000, 2, 29)],
        ["Dee", -7, True, None, None, None],
        ["Eve", 0.1, False, None, "#VALUE!", None],
        ["Fay", 123456789.125, None, None, None, None],
        ["Gus", 1e300, None, None, None, None],
    ]
    summary = [["total", "note"], [7, "über ✓"]]
    import openpyxl
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    for title, rows in (("Data", data), ("Summary", summary)):
        ws = wb.create_sheet(title)
        for r in rows:
            ws.append(r)
    for row in wb["Data"].iter_rows(min_row=2, min_col=5, max_col=5):
        for c in row:
            if c.value is not None:
                c.data_type = "e"
    wb.save(tmp_path / "a.xlsx")
    as_xlsb = [[xw.Error(v) if isinstance(v, str) and v.startswith("#") else v for v in r] for r in data]
    path = xw.write_xlsb(tmp_path / "a.xlsb", {"Data": as_xlsb, "Summary": summary})
    for inputs in ({}, {"sheet_index": 1}, {"has_header": False}, {"range": "B2:D4"}):
        want = read(tmp_path / "a.xlsx", **inputs)
        got = read(path, **inputs)
        assert got == want, inputs
    out = read(path)
    assert out["sheet_names"] == ["Data", "Summary"]
    assert out["data"][0] == {"name": "Ann", "n": 30.0, "ok": True, "when": "45292.5", "err": "#ERROR: NA",
                              "day": "45292"}


@pytest.mark.parametrize(
    ("value", "style", "want"),
    [
        (xw.Inline("kept in the cell"), xw.STYLE_GENERAL, "kept in the cell"),
        ("shared", xw.STYLE_GENERAL, "shared"),
        ("", xw.STYLE_GENERAL, ""),
        ("😀 a\u00e9", xw.STYLE_GENERAL, "😀 a\u00e9"),
        (xw.Blank(), xw.STYLE_GENERAL, None),
        (-(1 << 29), xw.STYLE_GENERAL, float(-(1 << 29))),
        ((1 << 29) - 1, xw.STYLE_GENERAL, float((1 << 29) - 1)),
        (-12.34, xw.STYLE_GENERAL, -12.34),
        (0.5, xw.STYLE_GENERAL, 0.5),
        (0.0009765625, xw.STYLE_GENERAL, 0.0009765625),
        (xw.Rk(0x3FF80000 | 1), xw.STYLE_GENERAL, 0.015),
        (xw.Rk((-250 << 2 | 3) & 0xFFFFFFFF), xw.STYLE_GENERAL, -2.5),
        (3.0e-310, xw.STYLE_GENERAL, 3.0e-310),
        (xw.Formula(2.0), xw.STYLE_GENERAL, 2.0),
        (xw.Formula("text"), xw.STYLE_GENERAL, "text"),
        (xw.Formula(True), xw.STYLE_GENERAL, True),
        (xw.Formula(xw.Error("#NUM!")), xw.STYLE_GENERAL, "#ERROR: Num"),
        (xw.Error("#NULL!"), xw.STYLE_GENERAL, "#ERROR: Null"),
        (xw.Error("#NAME?"), xw.STYLE_GENERAL, "#ERROR: Name"),
        (xw.Error("#GETTING_DATA"), xw.STYLE_GENERAL, "#ERROR: GettingData"),
        # Number formats: built-in date, custom date-time, custom text with
        # quoted date letters, and a formula's cached number under a date.
        (45292, xw.STYLE_DATE, "45292"),
        (45292.25, xw.STYLE_DATETIME, "45292.25"),
        (45292.25, xw.STYLE_QUOTED, 45292.25),
        (xw.Formula(45292.0), xw.STYLE_DATE, "45292"),
        # A date format only on the cell-style table does not make a date.
        (45292, xw.STYLE_GENERAL, 45292.0),
        # Text and booleans under a date format stay what they are.
        ("x", xw.STYLE_DATE, "x"),
        (True, xw.STYLE_DATE, True),
    ],
)
def test_cell_records(tmp_path, value, style, want):
    path = xw.write_xlsb(tmp_path / "c.xlsb", {"S": [["h", "v"], ["k", value]]}, styles={"S": {(1, 1): style}})
    assert read(path)["data"] == [{"h": "k", "v": want}]


def test_layout_record_headers_and_unknown_records(tmp_path):
    long_text = "long " * 40  # a payload past 127 bytes: a two-byte size
    p = xw.parts({"First": [["a"], [long_text]], "Second": [["b"], [1]]})
    # Sheet parts named by the relationships, not by position.
    p["xl/worksheets/other.bin"] = p.pop("xl/worksheets/sheet1.bin")
    p["xl/_rels/workbook.bin.rels"] = p["xl/_rels/workbook.bin.rels"].replace(b"sheet1.bin", b"other.bin")
    # Records this reader does not know (a two-byte type with a four-byte
    # size among them) are skipped.
    unknown = xw.record(9999, b"\x01" * (1 << 21)) + xw.record(200, b"xyz")
    sheet = p["xl/worksheets/other.bin"]
    at = sheet.index(xw.record(xw.BEGIN_SHEET_DATA))
    p["xl/worksheets/other.bin"] = sheet[:at] + unknown + sheet[at:]
    path = xw.save(tmp_path / "l.xlsb", p)
    assert read(path)["data"] == [{"a": long_text}]
    assert read(path, sheet_name="Second")["data"] == [{"b": 1.0}]
    # A sheet whose cells begin at C3: ranges count from there.
    offset = [[None] * 4, [None] * 4, [None, None, "x", "y"], [None, None, 1, 2]]
    path = xw.write_xlsb(tmp_path / "o.xlsb", {"S": offset})
    assert read(path, range="B1:B2") == {"data": [{"y": 2.0}], "headers": ["y"], "row_count": 1, "sheet_names": ["S"]}


def test_unknown_extension_detects_xlsb(tmp_path):
    path = xw.write_xlsb(tmp_path / "p.xlsb", {"Data": PEOPLE})
    renamed = tmp_path / "p.workbook"
    renamed.write_bytes(open(path, "rb").read())
    assert read(renamed)["data"] == [{"name": "Ann", "age": 30.0}, {"name": "Bob", "age": None}]


def cell_head(col=1, style=0):
    return struct.pack("<II", col, style)


@pytest.mark.parametrize(
    ("extra", "ends_part", "message"),
    [
        (xw.record(xw.CELL_ISST, cell_head() + struct.pack("<I", 99)), False, "shared string index out of range: 99"),
        (xw.record(xw.CELL_RK, cell_head() + b"\x01\x02"), False, "record 2 is truncated"),
        (xw.record(xw.CELL_ST, cell_head() + struct.pack("<I", 1000) + b"ab"), False, "record 6 is truncated"),
        (xw.record(xw.FMLA_NUM, cell_head() + b"\0" * 7), False, "record 9 is truncated"),
        (xw.record(xw.CELL_ERROR, cell_head() + b"\x05"), False, "unknown error code 5"),
        (xw.record(xw.CELL_BOOL, cell_head(col=1 << 14) + b"\x01"), False, "column index 16384 out of range"),
        (xw.record(xw.ROW_HDR, struct.pack("<I", 1 << 20)), False, "row index 1048576 out of range"),
        (xw.record(13, b"\0" * 8), False, "compact cell record 13 is not supported"),
        (b"\x80\x80\x01\x00", False, "record type: longer than 2 bytes"),
        (b"\x02\x80\x80\x80\x80\x01", True, "record size: longer than 4 bytes"),
        (b"\x02\x10" + b"\0" * 5, True, "record 2 claims 16 bytes, 5 left in the part"),
        (b"\x82", True, "record type: cut short"),
    ],
)
def test_damaged_sheet_records_fail_with_their_reason(tmp_path, extra, ends_part, message):
    p = xw.parts({"Data": PEOPLE})
    sheet = p["xl/worksheets/sheet1.bin"]
    at = sheet.index(xw.record(xw.END_SHEET_DATA))
    p["xl/worksheets/sheet1.bin"] = sheet[:at] + extra + (b"" if ends_part else sheet[at:])
    path = xw.save(tmp_path / "d.xlsb", p)
    assert fails("ExcelReaderNode", {}, {"file_path": path}) == (
        f"node execution failed: failed to read sheet 'Data': {message}")


def test_damaged_workbook_parts_fail_to_open(tmp_path):
    cases = [
        ("xl/workbook.bin", None, "not an XLSB workbook: xl/workbook.bin missing"),
        ("xl/workbook.bin", xw.record(xw.BUNDLE_SH, b"\0" * 8 + struct.pack("<I", 50)),
         "workbook part: record 156 is truncated"),
        ("xl/sharedStrings.bin", xw.record(xw.SST_ITEM, b"\0" + struct.pack("<I", 3) + b"a\0"),
         "shared strings: record 19 is truncated"),
        ("xl/styles.bin", ("before", xw.record(xw.END_CELL_XFS), xw.record(xw.XF, b"\0\0\0")),
         "styles: record 47 is truncated"),
        ("xl/styles.bin", xw.record(xw.FMT, b"\xa4\x00\x05\x00\x00\x00"), "styles: record 44 is truncated"),
        ("xl/sharedStrings.bin", b"\x13\xff\xff", "shared strings: record size: cut short"),
    ]
    for part, data, message in cases:
        p = xw.parts({"Data": PEOPLE})
        if data is None:
            del p[part]
        elif isinstance(data, tuple):
            _, marker, insert = data
            at = p[part].index(marker)
            p[part] = p[part][:at] + insert + p[part][at:]
        else:
            p[part] = p[part] + data
        path = xw.save(tmp_path / "w.xlsb", p)
        assert fails("ExcelReaderNode", {}, {"file_path": path}) == (
            f"node execution failed: failed to open workbook '{path}': {message}"), part


def test_zip_caps_apply(tmp_path):
    p = xw.parts({"Data": PEOPLE})
    # A sheet part unpacking far beyond the workbook's limit: one huge
    # unknown record, which compresses to almost nothing.
    sheet = p["xl/worksheets/sheet1.bin"]
    p["xl/worksheets/sheet1.bin"] = sheet[:3] + xw.record(9999, b"\0" * (64 << 20)) + sheet[3:]
    path = xw.save(tmp_path / "bomb.xlsb", p)
    assert fails("ExcelReaderNode", {"max_file_size_bytes": 1 << 20}, {"file_path": path}) == (
        "node execution failed: failed to read sheet 'Data': archive unpacks to more than the allowed size")
    many = xw.parts({"Data": PEOPLE})
    for i in range(10001):
        many[f"pad/{i}"] = b""
    path = xw.save(tmp_path / "many.xlsb", many, zipfile.ZIP_STORED)
    assert fails("ExcelReaderNode", {}, {"file_path": path}) == (
        f"node execution failed: failed to open workbook '{path}': archive holds more than 10000 entries")


def test_damaged_copies_give_a_result_or_a_typed_error(tmp_path):
    rng = random.Random(45)
    rows = [["name", "n", "ok", "when"], ["Ann", 30, True, datetime.date(2024, 1, 1)],
            [xw.Inline("Bob"), 2.5, xw.Error("#N/A"), xw.Formula(1.5)]]
    good = xw.parts({"Data": rows, "More": PEOPLE})
    whole = open(xw.save(tmp_path / "good.xlsb", good), "rb").read()
    copies = [(f"file{i}", c) for i, c in enumerate(damaged_copies(whole, rng, 40))]
    # Damage inside a sound zip too, so the record walk itself meets it.
    for part in ("xl/workbook.bin", "xl/worksheets/sheet1.bin", "xl/sharedStrings.bin", "xl/styles.bin"):
        for i, bad in enumerate(damaged_copies(good[part], rng, 40)):
            p = dict(good)
            p[part] = bad
            copies.append((f"{part.replace('/', '_')}{i}", open(xw.save(tmp_path / "tmp.xlsb", p), "rb").read()))
    results = 0
    for name, data in copies:
        bad = tmp_path / f"{name}.xlsb"
        bad.write_bytes(data)
        for inputs in ({}, {"sheet_index": 1}):
            try:
                read(bad, **inputs)
                results += 1
            except RuntimeError as e:
                node_error = str(e).split(" -> ")[1]
                assert node_error.startswith(("node execution failed: failed to ", "node execution failed: workbook ",
                                               "invalid input")), str(e)
    assert results > 0
