"""Writes the workbook that the GetExcelCellValue tests read.

usage: make_cell_workbook.py OUTPUT_FILE
"""
import datetime
import sys

import openpyxl

wb = openpyxl.Workbook()
data = wb.active
data.title = "Data"
data["A1"] = 3.14159
data["A1"].number_format = "0.00"
data["A2"] = datetime.datetime(2021, 7, 1)
data["A2"].number_format = "yyyy-mm-dd"
data["A3"] = 0.256
data["A3"].number_format = "0.0%"
data["A4"] = "some text"
data["B7"] = 42
wb.create_sheet("Other")["A1"] = "other sheet"
wb.save(sys.argv[1])
