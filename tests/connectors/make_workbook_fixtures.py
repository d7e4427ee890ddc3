"""Builds the workbook test fixtures with openpyxl and xlwt.

usage: make_workbook_fixtures.py OUTPUT_FOLDER
"""
import os
import re
import sys
import zipfile

import openpyxl
import xlwt
from openpyxl.utils.datetime import CALENDAR_MAC_1904
from openpyxl.workbook.defined_name import DefinedName

# Value, number format: row n+1 of the "Formats" sheet (column A).
FORMAT_CASES = [
    (3.14159, "0.00"),
    (0.256, "0%"),
    (1234567.891, "#,##0.00"),
    (45292.5, "yyyy-mm-dd hh:mm"),
    (0.1, "General"),
    ("abc", "@"),
    (-5.5, "#,##0.00;(#,##0.00)"),
    (0, "0.00;-0.00;\"zero\""),
    (1234.5, "0.00E+00"),
    (45292.75, "h:mm AM/PM"),
    (45292.0001, "yyyy-mm-dd hh:mm:ss.000"),
    (42, "\"Total: \"0"),
    (-42, "0"),
    (1234567.891, "General"),
]

# Day numbers shown with a date format in the 1904 files.
CASES_1904 = [(0, "yyyy-mm-dd"), (1.5, "yyyy-mm-dd hh:mm")]


def patch_zip(path, edits):
    """Rewrites parts of a zip: edits maps part name to a function of its text."""
    with zipfile.ZipFile(path) as source:
        parts = {name: source.read(name) for name in source.namelist()}
    for name, edit in edits.items():
        parts[name] = edit(parts.get(name, b"").decode()).encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as target:
        for name, data in parts.items():
            target.writestr(name, data)


def names_xlsx(folder):
    wb = openpyxl.Workbook()
    zeta = wb.active
    zeta.title = "Zeta"
    alpha = wb.create_sheet("Alpha")
    zeta["A1"] = "placeholder"
    zeta["B1"] = "inline text"
    zeta["A2"] = "=1+2"
    zeta["A3"] = True
    zeta["A4"] = "#DIV/0!"
    zeta["A5"] = 2.5
    zeta["C5"] = "=A1"
    alpha["B2"] = "alpha text"
    wb.defined_names.append(DefinedName("GlobalName", attr_text="Zeta!$A$1"))
    wb.defined_names.append(DefinedName("LocalName", localSheetId=1, attr_text="Alpha!$B$2"))
    path = os.path.join(folder, "names.xlsx")
    wb.save(path)

    # openpyxl writes inline strings and no cached formula results; put in a
    # shared-strings part (one rich-text item) and cached results.
    def sheet(text):
        text = text.replace(
            '<c r="A1" t="inlineStr"><is><t>placeholder</t></is></c>',
            '<c r="A1" t="s"><v>1</v></c>')
        text = text.replace("<f>1+2</f><v></v>", "<f>1+2</f><v>3</v>")
        text = re.sub(r'<c r="C5"><f>A1</f><v\s*/?>(</v>)?</c>',
                      '<c r="C5" t="str"><f>A1</f><v>shared text</v></c>', text)
        return text

    shared = ('<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="2" '
              'uniqueCount="2"><si><t>unused</t></si><si><r><t>shared </t></r>'
              '<r><rPr><b/></rPr><t>text</t></r></si></sst>')
    patch_zip(path, {
        "xl/worksheets/sheet1.xml": sheet,
        "xl/sharedStrings.xml": lambda _: shared,
        "xl/_rels/workbook.xml.rels": lambda t: t.replace(
            "</Relationships>",
            '<Relationship Id="rIdS" Target="sharedStrings.xml" Type="http://schemas.openxml'
            'formats.org/officeDocument/2006/relationships/sharedStrings"/></Relationships>'),
        "[Content_Types].xml": lambda t: t.replace(
            "</Types>",
            '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxml'
            'formats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>'),
    })
    # The same workbook with a cell pointing past the shared strings.
    bad = os.path.join(folder, "bad-shared-index.xlsx")
    with open(path, "rb") as source, open(bad, "wb") as target:
        target.write(source.read())
    patch_zip(bad, {"xl/worksheets/sheet1.xml": lambda t: t.replace(
        '<c r="A1" t="s"><v>1</v></c>', '<c r="A1" t="s"><v>7</v></c>')})
    # The same workbook without its second sheet's part.
    missing = os.path.join(folder, "missing-part.xlsx")
    with zipfile.ZipFile(path) as source, zipfile.ZipFile(missing, "w") as target:
        for name in source.namelist():
            if name != "xl/worksheets/sheet2.xml":
                target.writestr(name, source.read(name))


def formats_xlsx(folder, name, cases, epoch=None):
    wb = openpyxl.Workbook()
    if epoch is not None:
        wb.epoch = epoch
    ws = wb.active
    ws.title = "Formats"
    for row, (value, code) in enumerate(cases, start=1):
        cell = ws.cell(row=row, column=1, value=value)
        cell.number_format = code
    wb.save(os.path.join(folder, name))


def formats_xls(folder, name, cases, dates_1904=False):
    wb = xlwt.Workbook()
    wb.dates_1904 = dates_1904
    ws = wb.add_sheet("Formats")
    for row, (value, code) in enumerate(cases):
        ws.write(row, 0, value, xlwt.easyxf(num_format_str=code))
    if not dates_1904:
        values = wb.add_sheet("Values")
        values.write(0, 0, "shared text")
        values.write(0, 1, "inline text")
        values.write(2, 0, True)
        values.row(3).set_cell_error(0, "#DIV/0!")
        values.write(4, 0, 2.5)
        values.write(5, 0, 123456)  # an integer: stored as RK
    wb.save(os.path.join(folder, name))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    names_xlsx(folder)
    formats_xlsx(folder, "formats.xlsx", FORMAT_CASES)
    formats_xlsx(folder, "formats1904.xlsx", CASES_1904, CALENDAR_MAC_1904)
    formats_xls(folder, "formats.xls", FORMAT_CASES)
    formats_xls(folder, "formats1904.xls", CASES_1904, True)


if __name__ == "__main__":
    main()
