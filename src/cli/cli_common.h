// Shared pieces of the ztcli commands: a protocol client made from the stored settings, argument
// parsing, error output and the progress bar.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "protocol/robot_client.h"

namespace zt::cli {

// A client as every window makes one: host, port, TLS, session identity and language from the
// settings ("qrn.sys" in the config folder); the read timeout is --timeout when given, else
// defaultTimeoutMs.
std::unique_ptr<TRobotTcpClient> MakeClient(const Options& options, int defaultTimeoutMs = 30000);

// "ztcli: " + text on standard error.
void PrintError(const std::string& text);
// The usage line on standard error; returns kExitUsage.
int UsageError(const std::string& usage);

// Decimal integers; nothing for any other text.
std::optional<int64_t> ParseInt64(const std::string& text);
std::optional<int32_t> ParseInt32(const std::string& text);

// Positional arguments and "--name value" / "--flag" options of one command.
struct TArgs {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> values;  // --name value
    std::vector<std::string> flags;                           // --flag
    bool ok = true;
    bool Has(const std::string& flag) const;
    std::optional<std::string> Value(const std::string& name) const;
};
// valueOptions take a value, flagOptions none; any other "--..." makes the result not ok.
TArgs ParseArgs(const std::vector<std::string>& args, const std::vector<std::string>& valueOptions,
                const std::vector<std::string>& flagOptions);

// Shows the transfer progress of client on standard error while it is a terminal.
void AttachProgress(TRobotTcpClient& client);

}  // namespace zt::cli
