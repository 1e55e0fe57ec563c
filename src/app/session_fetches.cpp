/*
 * Fetches three things from the server in a fixed order through a THttpGetter: the security
 * levels, the file-type settings text and the logo bytes. The fetch half catches any exception, so
 * each step that finished before the failure keeps its value in the result and the later ones stay
 * empty. The apply half writes only the values that are present into the config and stores a
 * non-empty logo in a file. TSSLHttpGetter opens a new TSSLHttp for each request, with its SSL
 * flag and read timeout.
 */
#include "app/session_fetches.h"

#include <exception>
#include <sstream>

#include "common/strutil.h"
#include "common/textfile.h"
#include "protocol/ssl_http.h"

namespace zt {

std::vector<TScInfo> ParseSecurityLevels(const std::string& reply) {
    std::vector<TScInfo> out;
    for (const std::string& item : SplitText(reply, ';')) {
        std::vector<std::string> f = SplitText(item, ',');
        // Besides items without exactly three fields, items with an empty Chinese or English name
        // are skipped. For example, "1,A,B;2,,C;3,D" gives one level.
        if (f.size() != 3 || f[1].empty() || f[2].empty()) continue;
        TScInfo sc;
        // A number field that does not parse gives level 0.
        sc.SC = static_cast<uint8_t>(StrToIntDef(f[0], 0));
        sc.CnName = f[1];
        sc.EngName = f[2];
        out.push_back(sc);
    }
    return out;
}

// The local file name is not the server path that FetchSessionStart asks for.
std::string LogoFileName(int language) { return language == HSL_ENG ? "clientLogo2_ENG.png" : "clientLogo2.png"; }

TSessionFetchResult FetchSessionStart(THttpGetter& http, const std::string& serverUrl, int32_t userId, int language) {
    TSessionFetchResult r;
    // The steps run in order, and an exception skips the rest. If the second request throws,
    // Levels is already set while FileExtInfo and Logo stay empty.
    try {
        const std::string id = std::to_string(userId);
        r.Levels = ParseSecurityLevels(http.GetText(serverUrl + "/user?opr=sc&userid=" + id));
        r.FileExtInfo = http.GetText(serverUrl + "/linkX?opr=clientconfig&userid=" + id);
        r.Logo = http.GetBytes(serverUrl +
                               (language == HSL_ENG ? "/static/clientLogo_ENG2.png" : "/static/clientLogo2.png"));
    } catch (const std::exception&) {
    }
    return r;
}

bool ApplySessionStartFetches(const TSessionFetchResult& r, const std::string& logoPath, TClientConfigX& config) {
    if (r.Levels) config.ScInfos() = *r.Levels;
    if (r.FileExtInfo) config.SetFileExtInfo(*r.FileExtInfo);
    // The levels and settings above are stored even when no logo came, and the result is then
    // false.
    if (r.Logo.empty()) return false;
    try {
        WriteFileAtomic(logoPath, r.Logo, 0644);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool RunSessionStartFetches(THttpGetter& http, const std::string& serverUrl, int32_t userId, int language,
                            const std::string& logoPath, TClientConfigX& config) {
    return ApplySessionStartFetches(FetchSessionStart(http, serverUrl, userId, language), logoPath, config);
}

std::string TSSLHttpGetter::GetText(const std::string& url) {
    TSSLHttp http(1, FSsl);
    http.ReadTimeout = FTimeout;
    return http.Get(url);
}

std::string TSSLHttpGetter::GetBytes(const std::string& url) {
    TSSLHttp http(1, FSsl);
    http.ReadTimeout = FTimeout;
    std::ostringstream out;
    http.Get(url, out);
    return out.str();
}

}  // namespace zt
