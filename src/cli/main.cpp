#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_registry.h"

namespace zt::cli {

std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

namespace {

void PrintUsage() {
    std::cerr << "usage: ztcli [--timeout MS] COMMAND [ARGS]\n";
    for (const auto& c : Registry()) std::cerr << "  " << c.usage << "\n";
}

}  // namespace
}  // namespace zt::cli

int main(int argc, char** argv) {
    using namespace zt::cli;
    std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    size_t i = 0;
    while (i < args.size() && args[i].rfind("--", 0) == 0) {
        if (args[i] == "--timeout" && i + 1 < args.size()) {
            char* end = nullptr;
            const long v = std::strtol(args[i + 1].c_str(), &end, 10);
            if (end == args[i + 1].c_str() || *end != '\0' || v < 0 || v > 24L * 3600 * 1000) {
                std::cerr << "ztcli: --timeout takes milliseconds\n";
                return kExitUsage;
            }
            options.timeoutMs = static_cast<int>(v);
            i += 2;
        } else {
            std::cerr << "ztcli: unknown option " << args[i] << "\n";
            return kExitUsage;
        }
    }
    if (i >= args.size() || args[i] == "help") {
        PrintUsage();
        return i >= args.size() ? kExitUsage : kExitOk;
    }
    const std::string name = args[i];
    std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());
    for (const auto& c : Registry()) {
        if (c.name == name) return c.run(options, rest);
    }
    std::cerr << "ztcli: unknown command " << name << "\n";
    PrintUsage();
    return kExitUsage;
}
