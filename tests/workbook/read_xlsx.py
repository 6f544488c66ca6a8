"""Reads an xlsx file back with openpyxl and prints what its tests check, as JSON:
per worksheet its frozen cell, filter range, column widths, whether each
header cell is bold, and every cell's value (dates as yyyy-mm-dd) with its
number format."""
import datetime
import json
import sys

import openpyxl
from openpyxl.utils import get_column_letter


def cell_of(cell):
    value = cell.value
    if isinstance(value, datetime.datetime):
        value = {"date": value.strftime("%Y-%m-%d")}
    return {"v": value, "fmt": cell.number_format}


def main(path):
    book = openpyxl.load_workbook(path)
    out = {"sheets": []}
    for ws in book.worksheets:
        columns = ws.max_column
        out["sheets"].append({
            "name": ws.title,
            "freeze": ws.freeze_panes,
            "filter": ws.auto_filter.ref,
            "widths": [ws.column_dimensions[get_column_letter(c)].width for c in range(1, columns + 1)],
            "headerBold": [bool(ws.cell(row=1, column=c).font.b) for c in range(1, columns + 1)],
            "rows": [[cell_of(cell) for cell in row] for row in ws.iter_rows(min_row=1, max_col=columns)],
        })
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
