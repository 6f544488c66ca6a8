#pragma once
// The invoice files the host read for the page, each named by an id that the
// page may put in a sheet plan instead of the file's bytes. The plan then
// crosses the bridge as a few kilobytes instead of the whole batch as base64,
// and the host reads the files again itself. A file is given back only while
// it still holds the bytes the page was given; otherwise the page sends them.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clientlib/auth/error.h"
#include "clientlib/auth/source_locator.h"

namespace app {

class SourceFiles {
public:
    // The id for the file the locator names; the same id for the same
    // locator. "" when there is nothing to check a later read against.
    std::string remember(const auth::SourceLocator& locator);

    // The file's bytes; an error when the id is unknown, or the file can no
    // longer be read or holds other bytes now.
    ov::Result<std::string> read(const std::string& id) const;
    // The same, or a part of it (see auth::readLocatedPart).
    ov::Result<auth::LocatedPart> readPart(const std::string& id, std::uint64_t offset, std::uint64_t length) const;

    // The locator behind an id, if the id is one of ours.
    std::optional<auth::SourceLocator> locatorOf(const std::string& id) const;

private:
    mutable std::mutex mutex_;
    std::vector<auth::SourceLocator> entries_;  // id "f<n>" is entries_[n - 1]
    std::map<auth::SourceLocator, std::string> ids_;
    // Files found to hold their located bytes, as they looked then: the
    // further ranges of a file read piece by piece are not hashed again.
    mutable std::map<std::string, auth::FileStamp> checked_;
};

}  // namespace app
