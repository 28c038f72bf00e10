#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

// Lookups on a configuration document that never throw: every entry is found by fixed
// key, and an entry of an unexpected kind counts as absent.
namespace tarnwick::config::document {

// The entry `key` of `object`, or null when `object` is not an object or has no such key.
const base::Json* find(const base::Json& object, std::string_view key);
base::Json* find(base::Json& object, std::string_view key);

// The entry as a string; "" when absent or of another kind.
std::string stringAt(const base::Json& object, std::string_view key);
std::string_view stringViewAt(const base::Json& object, std::string_view key);

// Whether the entry is a string that is not empty.
bool hasNonEmptyString(const base::Json& object, std::string_view key);

// The entry as an object: an absent entry or one of another kind is replaced by a new
// empty object first. `parent` must be an object.
base::Json& objectAt(base::Json& parent, std::string_view key);

// Moves the entry out as a list; an absent entry or one of another kind gives an empty list.
base::Json takeList(base::Json& parent, std::string_view key);
// Stores `list` under `key`, as null when it is empty (the form the engines accept for an
// absent list).
void storeList(base::Json& parent, std::string_view key, base::Json list);

// "selector" or "urltest".
bool isGroupType(std::string_view type);

// The string elements of a list entry, as written and viewed in place (valid while the
// list is left unchanged); other elements are left out.
std::vector<std::string_view> stringElementViews(const base::Json& object, std::string_view key);

// Reads a configuration document; the read error and the parse error are given
// separately so that each caller can word them as it needs. A file holding anything but
// an object (the literal null included) is a parse error.
struct LoadError {
  bool parse = false;
  base::Error error;
};
std::expected<base::Json, LoadError> load(const std::filesystem::path& path);

// The file's size, or 0 when it cannot be had: a hint for the writer, never a fact to rely on.
std::size_t sizeOnDisk(const std::filesystem::path& path);

// Writes a user file whole through a temporary file, so a crash never leaves it half
// written. Creates a missing folder.
base::Status saveUserFile(const std::filesystem::path& path, const base::Json& document);
// The same for a document the caller is done with, which is freed; see storeUserText.
base::Status saveUserFile(const std::filesystem::path& path, base::Json&& document);

// Stores `text` as the user file, as saveUserFile does, and frees `written`, the document
// the text was written from. For a large configuration, waiting for the disk to take the
// file and freeing the tree each take tens of milliseconds, so the file is stored from a
// helper thread while this one frees the tree.
base::Status storeUserText(const std::filesystem::path& path, const std::string& text, base::Json&& written);

}  // namespace tarnwick::config::document
