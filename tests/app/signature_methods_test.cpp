// The signature check as the page calls it: by the id of a file the host
// read, through the bound method table, and the root certificate the user
// adds from the open dialog.
#include <filesystem>

#include <gmock/gmock.h>

#include "app/app.h"
#include "app/fake_context.h"
#include "clientlib/loopback_support.h"
#include "signatures/signed_fixtures.h"

namespace {

namespace fs = std::filesystem;

class SignatureMethodsTest : public ::testing::Test {
protected:
    void SetUp() override { app_.startup(ctx_); }

    // The file's id, as the page gets it.
    std::string load(const fs::path& path) {
        auto records = app_.boundMethods().at("LoadInvoiceFileSources")(shell::Json::array({shell::Json::array({path.string()})}));
        EXPECT_TRUE(records.ok());
        return records.ok() ? (*records)[0].value("sourceId", "") : "";
    }
    ov::Result<shell::Json> verify(const std::string& id) {
        return app_.boundMethods().at("VerifyInvoiceSignature")(shell::Json::array({id}));
    }

    ovtest::TempDir tmp_;
    ovtest::ScopedConfigHome configHome_{(tmp_.path() / "config").string()};
    ovtest::FakeContext ctx_;
    App app_;
};

TEST_F(SignatureMethodsTest, AFileReadForThePageIsCheckedByItsId) {
    const fs::path pdf = tmp_.path() / "a.pdf";
    ovtest::writeFileBytes(pdf, sigtest::signedPdf(sigtest::PdfSigning::Detached));
    const std::string id = load(pdf);
    auto answer = verify(id);
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ((*answer)["verdict"], "valid");
    EXPECT_EQ((*answer)["status"], "有效");
    EXPECT_EQ((*answer)["signer"], "测试开票单位");
    EXPECT_EQ((*answer)["signatures"][0]["chain"], "未验证证书链");
    // Changed on disk since: the row says so instead of checking other bytes.
    ovtest::writeFileBytes(pdf, "%PDF-1.4 other bytes");
    answer = verify(id);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ((*answer)["status"], "无法验证：文件已改变: " + pdf.string());
    // An id the host never gave is the call's own failure.
    EXPECT_EQ(verify("f99").error().message(), "验证签名失败: 未知的文件: f99");
}

TEST_F(SignatureMethodsTest, ARootChosenInTheDialogIsKeptUsedAndForgotten) {
    const fs::path ofd = tmp_.path() / "a.ofd", root = tmp_.path() / "root.der", other = tmp_.path() / "note.txt";
    ovtest::writeFileBytes(ofd, sigtest::zipOf(sigtest::sealOfd(sigtest::ofdParts(), 4)));
    ovtest::writeFileBytes(root, sigtest::sm2Key().certDer);
    ovtest::writeFileBytes(other, "not a certificate");
    const std::string id = load(ofd);
    auto methods = app_.boundMethods();

    ctx_.dialogAnswer = std::vector<std::string>{};
    EXPECT_EQ(methods.at("ChooseSignatureRootCertificate")(shell::Json::array())->dump(), "null");
    ctx_.dialogAnswer = std::vector<std::string>{other.string()};
    EXPECT_EQ(methods.at("ChooseSignatureRootCertificate")(shell::Json::array()).error().message(), "选择根证书失败: 不是证书文件");
    ctx_.dialogAnswer = std::vector<std::string>{root.string()};
    EXPECT_EQ(*methods.at("ChooseSignatureRootCertificate")(shell::Json::array()), "测试税务局签章");
    EXPECT_EQ(ctx_.dialogs.back().title, "选择根证书");
    EXPECT_TRUE(fs::exists(tmp_.path() / "config" / "ov_auth" / "signature_roots.pem"));
    EXPECT_EQ(*methods.at("GetSignatureRootCertificate")(shell::Json::array()), "测试税务局签章");
    EXPECT_EQ((*verify(id))["signatures"][0]["chain"], "证书链已验证");

    ASSERT_TRUE(methods.at("ForgetSignatureRootCertificate")(shell::Json::array()).ok());
    EXPECT_EQ(methods.at("GetSignatureRootCertificate")(shell::Json::array())->dump(), "null");
    EXPECT_EQ((*verify(id))["signatures"][0]["chain"], "未验证证书链");
}

}  // namespace
