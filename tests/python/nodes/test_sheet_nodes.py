"""ExcelReaderNode and PDFReaderNode over workbooks and PDFs the tests make
(openpyxl, xlwt, odfpy, reportlab), malformed copies of them included."""
import datetime
import random
import zipfile

import pytest

from node_support import run


def fails(type_name, config, inputs):
    """The node's own error text, out of the workflow's error chain."""
    with pytest.raises(RuntimeError, match=r"^workflow execution failed: node 'n' failed -> ") as info:
        run(type_name, config, inputs)
    return str(info.value).split(" -> ")[1]


# --- fixtures ----------------------------------------------------------------

PEOPLE = [["name", "age"], ["Ann", 30], ["Bob", None]]


def xlsx(path, sheets):
    import openpyxl
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    for title, rows in sheets.items():
        ws = wb.create_sheet(title)
        for r in rows:
            ws.append(r)
    wb.save(path)
    return str(path)


def xls(path, sheets):
    import xlwt
    wb = xlwt.Workbook()
    for title, rows in sheets.items():
        ws = wb.add_sheet(title)
        for i, r in enumerate(rows):
            for j, v in enumerate(r):
                if v is not None:
                    ws.write(i, j, v)
    wb.save(str(path))
    return str(path)


def ods(path, sheets):
    from odf.opendocument import OpenDocumentSpreadsheet
    from odf.table import Table, TableRow, TableCell
    from odf.text import P
    doc = OpenDocumentSpreadsheet()
    for title, rows in sheets.items():
        t = Table(name=title)
        for r in rows:
            tr = TableRow()
            for v in r:
                if v is None:
                    tr.addElement(TableCell())
                elif isinstance(v, bool):
                    tr.addElement(TableCell(valuetype="boolean", booleanvalue="true" if v else "false"))
                elif isinstance(v, (int, float)):
                    c = TableCell(valuetype="float", value=v)
                    c.addElement(P(text=str(v)))
                    tr.addElement(c)
                else:
                    c = TableCell(valuetype="string")
                    c.addElement(P(text=v))
                    tr.addElement(c)
            t.addElement(tr)
        doc.spreadsheet.addElement(t)
    doc.save(str(path))
    return str(path)


def pdf(path, pages, title=None):
    from reportlab.pdfgen import canvas
    c = canvas.Canvas(str(path))
    if title:
        c.setTitle(title)
    for text in pages:
        if text:
            c.drawString(72, 720, text)
        c.showPage()
    c.save()
    return str(path)


# --- ExcelReaderNode ---------------------------------------------------------


def test_rows_headers_and_sheet_names(tmp_path):
    path = xlsx(tmp_path / "p.xlsx", {"Data": PEOPLE, "Summary": [["total"], [1]]})
    out = run("ExcelReaderNode", {}, {"file_path": path})
    assert out["data"] == [{"name": "Ann", "age": 30.0}, {"name": "Bob", "age": None}]
    assert out["headers"] == ["name", "age"] and out["row_count"] == 2
    assert out["sheet_names"] == ["Data", "Summary"]
    off = run("ExcelReaderNode", {"has_header": False}, {"file_path": path})
    assert off["headers"] == ["col_0", "col_1"] and off["data"][0] == {"col_0": "name", "col_1": "age"}
    assert run("ExcelReaderNode", {}, {"file_path": path, "sheet_index": 1})["headers"] == ["total"]
    # A configured name beats an input index.
    assert run("ExcelReaderNode", {"sheet_name": "Summary"}, {"file_path": path, "sheet_index": 0})["headers"] == ["total"]


@pytest.mark.parametrize("maker", [xls, ods])
def test_other_formats_give_the_same_rows(tmp_path, maker):
    rows = [["name", "n", "ok"], ["Ann", 2.5, True], ["Bob", None, False], ["Cy", 7, None]]
    want = run("ExcelReaderNode", {}, {"file_path": xlsx(tmp_path / "a.xlsx", {"S": rows})})
    ext = "xls" if maker is xls else "ods"
    got = run("ExcelReaderNode", {}, {"file_path": maker(tmp_path / f"a.{ext}", {"S": rows})})
    if maker is xls:
        # XLS keeps booleans written by xlwt as numbers 1 and 0.
        for r in want["data"]:
            if isinstance(r["ok"], bool):
                r["ok"] = float(r["ok"])
    assert got == want


