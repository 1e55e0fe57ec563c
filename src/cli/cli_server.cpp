// ztcli status and post: the server's status and one raw framed command.
#include <iostream>

#include "cli/cli_common.h"

namespace zt::cli {
namespace {

const char* kStatusUsage = "status";
const char* kPostUsage = "post NUMBER [BODY]";

int Status(const Options& options, const std::vector<std::string>& args) {
    if (!args.empty()) return UsageError(kStatusUsage);
    auto client = MakeClient(options);
    // Command 22 with an empty body, as the status query sends it; a failed exchange reads as 20.
    const uint8_t type = client->GetServerStatus();
    std::cout << static_cast<int>(type) << std::endl;
    if (type == RC_ServerStatusFailed && !client->GetLastError().empty()) {
        PrintError(client->GetLastError());
        return kExitFailed;
    }
    return kExitOk;
}

int Post(const Options& options, const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) return UsageError(kPostUsage);
    const auto number = ParseInt32(args[0]);
    if (!number || *number < 0 || *number > 255) return UsageError(kPostUsage);
    auto client = MakeClient(options);
    std::string text;
    uint8_t type = 0;
    try {
        type = client->ApiPostText(static_cast<uint8_t>(*number), args.size() > 1 ? args[1] : "", text);
    } catch (const std::exception& e) {
        PrintError(e.what());
        return kExitFailed;
    }
    if (type > 32 && type < 127) {
        std::cout << static_cast<char>(type) << "\n";
    } else {
        std::cout << static_cast<int>(type) << "\n";
    }
    std::cout << text << std::endl;
    return kExitOk;
}

Registrar rStatus{"status", kStatusUsage, Status};
Registrar rPost{"post", kPostUsage, Post};

}  // namespace
}  // namespace zt::cli
