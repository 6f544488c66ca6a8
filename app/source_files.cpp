#include "app/source_files.h"

namespace app {

std::string SourceFiles::remember(const auth::SourceLocator& locator) {
    if (locator.empty()) return {};
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = ids_.find(locator); it != ids_.end()) return it->second;
    entries_.push_back(locator);
    std::string id = "f" + std::to_string(entries_.size());
    ids_.emplace(locator, id);
    return id;
}

std::optional<auth::SourceLocator> SourceFiles::locatorOf(const std::string& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t index = 0;
    if (id.size() < 2 || id.size() > 12 || id[0] != 'f' || id.find_first_not_of("0123456789", 1) != std::string::npos ||
        (index = std::stoul(id.substr(1))) == 0 || index > entries_.size())
        return std::nullopt;
    return entries_[index - 1];
}

ov::Result<std::string> SourceFiles::read(const std::string& id) const {
    auto locator = locatorOf(id);
    if (!locator) return ov::Error("未知的文件: " + id);
    return auth::readLocated(*locator);
}

ov::Result<auth::LocatedPart> SourceFiles::readPart(const std::string& id, std::uint64_t offset,
                                                   std::uint64_t length) const {
    auto locator = locatorOf(id);
    if (!locator) return ov::Error("未知的文件: " + id);
    auth::FileStamp stamp;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto it = checked_.find(id); it != checked_.end()) stamp = it->second;
    }
    auto part = auth::readLocatedPart(*locator, offset, length, &stamp);
    std::lock_guard<std::mutex> lock(mutex_);
    if (part) checked_[id] = stamp;
    else checked_.erase(id);
    return part;
}

}  // namespace app
