#pragma once
// The plan the sheets worker's tests hand it: two one-page invoice PDFs
// (good.pdf on top, bad.pdf below) on one portrait sheet; and their table of
// faults the worker is made to meet.

#include <ostream>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "app/sheets_process.h"
#include "sheets/sheet_plan.h"

namespace ovtest {

// A page of w x h points, filled black.
inline std::string pdfPage(double w, double h) {
    QPDF pdf;
    pdf.emptyPDF();
    auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) + "] /Resources << >> >>"));
    page.replaceKey("/Contents", pdf.newStream("0 0 0 rg 0 0 " + std::to_string(w) + " " + std::to_string(h) + " re f"));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

inline sheets::SheetPlan twoFilePlan() {
    sheets::SheetPlan plan;
    plan.sources.push_back({sheets::PlanSource::Kind::Pdf, "good.pdf", pdfPage(610, 394)});
    plan.sources.push_back({sheets::PlanSource::Kind::Pdf, "bad.pdf", pdfPage(610, 394)});
    sheets::Sheet sheet;
    sheet.slots.push_back({{11.5, 11.5, 572.2, 393.7}, 0, 1, -1});
    sheet.slots.push_back({{11.5, 436.7, 572.2, 393.7}, 1, 1, -1});
    plan.sheets.push_back(sheet);
    return plan;
}

// The worker made to fail on reaching a file (OV_TEST_SHEETS_FAULT
// "crash|hang|memory:read|draw:<name>"), and the error the caller gives.
struct FaultCase {
    const char* label;
    const char* fault;
    app::SheetsJobKind kind;
    int stepSeconds;
    long long memoryBytes;
    const char* expected;
};

inline void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.label; }

}  // namespace ovtest
