#include "workbook/invoice_workbook.h"
#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/local_files.h"

#include <xlsxwriter.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

namespace workbook {

namespace {

constexpr const char* kInvalid = "表格数据无效";
constexpr const char* kStep = "生成表格失败";
constexpr double kMinWidth = 1, kMaxWidth = 255;

ov::Error invalid(const std::string& what) { return ov::Error::wrap(kInvalid, what); }

std::size_t codePoints(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// Excel's rule for a worksheet's name.
bool validSheetName(const std::string& name) {
    const std::size_t length = codePoints(name);
    if (length == 0 || length > 31) return false;
    if (name.find_first_of("[]:*?/\\") != std::string::npos) return false;
    return name.front() != '\'' && name.back() != '\'';
}

ov::Result<ColumnType> typeFrom(const nlohmann::json& value) {
    if (!value.is_string()) return invalid("列类型不正确");
    const auto& text = value.get_ref<const std::string&>();
    if (text == "text") return ColumnType::Text;
    if (text == "amount") return ColumnType::Amount;
    if (text == "count") return ColumnType::Count;
    if (text == "date") return ColumnType::Date;
    return invalid("列类型不正确");
}

ov::Result<Worksheet> sheetFrom(const nlohmann::json& json, std::size_t& cells) {
    if (!json.is_object()) return invalid("工作表不正确");
    Worksheet sheet;
    if (!json.contains("name") || !json["name"].is_string() || !validSheetName(json["name"].get<std::string>()))
        return invalid("工作表名称不正确");
    sheet.name = json["name"].get<std::string>();
    if (json.contains("filter")) {
        if (!json["filter"].is_boolean()) return invalid("筛选设置不正确");
        sheet.filter = json["filter"].get<bool>();
    }
    if (!json.contains("columns") || !json["columns"].is_array() || json["columns"].empty()) return invalid("没有列");
    if (json["columns"].size() > kMaxColumns) return invalid("列过多");
    for (const auto& c : json["columns"]) {
        if (!c.is_object() || !c.contains("header") || !c["header"].is_string() ||
            c["header"].get_ref<const std::string&>().size() > kMaxCellText)
            return invalid("列标题不正确");
        Column column;
        column.header = c["header"].get<std::string>();
        auto type = typeFrom(c.value("type", nlohmann::json()));
        if (!type) return type.error();
        column.type = *type;
        if (!c.contains("width") || !c["width"].is_number() || !std::isfinite(c["width"].get<double>()) ||
            c["width"].get<double>() < kMinWidth || c["width"].get<double>() > kMaxWidth)
            return invalid("列宽不正确");
        column.width = c["width"].get<double>();
        sheet.columns.push_back(std::move(column));
    }
    if (!json.contains("rows") || !json["rows"].is_array()) return invalid("没有行");
    if (json["rows"].size() > kMaxRows) return invalid("行过多");
    for (const auto& r : json["rows"]) {
        if (!r.is_array() || r.size() > sheet.columns.size()) return invalid("行不正确");
        cells += r.size();
        if (cells > kMaxCells) return invalid("单元格过多");
        std::vector<Cell> row;
        row.reserve(r.size());
        for (const auto& value : r) {
            if (value.is_string()) {
                if (value.get_ref<const std::string&>().size() > kMaxCellText) return invalid("单元格内容过长");
                row.emplace_back(value.get<std::string>());
            } else if (value.is_number() && std::isfinite(value.get<double>())) {
                row.emplace_back(value.get<double>());
            } else {
                return invalid("单元格不正确");
            }
        }
        sheet.rows.push_back(std::move(row));
    }
    return sheet;
}

// yyyy-mm-dd of a real day from 1900 on, as Excel's dates start.
bool realDate(const std::string& text, lxw_datetime& out) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return false;
    out = lxw_datetime{y, m, d, 0, 0, 0};
    return true;
}

struct BookCloser {
    void operator()(lxw_workbook* book) const {
        if (book) workbook_close(book);
    }
};

}  // namespace

ov::Result<Book> bookFromJson(const nlohmann::json& json) {
    if (!json.is_object() || !json.contains("sheets") || !json["sheets"].is_array() || json["sheets"].empty())
        return invalid("没有工作表");
    if (json["sheets"].size() > kMaxSheets) return invalid("工作表过多");
    Book book;
    std::size_t cells = 0;
    std::set<std::string> names;
    for (const auto& s : json["sheets"]) {
        auto sheet = sheetFrom(s, cells);
        if (!sheet) return sheet.error();
        if (!names.insert(sheet->name).second) return invalid("工作表名称重复");
        book.sheets.push_back(std::move(*sheet));
    }
    return book;
}

ov::Status writeBook(const Book& book, const std::string& path) {
    const std::string partial = path + ".part";
    lxw_workbook_options options{};
    // Rows go to a temporary file as they are written, not held in memory.
    options.constant_memory = LXW_TRUE;
    std::unique_ptr<lxw_workbook, BookCloser> file(workbook_new_opt(partial.c_str(), &options));
    if (!file) return ov::Error::wrap(kStep, "无法创建文件 " + partial);
    lxw_workbook* wb = file.get();

    lxw_format* header = workbook_add_format(wb);
    format_set_bold(header);
    format_set_bg_color(header, 0xEEF2F6);
    format_set_border(header, LXW_BORDER_THIN);
    lxw_format* amount = workbook_add_format(wb);
    format_set_num_format(amount, "0.00");
    lxw_format* count = workbook_add_format(wb);
    format_set_num_format(count, "0");
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "yyyy-mm-dd");

