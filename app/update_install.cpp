// The parts of update_install.h that are the same on every platform.
#include "app/update_install.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "clientlib/auth/local_files.h"

std::string cleanPath(const std::string& path) {
    if (path.empty()) return ".";
    const bool rooted = path[0] == '/';
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string elem = path.substr(i, j - i);
        if (elem.empty() || elem == ".") {
            // dropped
        } else if (elem == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back("..");
            }
        } else {
            parts.push_back(std::move(elem));
        }
        i = j + 1;
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += '/';
        out += parts[k];
    }
    return out.empty() ? "." : out;
}

std::string cleanZipEntryName(const std::string& name) {
    std::string s = name;
    std::replace(s.begin(), s.end(), '\\', '/');
    return cleanPath(s);
}

ov::Result<std::string> packagedExecutable(const std::string& packagePath, const std::string& workDir) {
    std::string suffix = packagePath.size() >= 4 ? packagePath.substr(packagePath.size() - 4) : "";
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (suffix != ".zip") return packagePath;
    const std::string unpackDir = workDir + "/extracted";
    if (auto err = auth::makeDirs(unpackDir)) return ov::Error::wrap("创建解压目录失败", *err);
    if (auto err = extractZip(packagePath, unpackDir)) return ov::Error::wrap("解压失败", *err);
    auto chosen = firstExecutable(unpackDir);
    if (!chosen) return ov::Error("ZIP 包中未找到可执行文件");
    return *chosen;
}

void runUpdateHelper(const std::string& source, const std::string& target, const std::string& work) {
    // The only coordination with whoever started us: give it time to exit.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    if (auto err = removeAll(target)) {
        std::cerr << "删除旧应用包失败: " << err->message() << '\n';
        std::exit(1);
    }
    if (auto err = copyDir(source, target)) {
        std::cerr << "复制新应用包失败: " << err->message() << '\n';
        std::exit(1);
    }
    if (auto err = openForUser(target)) std::cerr << "启动新应用失败: " << err->message() << '\n';
    removeAll(work);
    std::exit(0);
}
