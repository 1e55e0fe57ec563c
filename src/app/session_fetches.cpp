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
        if (f.size() != 3 || f[1].empty() || f[2].empty()) continue;
        TScInfo sc;
        sc.SC = static_cast<uint8_t>(StrToIntDef(f[0], 0));
        sc.CnName = f[1];
        sc.EngName = f[2];
        out.push_back(sc);
    }
    return out;
}

std::string LogoFileName(int language) { return language == HSL_ENG ? "clientLogo2_ENG.png" : "clientLogo2.png"; }

bool RunSessionStartFetches(THttpGetter& http, const std::string& serverUrl, int32_t userId, int language,
                            const std::string& logoPath, TClientConfigX& config) {
    try {
        std::string id = std::to_string(userId);
        config.ScInfos() = ParseSecurityLevels(http.GetText(serverUrl + "/user?opr=sc&userid=" + id));
        config.SetFileExtInfo(http.GetText(serverUrl + "/linkX?opr=clientconfig&userid=" + id));
        std::string logo = http.GetBytes(
            serverUrl + (language == HSL_ENG ? "/static/clientLogo_ENG2.png" : "/static/clientLogo2.png"));
        if (logo.empty()) return false;
        WriteFileAtomic(logoPath, logo, 0644);
        return true;
    } catch (const std::exception&) {
        return false;
    }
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
