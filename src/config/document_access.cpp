/*
 * Gives non-throwing access to entries of base::Json configuration documents, and loads and saves
 * user files. Lookups yield null, empty text or an empty list when an entry is absent or of
 * another kind; string views from stringViewAt and stringElementViews point into the document
 * itself. Saving serialises the document with the file's current size as a hint and writes it
 * through replaceUserFile, which creates the folder first; the rvalue path overlaps the write with
 * freeing the tree.
 */
#include "config/document_access.h"

#include <future>
#include <system_error>

#include "base/files.h"
#include "platform/file_system.h"

namespace tarnwick::config::document {

const base::Json* find(const base::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

base::Json* find(base::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string_view stringViewAt(const base::Json& object, std::string_view key) {
  const base::Json* entry = find(object, key);
  if (entry == nullptr || !entry->is_string()) return {};
  // The view refers to the string held inside the document, not to a copy.
  return entry->get_ref<const std::string&>();
}

std::string stringAt(const base::Json& object, std::string_view key) { return std::string(stringViewAt(object, key)); }

bool hasNonEmptyString(const base::Json& object, std::string_view key) { return !stringViewAt(object, key).empty(); }

base::Json& objectAt(base::Json& parent, std::string_view key) {
  // A missing key is inserted by operator[], and an entry of another kind, such as a list, is
  // discarded and replaced.
  base::Json& entry = parent[std::string(key)];
  if (!entry.is_object()) entry = base::Json::object();
  return entry;
}

base::Json takeList(base::Json& parent, std::string_view key) {
  base::Json* entry = find(parent, key);
  if (entry == nullptr || !entry->is_array()) return base::Json::array();
  // The key stays in `parent`; only its content is moved out.
  return std::move(*entry);
}

void storeList(base::Json& parent, std::string_view key, base::Json list) {
  // For example, an empty array is stored as null.
  if (list.empty()) list = nullptr;
  parent[std::string(key)] = std::move(list);
}

bool isGroupType(std::string_view type) { return type == "selector" || type == "urltest"; }

std::vector<std::string_view> stringElementViews(const base::Json& object, std::string_view key) {
  std::vector<std::string_view> out;
  const base::Json* list = find(object, key);
  if (list == nullptr || !list->is_array()) return out;
  out.reserve(list->size());
  for (const auto& element : *list) {
    if (element.is_string()) out.push_back(element.get_ref<const std::string&>());
  }
  return out;
}

std::expected<base::Json, LoadError> load(const std::filesystem::path& path) {
  auto text = base::readFile(path);
  if (!text) return std::unexpected(LoadError{false, text.error()});
  auto parsed = base::parseDocument(*text);
  // The parse flag lets callers tell an unreadable file from a malformed one.
  if (!parsed) return std::unexpected(LoadError{true, parsed.error()});
  return std::move(*parsed);
}

std::size_t sizeOnDisk(const std::filesystem::path& path) {
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<std::size_t>(size);
}

namespace {

base::Status replaceUserFile(const std::filesystem::path& path, std::string_view text) {
  // A bare file name has no folder to create.
  if (path.has_parent_path()) {
    if (auto created = platform::createDirectories(path.parent_path(), base::kFolderMode); !created) return created;
  }
  return platform::replaceFile(path, text, base::kFileMode);
}

}  // namespace

base::Status saveUserFile(const std::filesystem::path& path, const base::Json& document) {
  // An edited file is usually about as long as before.
  return replaceUserFile(path, base::writeDocument(document, sizeOnDisk(path)));
}

base::Status saveUserFile(const std::filesystem::path& path, base::Json&& document) {
  std::string text = base::writeDocument(document, sizeOnDisk(path));
  return storeUserText(path, text, std::move(document));
}

base::Status storeUserText(const std::filesystem::path& path, const std::string& text, base::Json&& written) {
  std::future<base::Status> stored;
  try {
    // The helper reads `path` and `text` by reference; both stay alive because this function waits
    // on the future before returning.
    stored = std::async(std::launch::async, [&path, &text] { return replaceUserFile(path, text); });
  } catch (const std::system_error&) {
    // No thread to be had: the same work, one after the other.
    written = nullptr;
    return replaceUserFile(path, text);
  }
  // Freeing the tree here runs on this thread while the helper writes the file.
  written = nullptr;
  return stored.get();
}

}  // namespace tarnwick::config::document
