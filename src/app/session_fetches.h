// The web fetches after every successful sign-in: the security levels, the file-type settings and
// the logo. Any failure ends the sequence silently; later steps are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/clientconfig.h"

namespace zt {

// How the fetches reach the server (TSSLHttp in the client, a script in tests). Both throw on failure.
class THttpGetter {
public:
    virtual ~THttpGetter() = default;
    virtual std::string GetText(const std::string& url) = 0;
    virtual std::string GetBytes(const std::string& url) = 0;
};

// The levels of a "/user?opr=sc" reply: ";"-separated items of three ","-separated fields (number,
// Chinese name, English name); items without exactly three fields are skipped.
std::vector<TScInfo> ParseSecurityLevels(const std::string& reply);

// Logo file of the language in the config folder: "clientLogo2_ENG.png" or "clientLogo2.png".
std::string LogoFileName(int language);

// What the fetches brought back. A step's value is there only when it and every step before it
// succeeded (the sequence ends at the first failure).
struct TSessionFetchResult {
    std::optional<std::vector<TScInfo>> Levels;
    std::optional<std::string> FileExtInfo;
    std::string Logo;  // the picture's bytes; empty: none
};

// The network half: asks serverUrl and touches nothing else (it runs off the interface thread).
TSessionFetchResult FetchSessionStart(THttpGetter& http, const std::string& serverUrl, int32_t userId, int language);
// The local half: stores what came back into config and the logo into logoPath. Returns true when a
// new logo was saved.
bool ApplySessionStartFetches(const TSessionFetchResult& result, const std::string& logoPath, TClientConfigX& config);

// Both halves in one go: the fetches against serverUrl into config (security levels, FileExtInfo)
// and logoPath. Returns true when a new logo was saved.
bool RunSessionStartFetches(THttpGetter& http, const std::string& serverUrl, int32_t userId, int language,
                            const std::string& logoPath, TClientConfigX& config);

// THttpGetter over TSSLHttp with the given SSL flag and read timeout.
class TSSLHttpGetter : public THttpGetter {
public:
    TSSLHttpGetter(bool ssl, int readTimeoutMs) : FSsl(ssl), FTimeout(readTimeoutMs) {}
    std::string GetText(const std::string& url) override;
    std::string GetBytes(const std::string& url) override;

private:
    bool FSsl;
    int FTimeout;
};

}  // namespace zt
