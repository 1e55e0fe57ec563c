// Uploading captured pages as numbered JPEG documents, the archive link of each new document, and
// the server's watermark picture.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/image24.h"
#include "common/tidyfile.h"

namespace zt {

// The server side of an upload: one file over the file channel, and a GET of a web address.
class TUploadRemote {
public:
    virtual ~TUploadRemote() = default;
    // The result code of the upload; FileKey the new document's key (0 when none came back).
    virtual uint8_t UploadFile(int32_t ownerId, int64_t folderId, const TTidyFile& file, int64_t& fileKey) = 0;
    virtual std::string LastError() = 0;
    // The reply text; raises on a transport or HTTP error.
    virtual std::string HttpGet(const std::string& url) = 0;
    // Progress of the running transfer: sent bytes of size.
    std::function<void(int64_t size, int64_t sent)> OnProgress;
};

// The real remote from the settings: server address, TLS, session identity and language.
class TServerUploadRemote : public TUploadRemote {
public:
    explicit TServerUploadRemote(int readTimeoutMs = 0);
    uint8_t UploadFile(int32_t ownerId, int64_t folderId, const TTidyFile& file, int64_t& fileKey) override;
    std::string LastError() override { return FError; }
    std::string HttpGet(const std::string& url) override;

private:
    int FReadTimeout;
    std::string FError;
};

// The archive link address: scheme, host and port of the settings, "/arc/input2?opr=addfilekey&sn="
// and the enciphered record.
std::string ArchiveLinkUrl(bool isSSL, const std::string& host, int32_t port, int64_t fileKey, int32_t arcId,
                           int32_t userId);

// Percent for the progress bar: Round(sent * 100 / size), halves to even, 100 for an empty file.
int ProgressPercent(int64_t size, int64_t sent);

struct TPageUploadResult {
    std::vector<int64_t> Keys;  // the keys of the pages the server took, in page order
    int64_t LastKey = 0;        // the key of the last page tried (0 when it failed)
    std::string Hint;           // the dialog's closing hint
    int ArchiveFailures = 0;
};

// One run of the upload dialog. Pages are the full paths of the page bitmaps; every page becomes
// a JPEG beside it, is uploaded, linked to the archive record when arcId > 0, and removed again.
// onArchiveFailed is called once per page whose link failed. A page that cannot be read ends the
// run with its error in the hint; pages already sent stay sent.
struct TPageUploadJob {
    std::string Name;  // as typed; trimmed here
    std::vector<std::string> Pages;
    int32_t OwnerId = 0;
    int32_t FolderId = 0;
    int32_t ArcId = 0;
    // Archive link parameters from the settings.
    bool IsSSL = false;
    std::string Host;
    int32_t Port = 0;
    int32_t UserId = 0;
};

class TPageUploader {
public:
    TPageUploader(TUploadRemote& remote, std::string okText, std::string errorText)
        : FRemote(remote), FOk(std::move(okText)), FError(std::move(errorText)) {}
    std::function<void()> OnArchiveFailed;
    std::function<void(size_t index, const std::string& jpegPath)> OnPage;
    TPageUploadResult Run(const TPageUploadJob& job);

private:
    TUploadRemote& FRemote;
    std::string FOk, FError;
};

// GET ServerUrl + "/static/watermark.bmp" with a 600 ms read timeout; false on any error (the
// watermark button then stays hidden).
bool LoadWatermark(const std::string& serverUrl, TImage24& mark, int timeoutMs = 600);

}  // namespace zt
