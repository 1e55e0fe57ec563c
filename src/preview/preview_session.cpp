/*
 * Turns the signed-in user's server settings into protocol and HTTP requests for preview windows.
 * Each call builds a fresh client from a TPreviewServer through MakePreviewClient, so calls share
 * no connection. Downloads remove their target on any result code other than 10. TViewCopy keeps
 * the path of its last successful download in FLocalPath, and Download must succeed before
 * OpenDownloaded has a file to open.
 */
#include "preview/preview_session.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "common/clientconfig.h"
#include "common/rights.h"
#include "common/strutil.h"
#include "common/tagtext.h"
#include "preview/preview_select.h"
#include "preview/preview_texts.h"
#include "protocol/robot_client.h"
#include "protocol/ssl_http.h"
#include "protocol/transfer_progress.h"

namespace zt {

std::unique_ptr<TRobotTcpClient> MakePreviewClient(const TPreviewServer& s, int readTimeout,
                                                   TTransferProgress* progress) {
    TRobotClientSettings c;
    c.ServerHost = s.Host;
    c.ServerPort = s.Port;
    c.IsSSL = s.IsSSL;
    c.EncryptUserID = s.UserId;
    c.Language = s.Language;
    c.ReadTimeout = readTimeout;
    auto client = MakeRobotClient(c);
    // The lambdas keep the raw progress pointer, and PIsBreak points into it, so progress must
    // outlive the client.
    if (progress) {
        client->PIsBreak = &progress->Break;
        client->OnTransmitState = [progress](TRobotTcpClient&, int64_t all, int64_t done) {
            progress->Block(all, done);
        };
        client->OnTransmitOver = [progress](TRobotTcpClient&, int64_t all, int64_t done) { progress->End(all, done); };
    }
    return client;
}

TPreviewServer TPreviewServer::FromConfig(TClientConfigX& config) {
    TPreviewServer s;
    s.Host = config.ServerHost();
    s.Port = config.ServerPort();
    s.IsSSL = config.IsSSL();
    s.UserId = config.EncryptUserID();
    s.ServerUrl = config.ServerUrl();
    s.Language = config.SysLanguage();
    return s;
}

// Reads the settings from the shared ClientConfig().
TPreviewServer TPreviewServer::FromConfig() { return FromConfig(ClientConfig()); }

bool PreviewDownloadToFile(const TPreviewServer& server, int64_t fileKey, int32_t fileVer, const std::string& hashPs,
                           const std::string& dest, std::string& errorText, TTransferProgress* progress) {
    auto client = MakePreviewClient(server, 30000, progress);
    uint8_t code = client->DownloadFile(dest, PreviewDownloadCond(hashPs, fileVer), fileKey);
    // The error text is copied on success too.
    errorText = client->GetLastError();
    if (code == 10) return true;
    std::error_code ignored;
    std::filesystem::remove(dest, ignored);  // a broken-off or refused download leaves no part behind
    return false;
}

void LogPreviewOperation(const TPreviewServer& server, int64_t fileKey, int32_t operation) {
    try {
        // Uses a temporary client with the default 30 s read limit. Any exception from building
        // the client or sending is swallowed below.
        MakePreviewClient(server)->RecordOperation(fileKey, operation);
    } catch (...) {
        // The log never holds printing back.
    }
}

bool FetchDownloadRight(const TPreviewServer& server, int64_t fileKey, std::stop_token stop) {
    try {
        TSSLHttp http(1, server.IsSSL);
        http.ReadTimeout = 4000;
        http.Stop = std::move(stop);
        // Caps the reply text at 1 MiB.
        http.MaxTextSize = 1024 * 1024;
        std::string reply =
            http.Get(server.ServerUrl + "/getPower?filekey=" + std::to_string(fileKey) + "&uid=" + server.UserId);
        // Any exception, including a stop or a timeout, is caught below and counts as no right.
        return ParsePowers(reply).Has(kDownloadRight);
    } catch (...) {
        return false;
    }
}

TDocumentInfo FetchDocumentInfo(const TPreviewServer& server, int64_t fileKey) {
    TDocumentInfo info;
    try {
        std::string reply;
        MakePreviewClient(server, 4000)->GetResourceInfo(reply, fileKey);
        // A reply without a Size tag leaves Known false.
        if (GetTagValue(reply, "Size").empty()) return info;
        info.Name = GetTagValue(reply, "Name");
        info.Size = StrToInt64Def(GetTagValue(reply, "Size"), 0);
        // A missing or unparsable version reads as 0.
        info.Version = StrToIntDef(GetTagValue(reply, "Ver"), 0);
        info.Known = true;
    } catch (...) {
        // Unknown details leave the notice without them.
    }
    return info;
}

std::string FormatDocumentSize(int64_t bytes) {
    // Negative sizes print as "0 B".
    if (bytes < 1024) return std::to_string(bytes < 0 ? 0 : bytes) + " B";
    static const char* units[] = {"KB", "MB", "GB", "TB"};
    double v = static_cast<double>(bytes);
    int u = -1;
    // Divides by 1024 until the value is below 1024 or the unit is TB. For example, 1536 gives 1.5
    // with u 0, so the text is "1.5 KB". The loop runs at least once because bytes is at least
    // 1024 here, so u is never -1 when it indexes units.
    while (v >= 1024 && u < 3) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    return buf;
}

// Short-circuits: nothing is opened when the download fails.
bool TViewCopy::Open(const std::string& cmd, std::string& msg) { return Download(cmd, msg) && OpenDownloaded(msg); }

bool TViewCopy::Download(const std::string& cmd, std::string& msg, TTransferProgress* progress) {
    // Cleared first, so a failed call leaves LocalPath empty.
    FLocalPath.clear();
    int64_t key = StrToInt64Def(GetTagValue(cmd, "filekey"), 0);
    // A missing or unparsable filekey parses to 0 and is refused before any network use.
    if (key == 0) {
        msg = "File parameter error!";
        return false;
    }
    // Without filever the version is -1, so the request asks for the current version.
    int32_t ver = StrToIntDef(GetTagValue(cmd, "filever"), -1);
    std::string name = GetTagValue(cmd, "filename");
    // Earlier copies are deleted before the new path is chosen; their count is not used.
    DeleteViewCopies(FTempFolder);
    FLocalPath = ViewCopyPath(FTempFolder, name);
    auto client = MakePreviewClient(FServer, 12000, progress);
    uint8_t code = client->DownloadFile(FLocalPath, ViewCopyDownloadCond(ver), key);
    if (code != 10) {
        msg = client->GetLastError();
        std::error_code ignored;
        std::filesystem::remove(FLocalPath, ignored);  // a part of the document is no copy to open
        FLocalPath.clear();
        return false;
    }
    ::chmod(FLocalPath.c_str(), 0444);
    return true;
}

bool TViewCopy::OpenDownloaded(std::string& msg) {
    std::string reason;
    // A missing opener counts as a failure with an empty reason, which gives the OpenFailed text.
    if (!FOpener || !FOpener(FLocalPath, reason)) {
        // A refusal (a type the desktop would run) names the type; other failures the plain text.
        msg = reason.empty() ? TPreviewTexts::For(FServer.Language).OpenFailed : reason;
        return false;
    }
    return true;
}

}  // namespace zt
