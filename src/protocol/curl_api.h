// libcurl, loaded on first use (HTTP endpoints and the mail test need it; most program runs do not).
// Its headers give the types and constants; its functions are called through this table, looked up
// once for the whole process (thread-safe). libcurl's global initialisation is part of the loading.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace zt {

namespace platform {
class TSharedLibrary;
}

struct TCurlApi {
    std::shared_ptr<platform::TSharedLibrary> Library;  // where the functions live
    decltype(&curl_easy_init) EasyInit = nullptr;
    decltype(&curl_easy_cleanup) EasyCleanup = nullptr;
    decltype(&curl_easy_setopt) EasySetopt = nullptr;
    decltype(&curl_easy_getinfo) EasyGetinfo = nullptr;
    decltype(&curl_easy_perform) EasyPerform = nullptr;
    decltype(&curl_easy_strerror) EasyStrerror = nullptr;
    decltype(&curl_multi_init) MultiInit = nullptr;
    decltype(&curl_multi_cleanup) MultiCleanup = nullptr;
    decltype(&curl_multi_add_handle) MultiAddHandle = nullptr;
    decltype(&curl_multi_remove_handle) MultiRemoveHandle = nullptr;
    decltype(&curl_multi_perform) MultiPerform = nullptr;
    decltype(&curl_multi_poll) MultiPoll = nullptr;
    decltype(&curl_multi_info_read) MultiInfoRead = nullptr;
    decltype(&curl_slist_append) SlistAppend = nullptr;
    decltype(&curl_slist_free_all) SlistFreeAll = nullptr;
    decltype(&curl_url) Url = nullptr;
    decltype(&curl_url_cleanup) UrlCleanup = nullptr;
    decltype(&curl_url_set) UrlSet = nullptr;
    decltype(&curl_url_get) UrlGet = nullptr;
    decltype(&curl_free) Free = nullptr;
};

// The library's shared object name.
inline constexpr const char* kCurlLibrary = "libcurl.so.4";

// The table, or null when libcurl cannot be loaded; error (when given) then tells why, as
// "HTTP not available: libcurl could not be loaded (...)".
const TCurlApi* CurlApi(std::string* error = nullptr);

// Loads the table from the library named soname, as CurlApi does once (for tests of a missing
// library); null with the same error text on failure.
std::unique_ptr<TCurlApi> LoadCurlApi(const char* soname, std::string& error);

}  // namespace zt
