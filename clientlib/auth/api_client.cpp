// Placeholder until the request layer lands.
#include "clientlib/auth/api_client.h"

#include "build_config.h"

namespace auth {

struct APIClient::Http {};

ClientConfig defaultClientConfig() {
    ClientConfig cfg;
    cfg.ServerURL = OV_API_BASE_URL;
    cfg.CurrentVersion = OV_APP_VERSION;
    return cfg;
}

APIClient::APIClient(ClientConfig cfg, std::chrono::milliseconds timeout)
    : cfg_(std::move(cfg)), timeout_(timeout), client_(std::make_unique<Http>()) {}
APIClient::~APIClient() = default;

Json toJson(const InvoiceFileData& f) {
    return Json{{"name", f.Name}, {"mimeType", f.MimeType}, {"content", f.Content}};
}
Json toJson(const UpdateCheckResult& r) {
    return Json{{"hasUpdate", r.HasUpdate},     {"latestVersion", r.LatestVersion}, {"forceUpdate", r.ForceUpdate},
                {"changelog", r.Changelog},     {"downloadUrl", r.DownloadURL},     {"sha256", r.SHA256},
                {"publishedAt", r.PublishedAt}, {"message", r.Message}};
}

}  // namespace auth
