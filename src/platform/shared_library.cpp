/*
 * Opens the first loadable of several library names with dlopen and resolves functions from it
 * with dlsym, gathering the loader's messages in one error string.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace zt::platform {

TSharedLibrary::TSharedLibrary(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        // RTLD_NOW resolves all symbols at open, so an incomplete library fails here rather than
        // at a later call.
        FHandle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (FHandle) {
            FError.clear();  // an earlier name that did not load is of no interest now
            return;
        }
        const char* why = ::dlerror();
        if (!FError.empty()) FError += "; ";
        FError += why ? why : name;
    }
    // An empty list of names still leaves an error, so Loaded() is false.
    if (FError.empty()) FError = "no library named";
}

void* TSharedLibrary::Find(const char* name) {
    if (!FHandle) return nullptr;
    ::dlerror();
    void* f = ::dlsym(FHandle, name);
    // A missing function is appended to the error, which also makes Loaded() false.
    if (!f) {
        if (!FError.empty()) FError += "; ";
        FError += std::string("no function ") + name;
    }
    return f;
}

}  // namespace zt::platform
