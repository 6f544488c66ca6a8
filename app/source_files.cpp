#include "app/source_files.h"

#include "clientlib/auth/api_client.h"
#include "clientlib/auth/digest.h"
#include "clientlib/auth/local_files.h"

namespace app {

std::string SourceFiles::remember(const std::string& path, const std::string& sha256) {
    if (path.empty() || sha256.empty()) return {};
    std::lock_guard<std::mutex> lock(mutex_);
    auto key = std::make_pair(path, sha256);
    if (auto it = ids_.find(key); it != ids_.end()) return it->second;
    entries_.push_back({path, sha256});
    std::string id = "f" + std::to_string(entries_.size());
    ids_.emplace(std::move(key), id);
    return id;
}

ov::Result<std::string> SourceFiles::read(const std::string& id) const {
    Entry entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t index = 0;
        if (id.size() < 2 || id.size() > 12 || id[0] != 'f' || id.find_first_not_of("0123456789", 1) != std::string::npos ||
            (index = std::stoul(id.substr(1))) == 0 || index > entries_.size())
            return ov::Error("未知的文件: " + id);
        entry = entries_[index - 1];
    }
    auto bytes = auth::readRegularFile(entry.path, auth::APIClient::kMaxInvoiceFileBytes);
    if (!bytes) return bytes.error();
    if (auth::sha256Hex(*bytes) != entry.sha256) return ov::Error("文件已改变: " + entry.path);
    return bytes;
}

}  // namespace app
