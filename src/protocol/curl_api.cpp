/*
 * Loads libcurl by name into a table of function pointers and keeps one table for the whole
 * process. LoadCurlApi binds each needed symbol and then runs libcurl's global initialisation.
 * CurlApi does the loading on its first call and afterwards gives every caller the same table and
 * the same error text.
 */
#include "protocol/curl_api.h"

#include "platform/shared_library.h"

namespace zt {

std::unique_ptr<TCurlApi> LoadCurlApi(const char* soname, std::string& error) {
    auto api = std::make_unique<TCurlApi>();
    auto& a = *api;
    a.Library = std::make_shared<platform::TSharedLibrary>(std::initializer_list<const char*>{soname});
    platform::TSharedLibrary& lib = *a.Library;
    decltype(&curl_global_init) globalInit = nullptr;
    // The && chain stops at the first symbol that does not bind, so only a fully bound table
    // passes, and globalInit is called only when ok is true.
    const bool ok =
        lib.Bind(globalInit, "curl_global_init") && lib.Bind(a.EasyInit, "curl_easy_init") &&
        lib.Bind(a.EasyCleanup, "curl_easy_cleanup") && lib.Bind(a.EasySetopt, "curl_easy_setopt") &&
        lib.Bind(a.EasyGetinfo, "curl_easy_getinfo") && lib.Bind(a.EasyPerform, "curl_easy_perform") &&
        lib.Bind(a.EasyStrerror, "curl_easy_strerror") && lib.Bind(a.MultiInit, "curl_multi_init") &&
        lib.Bind(a.MultiCleanup, "curl_multi_cleanup") && lib.Bind(a.MultiAddHandle, "curl_multi_add_handle") &&
        lib.Bind(a.MultiRemoveHandle, "curl_multi_remove_handle") && lib.Bind(a.MultiPerform, "curl_multi_perform") &&
        lib.Bind(a.MultiPoll, "curl_multi_poll") && lib.Bind(a.MultiInfoRead, "curl_multi_info_read") &&
        lib.Bind(a.SlistAppend, "curl_slist_append") && lib.Bind(a.SlistFreeAll, "curl_slist_free_all") &&
        lib.Bind(a.Url, "curl_url") && lib.Bind(a.UrlCleanup, "curl_url_cleanup") &&
        lib.Bind(a.UrlSet, "curl_url_set") && lib.Bind(a.UrlGet, "curl_url_get") && lib.Bind(a.Free, "curl_free");
    if (!ok || globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        // The library's own error text comes first; when it has none, the failure is put down to
        // curl_global_init.
        error = "HTTP not available: libcurl could not be loaded (" +
                (lib.Error().empty() ? std::string("its initialisation failed") : lib.Error()) + ")";
        return nullptr;
    }
    return api;
}

const TCurlApi* CurlApi(std::string* error) {
    struct TLoaded {
        std::string Error;
        std::unique_ptr<TCurlApi> Api;
    };
    // Never destroyed: a thread may still send mail or fetch a page while the process ends.
    static const TLoaded* loaded = [] {
        // A function-local static: the lambda runs once, on the first call, while concurrent first
        // callers wait for it. A failed load is kept as well, so it is never retried and every
        // later call reports the same error.
        auto* l = new TLoaded;
        l->Api = LoadCurlApi(kCurlLibrary, l->Error);
        return l;
    }();
    if (error) *error = loaded->Error;
    return loaded->Api.get();
}

}  // namespace zt
