#pragma once
// A one-page invoice PDF, a dual sheet plan placing it, and the folders of
// the tests of the methods that write or print a plan.

#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/fake_context.h"
#include "clientlib/auth/base64.h"
#include "clientlib/loopback_support.h"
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

namespace ovtest {

// A temporary working, documents and configuration folder for the methods
// that write or print, the sheets worker being the built app.
class OutputMethodsTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldCwd_ = std::filesystem::current_path();
        std::filesystem::create_directories(tmp_.path() / "work");
        std::filesystem::create_directories(tmp_.path() / "tmp");
        std::filesystem::current_path(tmp_.path() / "work");
        const char* tmp = std::getenv("TMPDIR");
        oldTmp_ = tmp ? tmp : "";
        hadTmp_ = tmp != nullptr;
        ::setenv("TMPDIR", (tmp_.path() / "tmp").c_str(), 1);
        ctx_.documents = (tmp_.path() / "docs").string();
        app_.useSheetsWorker(std::string(OV_BINARY_DIR) + "/invoice-print");
        app_.startup(ctx_);
    }
    void TearDown() override {
        std::filesystem::current_path(oldCwd_);
        if (hadTmp_)
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    ov::Result<Json> call(const std::string& method, const Json& args) { return app_.boundMethods().at(method)(args); }
    std::filesystem::path work() const { return tmp_.path() / "work"; }
    // Where a relative target such as "pdf" lands: below the documents folder.
    std::filesystem::path saved() const { return tmp_.path() / "docs" / "Omvex发票打印"; }

    ovtest::TempDir tmp_;
    ovtest::ScopedConfigHome home_{(tmp_.path() / "config").string()};
    std::filesystem::path oldCwd_;
    std::string oldTmp_;
    bool hadTmp_ = false;
    ovtest::FakeContext ctx_;
    App app_;
};

}  // namespace ovtest
