#pragma once
// The invoice spreadsheet as the page lays it out: worksheets of a header row
// and rows of cells in typed columns, each column as wide as the page fitted
// it to its content. Written with libxlsxwriter, which (unlike the page's
// SheetJS community build) writes the bold, frozen header.
//
// JSON: { sheets: [{ name, filter?, columns: [{ header, type, width }], rows: [[cell]] }] },
// type "text" | "amount" | "count" | "date", a cell a string or a finite number.

#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "clientlib/auth/error.h"

namespace workbook {

enum class ColumnType { Text, Amount, Count, Date };

struct Column {
    std::string header;
    ColumnType type = ColumnType::Text;
    double width = 10;  // in characters, as the page fitted it
};

using Cell = std::variant<std::string, double>;

struct Worksheet {
    std::string name;
    bool filter = false;
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
};

struct Book {
    std::vector<Worksheet> sheets;
};

// Within these before a byte is written: far beyond a batch's list, small
// enough that no page can make the host build a sheet of millions of cells.
inline constexpr std::size_t kMaxSheets = 8;
inline constexpr std::size_t kMaxColumns = 64;
inline constexpr std::size_t kMaxRows = 50000;
inline constexpr std::size_t kMaxCells = 2000000;
inline constexpr std::size_t kMaxCellText = 32767;  // Excel's own limit

// Errors: "表格数据无效: …".
ov::Result<Book> bookFromJson(const nlohmann::json& json);

// Writes `book` to `path` (replacing it), amounts shown 0.00, counts as whole
// numbers, yyyy-mm-dd texts of real days as dates shown yyyy-mm-dd, each
// header row bold and frozen, filters on the sheets that ask for them.
// Errors: "生成表格失败: …".
ov::Status writeBook(const Book& book, const std::string& path);

}  // namespace workbook
