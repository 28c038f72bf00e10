#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::platform {

// Creates `folder` and its missing parents with `mode`.
base::Status createDirectories(const std::filesystem::path& folder, unsigned mode);

// Replaces the file's content with `bytes` in place, creating it with `mode`.
base::Status writeFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// Replaces the file as one step: the bytes go to a temporary file in the same folder,
// are flushed to disk and the temporary file is renamed over `path`. A crash or a full
// disk leaves either the old or the new content, never a truncated file.
//
// The file keeps its identity: a symbolic link is followed and its target replaced (the
// link stays a link); an existing file keeps its permission bits and, where the system
// allows, its owner (Linux) or its hidden, system and archive attributes (Windows); a new
// file gets `mode`, less the umask. A file its user may not write (no write permission, or
// the read-only attribute) is refused with an error whose code is
// std::errc::permission_denied and left as it is.
//
// The temporary file is "." + the target's name + ".tmp-" + 16 hex digits, created
// readable by its owner only and locked while it is written. Temporaries of that form for
// the same target that no writer holds (left by a killed process) are removed on the next
// replacement, as are the "<name>.tmp-<digits>" files of earlier versions.
base::Status replaceFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// The name of replaceFile's temporary file for the file named `target`, with `number`
// written as 16 hex digits.
std::string replacementTemporaryName(std::string_view target, std::uint64_t number);
// Whether the file name `candidate` is one of replaceFile's temporaries for `target`
// (current or earlier form). Both are plain file names in UTF-8.
bool isReplacementTemporary(std::string_view candidate, std::string_view target);

}  // namespace tarnwick::platform