def test_unknown_extension_detects_the_format(tmp_path):
    for maker, name in ((xlsx, "a.xlsx"), (xls, "b.xls"), (ods, "c.ods")):
        path = maker(tmp_path / name, {"Data": PEOPLE})
        renamed = tmp_path / (name + ".bin")
        renamed.write_bytes(open(path, "rb").read())
        assert run("ExcelReaderNode", {}, {"file_path": str(renamed)})["row_count"] == 2
    junk = tmp_path / "junk.dat"
    junk.write_bytes(b"not a workbook at all")
    assert fails("ExcelReaderNode", {}, {"file_path": str(junk)}) == (
        f"node execution failed: failed to open workbook '{junk}': Cannot detect file format")


def test_xlsx_dates_errors_and_cached_formulas(tmp_path):
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S"
    ws.append(["when", "e1", "e2", "f"])
    ws.append([datetime.datetime(2024, 1, 1), "#N/A", "#DIV/0!", 2.0])
    ws["B2"].data_type = "e"
    ws["C2"].data_type = "e"
    ws["E2"] = datetime.datetime(2024, 1, 1, 12, 0)
    wb.save(tmp_path / "d.xlsx")
    # A formula with a cached value, as a spreadsheet program saves it.
    with zipfile.ZipFile(tmp_path / "d.xlsx") as z:
        parts = {n: z.read(n) for n in z.namelist()}
    sheet = parts["xl/worksheets/sheet1.xml"].decode()
    sheet = sheet.replace('<c r="D2" t="n"><v>2</v></c>', '<c r="D2"><f>1+1</f><v>2</v></c>')
    assert "<f>1+1</f>" in sheet
    parts["xl/worksheets/sheet1.xml"] = sheet.encode()
    with zipfile.ZipFile(tmp_path / "f.xlsx", "w") as z:
        for n, b in parts.items():
            z.writestr(n, b)
    out = run("ExcelReaderNode", {}, {"file_path": str(tmp_path / "f.xlsx")})
    assert out["headers"] == ["when", "e1", "e2", "f", "col_4"]
    assert out["data"] == [{"when": "45292", "e1": "#ERROR: NA", "e2": "#ERROR: Div0", "f": 2.0, "col_4": "45292.5"}]


@pytest.mark.parametrize("maker", [xlsx, xls])
def test_float_headers_are_their_shortest_text(tmp_path, maker):
    # Whole floats past 2^53 carry their shortest digits then zeros, not
    # every digit of the binary value (1e23 is 99999999999999991611392 exactly).
    floats = [1e23, 5e23, 2.0 ** 53 + 2, 1.2345e21, 1.5, 2.0, -0.25]
    ext = "xlsx" if maker is xlsx else "xls"
    out = run("ExcelReaderNode", {}, {"file_path": maker(tmp_path / f"f.{ext}", {"S": [floats, [1] * len(floats)]})})
    assert out["headers"] == ["100000000000000000000000", "500000000000000000000000", "9007199254740994",
                              "1234500000000000000000", "1.5", "2", "-0.25"]
    assert [float(h) for h in out["headers"]] == floats


def test_headers_and_ranges(tmp_path):
    path = xlsx(tmp_path / "h.xlsx", {"S": [["id", None, "id"], [1, 2, 3], [4, 5, 6]]})
    out = run("ExcelReaderNode", {}, {"file_path": path})
    assert out["headers"] == ["id", "col_1", "id"]
    assert out["data"][0] == {"id": 3.0, "col_1": 2.0}
    # Ranges count from the used area's top-left cell.
    shifted = tmp_path / "s.xlsx"
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["C3"], ws["D3"], ws["C4"], ws["D4"] = "a", "b", 1, 2
    wb.save(shifted)
    cases = [
        ("A1:B2", {"headers": ["a", "b"], "row_count": 1}),
        ("b1 : b2", {"headers": ["b"], "row_count": 1}),
        ("A5:B9", {"headers": [], "row_count": 0}),
        ("A2:B1", {"headers": [], "row_count": 0}),
        ("B1:A2", {"headers": [], "row_count": 1}),
    ]
    for rng, want in cases:
        got = run("ExcelReaderNode", {}, {"file_path": str(shifted), "range": rng})
        assert {k: got[k] for k in want} == want, rng


