// A shared library opened when it is first needed rather than linked: the program starts without
// loading it (and the tens of libraries it pulls in) on the runs that never use it.
#pragma once

#include <initializer_list>
#include <string>

namespace zt::platform {

class TSharedLibrary {
public:
    // Opens the first of names that loads. The library stays loaded for the life of the process:
    // libraries that start threads or register exit handlers must not go away before it ends.
    explicit TSharedLibrary(std::initializer_list<const char*> names);
    TSharedLibrary(const TSharedLibrary&) = delete;
    TSharedLibrary& operator=(const TSharedLibrary&) = delete;

    bool Loaded() const { return FHandle != nullptr && FError.empty(); }
    // Why the library or one of its functions is missing (the loader's text); empty while all is well.
    const std::string& Error() const { return FError; }

    // Looks up the function name as f; when it is missing, f is null and Error() names it.
    template <class F>
    bool Bind(F& f, const char* name) {
        f = reinterpret_cast<F>(Find(name));
        return f != nullptr;
    }

private:
    void* Find(const char* name);

    void* FHandle = nullptr;
    std::string FError;
};

}  // namespace zt::platform
