// ztcli upload, newver, download, download2, lock, unlock, candownload and delete: documents.
#include <iostream>

#include "cli/cli_common.h"
#include "common/tidyfile.h"

namespace zt::cli {
namespace {

const char* kUploadUsage = "upload OWNER FOLDER FILE [--sub SUBFOLDER]";
const char* kNewverUsage = "newver KEY FILE [--cond TEXT]";
const char* kDownloadUsage = "download KEY PATH [--cond TEXT]";
const char* kDownload2Usage = "download2 KEY PATH";
const char* kLockUsage = "lock KEY";
const char* kUnlockUsage = "unlock KEY";
const char* kCanDownloadUsage = "candownload KEY";
const char* kDeleteUsage = "delete OWNER KEY";

// Prints "code=<n>"; exit status 0 when the code is one of the successes, else 1 with the client's
// error text.
int Finish(TRobotTcpClient& client, int code, std::initializer_list<int> success, const std::string& extra = "") {
    std::cout << "code=" << code << extra << std::endl;
    for (int s : success)
        if (code == s) return kExitOk;
    const std::string err = client.GetLastError();
    PrintError(err.empty() ? client.GetDesc(static_cast<uint8_t>(code)) : err);
    return kExitFailed;
}

int Upload(const Options& options, const std::vector<std::string>& raw) {
    // Only --sub takes a value; any other option makes the usage error appear.
    const TArgs args = ParseArgs(raw, {"--sub"}, {});
    if (!args.ok || args.positional.size() != 3) return UsageError(kUploadUsage);
    const auto owner = ParseInt32(args.positional[0]);
    const auto folder = ParseInt64(args.positional[1]);
    // The owner must fit 32 bits, while the folder is a 64-bit value.
    if (!owner || !folder) return UsageError(kUploadUsage);
    auto client = MakeClient(options);
    AttachProgress(*client);
    const TTidyFile file = MakeLocalTidyFile(args.positional[2]);
    int64_t key = 0;
    // Without --sub, an empty subfolder is passed. UploadFile fills key, which is printed after
    // the code.
    const uint8_t code = client->UploadFile(*owner, args.Value("--sub").value_or(""), key, file, *folder);
    return Finish(*client, code, {3, 29}, " key=" + std::to_string(key));
}

int NewVer(const Options& options, const std::vector<std::string>& raw) {
    const TArgs args = ParseArgs(raw, {"--cond"}, {});
    if (!args.ok || args.positional.size() != 2) return UsageError(kNewverUsage);
    const auto key = ParseInt64(args.positional[0]);
    if (!key) return UsageError(kNewverUsage);
    auto client = MakeClient(options);
    AttachProgress(*client);
    const uint8_t code = client->UploadFile2(args.positional[1], args.Value("--cond").value_or(""), *key);
    // A zero code with no error text from the client is reported as a missing local file.
    if (code == 0 && client->GetLastError().empty()) {
        std::cout << "code=0" << std::endl;
        PrintError("file does not exist: " + args.positional[1]);
        return kExitFailed;
    }
    return Finish(*client, code, {3, 29});
}

int Download(const Options& options, const std::vector<std::string>& raw) {
    const TArgs args = ParseArgs(raw, {"--cond"}, {});
    if (!args.ok || args.positional.size() != 2) return UsageError(kDownloadUsage);
    const auto key = ParseInt64(args.positional[0]);
    if (!key || args.positional[1].empty()) return UsageError(kDownloadUsage);
    auto client = MakeClient(options);
    AttachProgress(*client);
    const uint8_t code =
        client->DownloadFile(args.positional[1], args.Value("--cond").value_or("[IsReplace]True[/IsReplace]"), *key);
    return Finish(*client, code, {10});
}

int Download2(const Options& options, const std::vector<std::string>& args) {
    // download2 takes no options; its arguments go straight to the key and path.
    if (args.size() != 2) return UsageError(kDownload2Usage);
    const auto key = ParseInt64(args[0]);
    if (!key || args[1].empty()) return UsageError(kDownload2Usage);
    auto client = MakeClient(options);
    AttachProgress(*client);
    return Finish(*client, client->DownloadFile2(args[1], *key), {10});
}

int Lock(const Options& options, const std::vector<std::string>& args) {
    const auto key = args.size() == 1 ? ParseInt64(args[0]) : std::nullopt;
    if (!key) return UsageError(kLockUsage);
    auto client = MakeClient(options);
    return Finish(*client, client->LockFile(*key), {1});
}

int Unlock(const Options& options, const std::vector<std::string>& args) {
    const auto key = args.size() == 1 ? ParseInt64(args[0]) : std::nullopt;
    if (!key) return UsageError(kUnlockUsage);
    auto client = MakeClient(options);
    // Unlock always passes true as the first argument to UnLockFile.
    return Finish(*client, client->UnLockFile(true, *key), {1});
}

int CanDownload(const Options& options, const std::vector<std::string>& args) {
    const auto key = args.size() == 1 ? ParseInt64(args[0]) : std::nullopt;
    if (!key) return UsageError(kCanDownloadUsage);
    auto client = MakeClient(options);
    // Any std::exception from this call is printed and gives exit 1 instead of ending the program.
    try {
        return Finish(*client, client->CanDownloadFile(*key), {10});
    } catch (const std::exception& e) {
        PrintError(e.what());
        return kExitFailed;
    }
}

int Delete(const Options& options, const std::vector<std::string>& args) {
    if (args.size() != 2) return UsageError(kDeleteUsage);
    const auto owner = ParseInt32(args[0]);
    const auto key = ParseInt64(args[1]);
    if (!owner || !key) return UsageError(kDeleteUsage);
    auto client = MakeClient(options);
    const uint8_t code = client->DeleteFile(*owner, *key);
    // Delete does not use Finish: only code 1 succeeds, and the error always comes from GetDesc,
    // never from GetLastError.
    std::cout << "code=" << static_cast<int>(code) << std::endl;
    if (code != 1) {
        PrintError(client->GetDesc(code));
        return kExitFailed;
    }
    return kExitOk;
}

// Each command is registered during static initialisation under its name, with its usage line as
// help.
Registrar rUpload{"upload", kUploadUsage, Upload};
Registrar rNewver{"newver", kNewverUsage, NewVer};
Registrar rDownload{"download", kDownloadUsage, Download};
Registrar rDownload2{"download2", kDownload2Usage, Download2};
Registrar rLock{"lock", kLockUsage, Lock};
Registrar rUnlock{"unlock", kUnlockUsage, Unlock};
Registrar rCanDownload{"candownload", kCanDownloadUsage, CanDownload};
Registrar rDelete{"delete", kDeleteUsage, Delete};

}  // namespace
}  // namespace zt::cli
