// Resources compiled into the program, found by name and type as on Windows, and the unpacking of a
// ZIP resource into a folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zt::platform {

struct TResource {
    const unsigned char* Data = nullptr;
    size_t Size = 0;
};

// Makes bytes known under (name, type); names and types compare without regard to ASCII case. The
// bytes must live as long as the program (static data). Use at namespace scope:
//   static zt::platform::ResourceRegistrar r{"IDR_X", "ZIP", bytes, sizeof bytes};
bool RegisterResource(std::string_view name, std::string_view type, const unsigned char* data, size_t size);
struct ResourceRegistrar {
    ResourceRegistrar(std::string_view name, std::string_view type, const unsigned char* data, size_t size) {
        RegisterResource(name, type, data, size);
    }
};

// The resource, or an empty one (Data null) when there is none.
TResource FindResource(std::string_view name, std::string_view type);

// Unpacks the ZIP resource into folder (which must exist): its bytes go to folder +
// "tmpfilesnx.zip", and every entry whose target does not exist yet is extracted (sub-folders
// created); existing files are never overwritten and the temporary archive is deleted at the end.
// Entries whose names would leave the folder (absolute, "..") are skipped. Returns the number of
// files extracted; -1 when the resource is missing or the archive cannot be opened.
int UnpackZipResource(std::string_view name, std::string_view type, const std::string& folder);

// The OpenSSL libraries of the Windows build ride in the resource "IDR_S_SSL_001"; here the system's
// OpenSSL is linked, so nothing is carried and this unpacks only when such a resource is present.
void ExtractOpenSslLibraries(const std::string& programFolder);

}  // namespace zt::platform
