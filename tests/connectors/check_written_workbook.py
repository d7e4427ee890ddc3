"""Reads a workbook written by our writers with openpyxl (.xlsx) or xlrd
(.xls) and prints its first sheet as JSON: one list per row of
[kind, value, number format] per cell.

usage: check_written_workbook.py FILE
"""
import datetime
import json
import sys


def describe(value, number_format):
    if isinstance(value, datetime.datetime):
        return ["date", value.isoformat(timespec="milliseconds"), number_format]
    if isinstance(value, bool):
        return ["bool", str(value), number_format]
    if isinstance(value, (int, float)):
        return ["number", repr(float(value)), number_format]
    if value is None:
        return ["empty", "", number_format]
    return ["text", value, number_format]


def read_xlsx(path):
    import openpyxl
    sheet = openpyxl.load_workbook(path).worksheets[0]
    return [[describe(c.value, c.number_format) for c in row] for row in sheet.iter_rows()]


def read_xls(path):
    import xlrd
    book = xlrd.open_workbook(path, formatting_info=True)
    sheet = book.sheet_by_index(0)
    rows = []
    for r in range(sheet.nrows):
        row = []
        for c in range(sheet.ncols):
            cell = sheet.cell(r, c)
            fmt = book.format_map[book.xf_list[cell.xf_index].format_key].format_str
            if cell.ctype == xlrd.XL_CELL_DATE:
                value = xlrd.xldate.xldate_as_datetime(cell.value, book.datemode)
            elif cell.ctype == xlrd.XL_CELL_EMPTY:
                value = None
            else:
                value = cell.value
            row.append(describe(value, fmt))
        rows.append(row)
    return rows


def main():
    path = sys.argv[1]
    rows = read_xlsx(path) if path.endswith(".xlsx") else read_xls(path)
    print(json.dumps(rows))


if __name__ == "__main__":
    main()
