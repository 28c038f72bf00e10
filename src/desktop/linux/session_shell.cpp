/*
 * Provides the GIO-backed SessionShellServices. The file chooser and URI opening pass straight to
 * the portal functions. openInTextEditor launches the desktop's default plain-text application on
 * one file through GAppInfo, and makeSessionShellServices hands out a fresh shared instance.
 */
#include "desktop/linux/session_shell.h"

#include <gio/gio.h>

#include "base/files.h"
#include "desktop/linux/shell_portal.h"

namespace tarnwick::desktop {
namespace {

class GioSessionShellServices : public SessionShellServices {
 public:
  base::Result<std::filesystem::path> pickJsonFile(std::string_view title) override {
    return portal::pickJsonFile(title);
  }

  base::Status openUri(std::string_view uri) override { return portal::openUri(uri); }

  base::Result<bool> openInTextEditor(const std::filesystem::path& file) override {
    // The default for plain text, even for a ".json" file that would otherwise go to
    // whatever claims JSON (often the browser).
    GAppInfo* editor = g_app_info_get_default_for_type("text/plain", FALSE);
    // Having no registered handler for plain text is not an error; the caller falls back on its
    // own.
    if (!editor) return false;
    GFile* target = g_file_new_for_path(file.c_str());
    // A one-element GList built on the stack, which is enough for the launch call's list of files.
    GList files{target, nullptr, nullptr};
    GError* error = nullptr;
    bool launched = g_app_info_launch(editor, &files, nullptr, &error);
    base::Result<bool> result = true;
    if (!launched) {
      const char* id = g_app_info_get_id(editor);
      result = base::fail(std::string(id ? id : "?") + ": " + (error ? error->message : "failed"));
    }
    // Runs on both paths, so the GError, file and app info are released whether or not the launch
    // worked.
    g_clear_error(&error);
    g_object_unref(target);
    g_object_unref(editor);
    return result;
  }
};

}  // namespace

std::shared_ptr<SessionShellServices> makeSessionShellServices() { return std::make_shared<GioSessionShellServices>(); }

}  // namespace tarnwick::desktop
