// What preview and view-copy windows ask of the server: downloads of the shown document, the
// print-operation log, the attachment right, and the read-only view copy of code 14.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "common/language.h"

namespace zt {

class TClientConfigX;
class TRobotTcpClient;
struct TTransferProgress;

// Server address and session of the signed-in user, taken from the settings when a window opens.
struct TPreviewServer {
    std::string Host = "127.0.0.1";
    int Port = 8088;
    bool IsSSL = false;
    std::string UserId;     // the session identity
    std::string ServerUrl;  // "http://host:port" for the web endpoints
    THS_Language Language = HSL_NONE;

    static TPreviewServer FromConfig(TClientConfigX& config);
    static TPreviewServer FromConfig();
};

// A protocol client for this server, reporting each block to progress when there is one.
std::unique_ptr<TRobotTcpClient> MakePreviewClient(const TPreviewServer& server, int readTimeout = 30000,
                                                   TTransferProgress* progress = nullptr);

// Downloads one version (-1 the current one) for preview into dest; true on result code 10, else
// false with the client's error text (dest is then removed). progress: gets each block and breaks
// the transfer when cancelled.
bool PreviewDownloadToFile(const TPreviewServer& server, int64_t fileKey, int32_t fileVer, const std::string& hashPs,
                           const std::string& dest, std::string& errorText, TTransferProgress* progress = nullptr);

// Command 53 with the operation (62 printed, 63 print preview); the reply and failures are ignored.
void LogPreviewOperation(const TPreviewServer& server, int64_t fileKey, int32_t operation);
inline constexpr int32_t kOprPrinted = 62;
inline constexpr int32_t kOprPrintPreview = 63;

// Right 34 (download) of the user for the document, from the server's /getPower page (4 s read
// limit). Any failure counts as no right; stop breaks the request off (no right either).
inline constexpr int kDownloadRight = 34;
bool FetchDownloadRight(const TPreviewServer& server, int64_t fileKey, std::stop_token stop = {});

// Name, size and current version of a document (command 37, 4 s read limit); Known false when the
// server does not answer or refuses.
struct TDocumentInfo {
    bool Known = false;
    std::string Name;
    int64_t Size = 0;
    int32_t Version = 0;
};
TDocumentInfo FetchDocumentInfo(const TPreviewServer& server, int64_t fileKey);
// "980 B", "12.5 KB", "3.1 MB", "1.2 GB".
std::string FormatDocumentSize(int64_t bytes);

// Opens a local file with the desktop's default program for its type; false with a reason when
// there is none or it cannot be started.
using TDefaultOpener = std::function<bool(const std::string& path, std::string& reason)>;

// Code 14: deletes the earlier view copies, downloads the document as a read-only (0444) copy
// "<name>_dx.<ext>" in the temporary folder and opens it. False with msg on failure ("File
// parameter error!", the client's error text, or the open failure text).
class TViewCopy {
public:
    TViewCopy(TPreviewServer server, std::string tempFolder, TDefaultOpener opener)
        : FServer(std::move(server)), FTempFolder(std::move(tempFolder)), FOpener(std::move(opener)) {}
    bool Open(const std::string& cmd, std::string& msg);
    // Open in two steps: the download (the network part; progress gets each block and breaks the
    // transfer when cancelled) and the opening of the copy it made.
    bool Download(const std::string& cmd, std::string& msg, TTransferProgress* progress = nullptr);
    bool OpenDownloaded(std::string& msg);
    // The copy of the last Open ("" before).
    const std::string& LocalPath() const { return FLocalPath; }

private:
    TPreviewServer FServer;
    std::string FTempFolder;
    TDefaultOpener FOpener;
    std::string FLocalPath;
};

}  // namespace zt