    lxw_error failed = LXW_NO_ERROR;
    auto check = [&failed](lxw_error e) {
        if (e != LXW_NO_ERROR && failed == LXW_NO_ERROR) failed = e;
    };
    for (const auto& sheet : book.sheets) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.name.c_str());
        if (!ws) {
            file.reset();
            auth::removeLeftover(partial);
            return ov::Error::wrap(kStep, "无法添加工作表 " + sheet.name);
        }
        for (std::size_t c = 0; c < sheet.columns.size(); ++c) {
            const auto& column = sheet.columns[c];
            lxw_format* format = column.type == ColumnType::Amount ? amount
                                 : column.type == ColumnType::Count ? count
                                 : column.type == ColumnType::Date  ? date
                                                                    : nullptr;
            const auto col = static_cast<lxw_col_t>(c);
            check(worksheet_set_column(ws, col, col, column.width, format));
        }
        // The header stays in view while the rows scroll.
        worksheet_freeze_panes(ws, 1, 0);
        if (sheet.filter && !sheet.rows.empty())
            check(worksheet_autofilter(ws, 0, 0, static_cast<lxw_row_t>(sheet.rows.size()),
                                       static_cast<lxw_col_t>(sheet.columns.size() - 1)));
        for (std::size_t c = 0; c < sheet.columns.size(); ++c)
            check(worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), sheet.columns[c].header.c_str(), header));
        for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
            const auto row = static_cast<lxw_row_t>(r + 1);
            for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
                const auto col = static_cast<lxw_col_t>(c);
                const auto type = sheet.columns[c].type;
                const Cell& cell = sheet.rows[r][c];
                if (const double* number = std::get_if<double>(&cell)) {
                    check(worksheet_write_number(ws, row, col, *number,
                                                 type == ColumnType::Amount  ? amount
                                                 : type == ColumnType::Count ? count
                                                                             : nullptr));
                    continue;
                }
                const auto& text = std::get<std::string>(cell);
                lxw_datetime day{};
                if (type == ColumnType::Date && realDate(text, day)) {
                    check(worksheet_write_datetime(ws, row, col, &day, date));
                } else if (!text.empty()) {
                    check(worksheet_write_string(ws, row, col, text.c_str(), nullptr));
                }
            }
        }
    }
    if (failed != LXW_NO_ERROR) {
        file.reset();
        auth::removeLeftover(partial);
        return ov::Error::wrap(kStep, lxw_strerror(failed));
    }
    const lxw_error closed = workbook_close(file.release());
    if (closed != LXW_NO_ERROR) {
        auth::removeLeftover(partial);
        return ov::Error::wrap(kStep, lxw_strerror(closed));
    }
    if (auto err = auth::moveReplacing(partial, path)) {
        auth::removeLeftover(partial);
        return ov::Error::wrap(kStep, "无法写入 " + path);
    }
    return std::nullopt;
}

}  // namespace workbook