@pytest.mark.parametrize(
    ("inputs", "message"),
    [
        ({"sheet_name": "Nope"}, "invalid input 'sheet_name': expected one of: Data, Summary, got Nope"),
        ({"sheet_index": -1}, "invalid input 'sheet_index': expected index < 2, got 18446744073709551615"),
        ({"sheet_index": 2}, "invalid input 'sheet_index': expected index < 2, got 2"),
        ({"range": "A1:B-2"}, "invalid input 'range': expected valid cell reference (e.g. A1), got B-2"),
        ({"range": "B2"}, "invalid input 'range': expected format like A1:D10, got B2"),
        ({"range": "A1:B2:C3"}, "invalid input 'range': expected format like A1:D10, got A1:B2:C3"),
        ({"range": "A1:B" + "9" * 20}, "invalid input 'range': expected valid row number, got " + "9" * 20),
        ({"range": "A0:B2"}, "invalid input 'range': expected valid cell reference (e.g. A1), got A0"),
        ({"range": "A1:" + "Z" * 14 + "1"}, "invalid input 'range': expected valid cell reference (e.g. A1), got "
         + "Z" * 14 + "1"),
        ({"range": "D1:B5"}, "invalid input 'range': expected end column not before start column, got D1:B5"),
        ({"file_path": 3}, "missing required input: file_path"),
    ],
)
def test_refusals(tmp_path, inputs, message):
    path = xlsx(tmp_path / "r.xlsx", {"Data": PEOPLE, "Summary": [["x"]]})
    assert fails("ExcelReaderNode", {}, {"file_path": path, **inputs}) == message


def test_size_limit_and_missing_file(tmp_path):
    path = xlsx(tmp_path / "z.xlsx", {"Data": PEOPLE})
    size = len(open(path, "rb").read())
    assert run("ExcelReaderNode", {"max_file_size_bytes": size}, {"file_path": path})["row_count"] == 2
    assert fails("ExcelReaderNode", {"max_file_size_bytes": size - 1}, {"file_path": path}) == (
        f"resource limit exceeded: file_size (limit: {size - 1} bytes)")
    gone = str(tmp_path / "gone.xlsx")
    assert fails("ExcelReaderNode", {}, {"file_path": gone}).startswith(f"node execution failed: cannot access file '{gone}': ")


def test_zip_bomb_and_deep_xml_are_refused(tmp_path):
    path = xlsx(tmp_path / "b.xlsx", {"Data": PEOPLE})
    with zipfile.ZipFile(path) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    # A sheet part unpacking far beyond the workbook's limit.
    bomb = dict(parts)
    bomb["xl/worksheets/sheet1.xml"] = parts["xl/worksheets/sheet1.xml"] + b" " * (64 << 20)
    with zipfile.ZipFile(tmp_path / "bomb.xlsx", "w", zipfile.ZIP_DEFLATED) as z:
        for n, b in bomb.items():
            z.writestr(n, b)
    msg = fails("ExcelReaderNode", {"max_file_size_bytes": 1 << 20}, {"file_path": str(tmp_path / "bomb.xlsx")})
    assert msg == "node execution failed: failed to read sheet 'Data': archive unpacks to more than the allowed size"
    deep = dict(parts)
    deep["xl/worksheets/sheet1.xml"] = parts["xl/worksheets/sheet1.xml"].replace(
        b"<sheetData>", b"<sheetData>" + b"<x>" * 200 + b"</x>" * 200)
    with zipfile.ZipFile(tmp_path / "deep.xlsx", "w") as z:
        for n, b in deep.items():
            z.writestr(n, b)
    msg = fails("ExcelReaderNode", {}, {"file_path": str(tmp_path / "deep.xlsx")})
    assert msg == "node execution failed: failed to read sheet 'Data': XML nested deeper than 64 levels"


# --- PDFReaderNode -----------------------------------------------------------


def test_pdf_pages_and_text(tmp_path):
    path = pdf(tmp_path / "a.pdf", ["A", "", "C"])
    out = run("PDFReaderNode", {}, {"file_path": path})
    assert out["page_count"] == 3 and out["text"] == "A\nC"
    assert out["pages"] == [{"page_number": 1, "text": "A"}, {"page_number": 2, "text": ""},
                            {"page_number": 3, "text": "C"}]
    assert out["metadata"] is None
    picked = run("PDFReaderNode", {"pages": "3, 1,3"}, {"file_path": path})
    assert [p["page_number"] for p in picked["pages"]] == [1, 3]
    none = run("PDFReaderNode", {}, {"file_path": path, "pages": " , ,"})
    assert none["pages"] == [] and none["text"] == "" and none["page_count"] == 3


