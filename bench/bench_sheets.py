"""ExcelReaderNode and PDFReaderNode from Python, beside the usual Python
tools for the same work.

- XLSX: a 100,000-row x 10-column sheet (numbers and texts) read into row
  dicts. Ours: Runtime.execute of a one-node ExcelReaderNode workflow.
  Peers: openpyxl load_workbook(read_only=True) iterating every row's values
  into dicts (goal: ours at least 5x faster) and pandas.read_excel (shown
  for scale).
- XLSB: the same rows as a binary workbook (laid out by the tests' XLSB
  writer; no Python peer reads the format), shown beside our XLSX read.
- PDF: a 200-page text document. Ours: PDFReaderNode, every page's text.
  Peer: pypdf PdfReader with extract_text on every page (goal: ours at
  least 3x faster).

Each measurement runs in several rounds; the median is reported with the
spread (lowest and highest round) and the ratio of the peer's median to ours.

Run after a build: PYTHONPATH=python /usr/bin/python3 bench/bench_sheets.py
"""
import os
import sys
import tempfile

import bench_support as bs

ROUNDS = bs.rounds(5)
ROWS = 100_000
PAGES = 200


def timed(fn, rounds=ROUNDS):
    return bs.sample(fn, rounds)


report = bs.report_ms


def make_xlsx(path):
    import openpyxl
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Data")
    ws.append([f"c{j}" for j in range(10)])
    for i in range(ROWS):
        ws.append([i, f"name{i % 977}", i * 0.5, f"city{i % 113}", i % 7, "x", i * 3, f"t{i % 5}", 1.25, i])
    wb.save(path)


def xlsb_rows():
    rows = [[f"c{j}" for j in range(10)]]
    for i in range(ROWS):
        rows.append([i, f"name{i % 977}", i * 0.5, f"city{i % 113}", i % 7, "x", i * 3, f"t{i % 5}", 1.25, i])
    return rows


def make_pdf(path):
    from reportlab.pdfgen import canvas
    c = canvas.Canvas(path)
    for p in range(PAGES):
        for line in range(50):
            c.drawString(50, 800 - line * 15, f"Page {p} line {line}: the quick brown fox jumps over the lazy dog")
        c.showPage()
    c.save()


def main():
    with tempfile.TemporaryDirectory() as d:
        xlsx = os.path.join(d, "rows.xlsx")
        make_xlsx(xlsx)
        print(f"XLSX read, {ROWS:,} rows x 10 columns ({os.path.getsize(xlsx) / 1e6:.1f} MB)")
        rt, wf = bs.one_node("ExcelReaderNode")
        ours = report("quorvel ExcelReaderNode", timed(lambda: rt.execute(wf, {"file_path": xlsx})))

        def openpyxl_rows():
            import openpyxl
            wb = openpyxl.load_workbook(xlsx, read_only=True)
            it = wb["Data"].iter_rows(values_only=True)
            head = next(it)
            rows = [dict(zip(head, r)) for r in it]
            wb.close()
            return rows

        report("openpyxl read_only", timed(openpyxl_rows, max(1, ROUNDS // 2)), ours)
        try:
            import pandas
            report("pandas.read_excel", timed(lambda: pandas.read_excel(xlsx).to_dict("records"), max(1, ROUNDS // 2)),
                   ours)
        except ImportError:
            print("  pandas not installed: peer left out")

        sys.path.insert(0, os.path.join(bs.TEST_KIT, "nodes"))
        import xlsb_writer
        xlsb = xlsb_writer.write_xlsb(os.path.join(d, "rows.xlsb"), {"Data": xlsb_rows()})
        print(f"XLSB read, the same rows ({os.path.getsize(xlsb) / 1e6:.1f} MB); ratio: our XLSX read over it")
        xlsb_med = report("quorvel ExcelReaderNode (XLSB)", timed(lambda: rt.execute(wf, {"file_path": xlsb})))
        print(f"  XLSX/XLSB {ours / xlsb_med:5.2f}x")

        pdf = os.path.join(d, "doc.pdf")
        make_pdf(pdf)
        print(f"PDF text, {PAGES} pages ({os.path.getsize(pdf) / 1e6:.1f} MB)")
        rt, wf = bs.one_node("PDFReaderNode")
        ours = report("quorvel PDFReaderNode", timed(lambda: rt.execute(wf, {"file_path": pdf})))

        def pypdf_text():
            import pypdf
            return [p.extract_text() for p in pypdf.PdfReader(pdf).pages]

        report("pypdf extract_text", timed(pypdf_text), ours)


if __name__ == "__main__":
    main()
