#pragma once
// The step of readLocatedPart() that reads a file on disk (source_locator.h):
// checked against the located digest and cut to the part asked for.
//
// Platform-specific: located_file_posix.cpp hands a whole file over as an
// open descriptor and skips the hash for a file whose stamp (device, inode,
// size, times) is unchanged; located_file_win.cpp always hashes and hands
// the bytes over (no descriptor, `checked` unused).

#include <cstdint>

#include "clientlib/auth/error.h"
#include "clientlib/auth/source_locator.h"

namespace auth {

ov::Result<LocatedPart> readLocatedFilePart(const SourceLocator& locator, std::uint64_t offset, std::uint64_t length,
                                            FileStamp* checked);

}  // namespace auth
