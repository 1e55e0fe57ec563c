/*
 * Shared helpers for the ztcli commands: a protocol client configured from the stored settings,
 * strict number parsing, "--" option parsing and a throttled progress bar on standard error.
 * Commands call ParseArgs first, ParseInt64 or ParseInt32 on the positionals, then MakeClient and
 * optionally AttachProgress before the transfer. AttachProgress sets the client's two transfer
 * callbacks, which both draw through DrawBar.
 */
#include "cli/cli_common.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "common/clientconfig.h"

namespace zt::cli {

std::unique_ptr<TRobotTcpClient> MakeClient(const Options& options, int defaultTimeoutMs) {
    TRobotClientSettings s = RobotClientSettings(ClientConfig());
    // A negative timeoutMs means none was given, so the command's default applies.
    s.ReadTimeout = options.timeoutMs >= 0 ? options.timeoutMs : defaultTimeoutMs;
    return MakeRobotClient(s);
}

void PrintError(const std::string& text) { std::cerr << "ztcli: " << text << std::endl; }

int UsageError(const std::string& usage) {
    std::cerr << "usage: ztcli " << usage << std::endl;
    return kExitUsage;
}

std::optional<int64_t> ParseInt64(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be used and errno stay 0, so "12x" and out-of-range values give nothing.
    // Leading spaces and a "+" sign are still accepted by strtoll.
    if (end == text.c_str() || *end != '\0' || errno != 0) return std::nullopt;
    return v;
}

std::optional<int32_t> ParseInt32(const std::string& text) {
    const auto v = ParseInt64(text);
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(*v);
}

bool TArgs::Has(const std::string& flag) const {
    for (const auto& f : flags)
        if (f == flag) return true;
    return false;
}

std::optional<std::string> TArgs::Value(const std::string& name) const {
    for (const auto& [k, v] : values)
        if (k == name) return v;
    return std::nullopt;
}

TArgs ParseArgs(const std::vector<std::string>& args, const std::vector<std::string>& valueOptions,
                const std::vector<std::string>& flagOptions) {
    TArgs out;
    auto in = [](const std::vector<std::string>& list, const std::string& s) {
        for (const auto& x : list)
            if (x == s) return true;
        return false;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Option names keep their "--" prefix here, so callers list and look them up as "--sub". A
        // bare "--" is taken as positional. A valued option with no value after it is accepted
        // only if it is also a flag; otherwise ok turns false.
        if (a.size() > 2 && a.rfind("--", 0) == 0) {
            if (in(valueOptions, a) && i + 1 < args.size()) {
                out.values.emplace_back(a, args[++i]);
            } else if (in(flagOptions, a)) {
                out.flags.push_back(a);
            } else {
                out.ok = false;
            }
        } else {
            out.positional.push_back(a);
        }
    }
    return out;
}

namespace {

void DrawBar(int64_t all, int64_t done, bool final) {
    const int width = 30;
    // With a total of 0, the bar shows full. For example, 50e6 of 200e6 gives frac 0.25, 7 '#'
    // marks (7.5 truncated) and "25% 50.0/200.0 MB".
    const double frac = all > 0 ? static_cast<double>(done) / static_cast<double>(all) : 1.0;
    const int filled = static_cast<int>(frac * width);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '-');
    // The leading "\r" redraws the same terminal line; only the final draw ends it with a newline.
    std::fprintf(stderr, "\r[%s] %3d%% %.1f/%.1f MB", bar.c_str(), static_cast<int>(frac * 100),
                 static_cast<double>(done) / 1e6, static_cast<double>(all) / 1e6);
    if (final) std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

}  // namespace

void AttachProgress(TRobotTcpClient& client) {
    // Nothing is attached when standard error is redirected, so logs get no bar lines.
    if (!isatty(STDERR_FILENO)) return;
    // The shared pointer lets every copy of the callback see the same last-draw time.
    auto last = std::make_shared<std::chrono::steady_clock::time_point>();
    client.OnTransmitState = [last](TRobotTcpClient&, int64_t all, int64_t done) {
        const auto now = std::chrono::steady_clock::now();
        // Redraws are limited to one per 100 ms, except that a report with done at or past all
        // always draws.
        if (now - *last < std::chrono::milliseconds(100) && done < all) return;
        *last = now;
        DrawBar(all, done, false);
    };
    client.OnTransmitOver = [](TRobotTcpClient&, int64_t all, int64_t done) { DrawBar(all, done, true); };
}

}  // namespace zt::cli