@pytest.mark.parametrize(
    ("pages", "expected", "got"),
    [
        ("2-3,5", "page number between 1 and 4", "5"),
        ("3-1", "start <= end in range", "3-1"),
        ("0-2", "1-based page numbers", "0-2"),
        ("2-", "valid page number", ""),
        ("x", "valid page number", "x"),
        ("2-9", "page number <= 4", "9"),
        ("0", "page number between 1 and 4", "0"),
    ],
)
def test_pdf_selection_refusals(tmp_path, pages, expected, got):
    path = pdf(tmp_path / "f.pdf", ["a", "b", "c", "d"])
    assert fails("PDFReaderNode", {}, {"file_path": path, "pages": pages}) == (
        f"invalid input 'pages': expected {expected}, got {got}")


def test_pdf_metadata(tmp_path):
    path = pdf(tmp_path / "m.pdf", ["x"], title="Quarterly")
    meta = run("PDFReaderNode", {}, {"file_path": path, "extract_metadata": True})["metadata"]
    assert meta["Title"] == "Quarterly"
    assert run("PDFReaderNode", {"extract_metadata": True}, {"file_path": path, "extract_metadata": False})["metadata"] is None


def test_pdf_size_is_capped(tmp_path):
    path = pdf(tmp_path / "s.pdf", ["x"])
    size = len(open(path, "rb").read())
    assert run("PDFReaderNode", {"max_file_size_bytes": size}, {"file_path": path})["text"] == "x"
    assert fails("PDFReaderNode", {"max_file_size_bytes": size - 1}, {"file_path": path}) == (
        f"resource limit exceeded: file_size (limit: {size - 1} bytes)")
    # Only a count above 0 replaces the default of 100 MiB.
    assert run("PDFReaderNode", {"max_file_size_bytes": 0}, {"file_path": path})["page_count"] == 1
    big = tmp_path / "big.pdf"
    with open(big, "wb") as f:
        f.truncate(104857601)
    assert fails("PDFReaderNode", {"max_file_size_bytes": -5}, {"file_path": str(big)}) == (
        "resource limit exceeded: file_size (limit: 104857600 bytes)")


def test_pdf_failures(tmp_path):
    gone = str(tmp_path / "gone.pdf")
    assert fails("PDFReaderNode", {}, {"file_path": gone}).startswith(f"node execution failed: failed to read PDF file '{gone}': ")
    junk = tmp_path / "junk.pdf"
    junk.write_bytes(b"hello")
    assert fails("PDFReaderNode", {}, {"file_path": str(junk)}).startswith(f"node execution failed: failed to parse PDF '{junk}': ")


# --- damaged files -----------------------------------------------------------


def damaged_copies(data, rng, count):
    for _ in range(count):
        if rng.random() < 0.5:
            yield data[: rng.randrange(len(data))]
        else:
            b = bytearray(data)
            for _ in range(rng.randint(1, 8)):
                b[rng.randrange(len(b))] ^= 1 << rng.randrange(8)
            yield bytes(b)


def test_damaged_files_give_a_result_or_a_typed_error(tmp_path):
    rng = random.Random(20261218)
    fixtures = [
        ("xlsx", xlsx(tmp_path / "s.xlsx", {"Data": PEOPLE}), "ExcelReaderNode"),
        ("xls", xls(tmp_path / "s.xls", {"Data": PEOPLE}), "ExcelReaderNode"),
        ("ods", ods(tmp_path / "s.ods", {"Data": PEOPLE}), "ExcelReaderNode"),
        ("pdf", pdf(tmp_path / "s.pdf", ["A", "", "C"], title="T"), "PDFReaderNode"),
    ]
    for ext, path, node in fixtures:
        data = open(path, "rb").read()
        for i, copy in enumerate(damaged_copies(data, rng, 40)):
            bad = tmp_path / f"bad{i}.{ext}"
            bad.write_bytes(copy)
            inputs = {"file_path": str(bad)}
            if node == "PDFReaderNode":
                inputs["extract_metadata"] = True
            try:
                run(node, {}, inputs)
            except RuntimeError as e:
                node_error = str(e).split(" -> ")[1]
                assert node_error.startswith(("node execution failed: failed to ", "node execution failed: workbook ",
                                               "invalid input")), str(e)
