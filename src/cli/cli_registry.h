// ztcli sub-commands register themselves here; main() dispatches on the first word.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zt::cli {

// Exit statuses of every sub-command.
constexpr int kExitOk = 0;      // succeeded by the operation's own success code
constexpr int kExitFailed = 1;  // refused by the server or failed (error text on stderr)
constexpr int kExitUsage = 2;   // wrong arguments

struct Options {
    int timeoutMs = -1;  // --timeout MS: overrides every client's read timeout; -1 = as the caller sets
};

using Handler = std::function<int(const Options&, const std::vector<std::string>& args)>;

struct Command {
    std::string name;
    std::string usage;  // one or more lines shown by "ztcli help"
    Handler run;
};

std::vector<Command>& Registry();

struct Registrar {
    Registrar(std::string name, std::string usage, Handler run) {
        Registry().push_back(Command{std::move(name), std::move(usage), std::move(run)});
    }
};

}  // namespace zt::cli
