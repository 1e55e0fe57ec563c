/*
 * Carries out uploads against the server. TServerUploadRemote builds a fresh client from
 * ClientConfig for each file and keeps that call's error text. TPageUploader turns each page
 * bitmap into a JPEG beside it, sends it through any TUploadRemote, links the new key to an
 * archive record and deletes the JPEG. ArchiveLinkUrl builds the link address, ProgressPercent
 * scales transfer progress, and LoadWatermark fetches the watermark bitmap.
 */
#include "capture/capture_upload.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <sstream>

#include "capture/capture_pages.h"
#include "common/cipher.h"
#include "common/clientconfig.h"
#include "common/folders.h"
#include "common/hashes.h"
#include "common/unicode.h"
#include "files/file_operator.h"
#include "protocol/robot_client.h"
#include "protocol/ssl_http.h"

namespace zt {

TServerUploadRemote::TServerUploadRemote(int readTimeoutMs) : FReadTimeout(readTimeoutMs) {}

uint8_t TServerUploadRemote::UploadFile(int32_t ownerId, int64_t folderId, const TTidyFile& file, int64_t& fileKey) {
    auto& cfg = ClientConfig();
    TRobotTcpClient client(cfg.IsSSL());
    client.SetHost(cfg.ServerHost());
    client.SetPort(cfg.ServerPort());
    // A timeout of 0 or less leaves the client's own read timeout in place.
    if (FReadTimeout > 0) client.SetReadTimeout(FReadTimeout);
    client.SetUserEncryptId(cfg.EncryptUserID());
    client.SetLanguage(cfg.SysLanguage());
    // OnProgress is checked when the upload starts, so setting it later does not reach this
    // transfer.
    if (OnProgress)
        client.OnTransmitState = [this](TRobotTcpClient&, int64_t all, int64_t done) { OnProgress(all, done); };
    const uint8_t code = client.UploadFile(ownerId, "", fileKey, file, folderId);
    // The error text is stored after every call that returns, whether it succeeded or not.
    FError = client.GetLastError();
    return code;
}

std::string TServerUploadRemote::HttpGet(const std::string& url) {
    TSSLHttp http(1, ClientConfig().IsSSL());
    return http.Get(url);
}

std::string ArchiveLinkUrl(bool isSSL, const std::string& host, int32_t port, int64_t fileKey, int32_t arcId,
                           int32_t userId) {
    // Example: key 42, record 7 and user 3 give
    // "[filekey]42[/filekey][arcid]7[/arcid][uid]3[/uid]", which is enciphered before it is
    // appended as sn.
    const std::string plain = "[filekey]" + std::to_string(fileKey) + "[/filekey][arcid]" + std::to_string(arcId) +
                              "[/arcid][uid]" + std::to_string(userId) + "[/uid]";
    return std::string(isSSL ? "https://" : "http://") + host + ":" + std::to_string(port) +
           "/arc/input2?opr=addfilekey&sn=" + EncryptText(plain, 3);
}

int ProgressPercent(int64_t size, int64_t sent) {
    if (size <= 0) return 100;
    // nearbyint follows the current rounding mode, which by default is nearest with halves to
    // even: size 200 gives 0 with 1 byte sent and 2 with 3 bytes sent.
    return static_cast<int>(std::nearbyint(static_cast<double>(sent) * 100.0 / static_cast<double>(size)));
}

TPageUploadResult TPageUploader::Run(const TPageUploadJob& job) {
    TPageUploadResult res;
    const std::string name = TrimControl(job.Name);
    const size_t count = job.Pages.size();
    TFileOperator fop;
    bool failed = false;
    for (size_t i = 0; i < count; ++i) {
        const std::string& page = job.Pages[i];
        const std::string jpeg = ExtractParentPath(page) + UploadBaseName(name, i, count) + ".jpg";
        if (OnPage) OnPage(i, jpeg);
        TImage24 img;
        // A page that fails to load or to convert stops the run, and the later pages are not
        // tried.
        if (!LoadBmpFile(page, img) || !SaveJpegFile(jpeg, img)) {
            res.Hint = FError + "cannot read " + page;
            res.LastKey = 0;
            failed = true;
            break;
        }
        TTidyFile rec;
        rec.Path = jpeg;
        rec.PathHash = static_cast<int64_t>(NameHash64(jpeg));
        rec.NameHash = static_cast<int32_t>(NameHash32(jpeg));
        fop.GetFileSizeAndModifyTime(jpeg, rec.Size, rec.ModifyDT);
        rec.Kind = TFileOperator::GetFileExtType2(jpeg);
        int64_t key = 0;
        try {
            // Only the key decides what follows. The result code is not looked at, and a raised
            // error counts as no key.
            FRemote.UploadFile(job.OwnerId, job.FolderId, rec, key);
        } catch (const std::exception&) {
            key = 0;
        }
        if (job.ArcId > 0 && key > 0) {
            bool ok = false;
            try {
                // Only a reply of exactly "ok" counts as linked; a raised error counts as a failed
                // link.
                ok = FRemote.HttpGet(ArchiveLinkUrl(job.IsSSL, job.Host, job.Port, key, job.ArcId, job.UserId)) == "ok";
            } catch (const std::exception&) {
            }
            if (!ok) {
                ++res.ArchiveFailures;
                if (OnArchiveFailed) OnArchiveFailed();
            }
        }
        // A page the server did not take has no key: it is left out of the key list.
        if (key > 0) res.Keys.push_back(key);
        res.LastKey = key;
        // The JPEG is deleted whether or not the server took it, and the source bitmap stays.
        std::remove(jpeg.c_str());
    }
    // The closing hint depends only on the last page: if it got a key, the run reads as done even
    // when earlier pages were refused.
    if (!failed) res.Hint = res.LastKey > 0 ? FOk : FError + FRemote.LastError();
    return res;
}

bool LoadWatermark(const std::string& serverUrl, TImage24& mark, int timeoutMs) {
    try {
        TSSLHttp http(1, serverUrl.rfind("https://", 0) == 0);
        http.ReadTimeout = timeoutMs;
        std::ostringstream body;
        http.Get(serverUrl + "/static/watermark.bmp", body);
        // A reply that is not a readable bitmap returns false, as does any raised error.
        return DecodeBmp(body.str(), mark);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace zt
