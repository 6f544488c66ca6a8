#pragma once
// The fixture of the invoice-file tests: files put in a temporary folder.

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "clientlib/auth/api_client.h"
#include "clientlib/auth/base64.h"
#include "clientlib/auth/fs_path.h"
#include "clientlib/loopback_support.h"

namespace ovtest {

namespace fs = std::filesystem;
using auth::InvoiceFileData;
using ::testing::Field;

class InvoiceFilesTest : public ::testing::Test {
protected:
    auth::APIClient client_{auth::ClientConfig{}};
    TempDir tmp_;

    std::string put(const std::string& rel, const std::string& bytes) {
        fs::path p = tmp_.path() / auth::pathOf(rel);
        fs::create_directories(p.parent_path());
        writeFileBytes(p, bytes);
        return auth::textOf(p);
    }
    std::vector<InvoiceFileData> load(const std::vector<std::string>& paths) {
        auto r = client_.LoadInvoiceFiles(paths);
        EXPECT_TRUE(r.ok()) << r.error().message();
        return r.ok() ? *r : std::vector<InvoiceFileData>{};
    }
};

inline auto Record(const std::string& name, const std::string& mime, const std::string& bytes) {
    return ::testing::AllOf(Field(&InvoiceFileData::Name, name), Field(&InvoiceFileData::MimeType, mime),
                            Field(&InvoiceFileData::Content, auth::encodeBase64(bytes)),
                            Field(&InvoiceFileData::Skipped, ""));
}

// A file not taken, named with why.
inline auto Skip(const std::string& name, const std::string& why) {
    return ::testing::AllOf(Field(&InvoiceFileData::Name, name), Field(&InvoiceFileData::Skipped, why),
                            Field(&InvoiceFileData::Content, ""), Field(&InvoiceFileData::Error, ""));
}


}  // namespace ovtest
