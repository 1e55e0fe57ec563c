/*
 * Parses the global options that come before the command word, then dispatches on that word
 * through the Registry. Each sub-command file fills the Registry with namespace-scope Registrar
 * objects during static initialisation, so every command is listed before main runs. The help text
 * is built from each command's usage string in registration order. A --help or -h anywhere among a
 * known command's arguments shows that command's help instead of running it. The stored-password
 * migration runs only when a registered command is about to run.
 */
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "common/clientconfig.h"
#include "platform/secret_store.h"
#include "protocol/tls_trust.h"

namespace zt::cli {

// The list is a function-local static, so it is built on first use. This stays correct even when a
// Registrar in another file calls it during static initialisation, before this file's globals
// would otherwise exist.
std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

namespace {

// Printed after the per-command lines, both for --help and after usage errors.
const char* kTail =
    "Options (before COMMAND):\n"
    "  --timeout MS   read timeout of every server exchange, in milliseconds\n"
    "  --pin sha256//BASE64\n"
    "                 accept only the server certificate with this public key (see \"ztcli trust\")\n"
    "  --insecure     do not check server certificates (anyone on the path can act as the server)\n"
    "  --help, -h     this text; \"ztcli help COMMAND\" or \"ztcli COMMAND --help\" shows one command\n"
    "  --version      the program's version\n"
    "Exit status: 0 done, 1 refused by the server or failed (the reason on stderr), 2 bad usage.\n";

// Commands appear in the order they were pushed. Within one file that is definition order; across
// files the C++ standard leaves it unspecified.
void PrintUsage(std::ostream& out) {
    out << "usage: ztcli [--timeout MS] [--pin PIN] [--insecure] COMMAND [ARGS]\n";
    for (const auto& c : Registry()) out << "  " << c.usage << "\n";
    out << kTail;
}

const Command* Find(const std::string& name) {
    for (const auto& c : Registry())
        if (c.name == name) return &c;
    return nullptr;
}

// Only --timeout is shown in the prefix here, unlike the full usage line. An unknown name is a
// usage error (exit 2).
int CommandHelp(const std::string& name) {
    const Command* c = Find(name);
    if (!c) {
        std::cerr << "ztcli: unknown command " << name << "\n";
        return kExitUsage;
    }
    std::cout << "usage: ztcli [--timeout MS] " << c->usage << "\n"
              << "Exit status: 0 done, 1 refused by the server or failed (the reason on stderr), 2 bad usage.\n";
    return kExitOk;
}

}  // namespace
}  // namespace zt::cli

int main(int argc, char** argv) {
    using namespace zt::cli;
    std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    size_t i = 0;
    // Option parsing stops at the first argument that does not start with '-', so everything after
    // the command word belongs to the command. A --timeout or --pin with no value after it falls
    // through to "unknown option".
    while (i < args.size() && args[i].rfind("-", 0) == 0) {
        if (args[i] == "--help" || args[i] == "-h") {
            PrintUsage(std::cout);
            return kExitOk;
        }
        if (args[i] == "--version") {
            std::cout << "ztcli " << ZT_VERSION_TEXT << "\n";
            return kExitOk;
        }
        if (args[i] == "--timeout" && i + 1 < args.size()) {
            char* end = nullptr;
            const long v = std::strtol(args[i + 1].c_str(), &end, 10);
            // Accepts 0 through 86,400,000 (one day). "5s" is rejected because end stops at 's',
            // and "" is rejected because end does not move.
            if (end == args[i + 1].c_str() || *end != '\0' || v < 0 || v > 24L * 3600 * 1000) {
                std::cerr << "ztcli: --timeout takes milliseconds\n";
                return kExitUsage;
            }
            options.timeoutMs = static_cast<int>(v);
            i += 2;
        } else if (args[i] == "--pin" && i + 1 < args.size()) {
            if (!zt::IsValidPin(args[i + 1])) {
                std::cerr << "ztcli: --pin takes sha256// and the base64 SHA-256 of the server's public key\n";
                return kExitUsage;
            }
            zt::TTlsTrust::Instance().PinForRun("", 0, args[i + 1]);
            i += 2;
        } else if (args[i] == "--insecure") {
            std::cerr << "ztcli: warning: --insecure: server certificates are not checked\n";
            // ztcli trust turns this back off for its own probe.
            zt::TTlsTrust::Instance().SetInsecure(true);
            ++i;
        } else {
            std::cerr << "ztcli: unknown option " << args[i] << "\n";
            PrintUsage(std::cerr);
            return kExitUsage;
        }
    }
    // Options alone, with no command word, print the usage on stderr and exit 2.
    if (i >= args.size()) {
        PrintUsage(std::cerr);
        return kExitUsage;
    }
    const std::string name = args[i];
    std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());
    // "help" is not in the Registry, so it is handled before the lookup.
    if (name == "help") {
        if (rest.empty()) {
            PrintUsage(std::cout);
            return kExitOk;
        }
        return CommandHelp(rest[0]);
    }
    if (const Command* c = Find(name)) {
        // --help wins even when it would have been the value of a command's own option.
        for (const auto& a : rest)
            if (a == "--help" || a == "-h") return CommandHelp(name);
        // A password an earlier version kept in the settings file moves into the desktop keyring.
        zt::platform::MigrateStoredPassword(zt::ClientConfig());
        return c->run(options, rest);
    }
    std::cerr << "ztcli: unknown command " << name << "\n";
    PrintUsage(std::cerr);
    return kExitUsage;
}
