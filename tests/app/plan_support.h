#pragma once
// A one-page invoice PDF and a dual sheet plan placing it, for the tests of
// the methods that take a plan.

#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "clientlib/auth/base64.h"
#include "shell/shell.h"

namespace {

using shell::Json;

inline std::string onePagePdf() {
    QPDF pdf;
    pdf.emptyPDF();
    auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 610 394] /Resources << >> >>"));
    page.replaceKey("/Contents", pdf.newStream("0 0 0 rg 10 10 100 50 re f"));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

inline Json planWith(const std::string& pdfBytes) {
    return Json::parse(R"({"sources":[{"type":"pdf","name":"a.pdf","data":")" + auth::encodeBase64(pdfBytes) + R"("}],
        "sheets":[{"width":595.28,"height":841.89,"orientation":"portrait","quarterTurn":false,
                   "slots":[{"x":11.5,"y":11.5,"width":572.2,"height":393.7,"source":0,"page":1}],
                   "lines":[[11.5,421,583.7,421]],"lineWidth":1}],"zoom":0.5})");
}

}  // namespace
