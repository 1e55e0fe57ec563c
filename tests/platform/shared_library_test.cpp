// Libraries opened when first needed: a missing library or function is an error with the loader's
// reason, never a crash; libcurl's table says why HTTP cannot work without it.
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

#include "protocol/curl_api.h"

namespace zt::platform {
namespace {

TEST(SharedLibrary, MissingLibrariesAndFunctionsAreErrorsWithTheirReason) {
    TSharedLibrary libc({"libzt-no-such-library.so.1", "libc.so.6"});  // the first that loads counts
    ASSERT_TRUE(libc.Loaded()) << libc.Error();
    size_t (*length)(const char*) = nullptr;
    ASSERT_TRUE(libc.Bind(length, "strlen"));
    EXPECT_EQ(length("four"), 4u);
    void (*nothing)() = reinterpret_cast<void (*)()>(1);
    EXPECT_FALSE(libc.Bind(nothing, "zt_no_such_function"));
    EXPECT_EQ(nothing, nullptr);
    EXPECT_FALSE(libc.Loaded());
    EXPECT_NE(libc.Error().find("zt_no_such_function"), std::string::npos) << libc.Error();

    TSharedLibrary missing({"libzt-no-such-library.so.1"});
    EXPECT_FALSE(missing.Loaded());
    EXPECT_NE(missing.Error().find("libzt-no-such-library.so.1"), std::string::npos) << missing.Error();
    EXPECT_FALSE(missing.Bind(length, "strlen"));
    EXPECT_EQ(length, nullptr);
}

TEST(SharedLibrary, CurlTableLoadsOnceOrSaysWhyHttpIsMissing) {
    std::string error;
    EXPECT_EQ(LoadCurlApi("libzt-no-such-curl.so.4", error), nullptr);
    EXPECT_EQ(error.rfind("HTTP not available: libcurl could not be loaded (", 0), 0u) << error;
    EXPECT_NE(error.find("libzt-no-such-curl.so.4"), std::string::npos) << error;

    const TCurlApi* api = CurlApi(&error);
    ASSERT_NE(api, nullptr) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(CurlApi(), api);  // looked up once
    EXPECT_STREQ(api->EasyStrerror(CURLE_OK), "No error");
}

}  // namespace
}  // namespace zt::platform
