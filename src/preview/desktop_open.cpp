/*
 * Checks the file with MayOpen, then turns its path into a URI for GIO's default handler; GIO's
 * error detail is discarded, so reason stays empty then.
 */
#include "preview/desktop_open.h"

#include <gio/gio.h>

#include "common/clientconfig.h"
#include "platform/open_guard.h"

namespace zt {

bool OpenWithDefaultHandler(const std::string& path, std::string& reason) {
    reason.clear();
    if (!platform::MayOpen(path, ClientConfig().SysLanguage(), reason)) return false;
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    GError* err = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &err);
    g_free(uri);
    if (err) g_error_free(err);
    return ok;
}

}  // namespace zt
