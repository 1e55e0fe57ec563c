#include "interface_waits.h"

#include <regex>

namespace zt::test {

namespace {

// The innermost caller in one of the ui/ folders; empty when none, or when test code comes first
// (a test's callback that a window runs does the test's waits).
std::string WindowCaller(const std::string& stack) {
    static const std::regex windowCode(R"(src/[a-z]+/ui/)");
    static const std::regex testCode(R"((^|[ /])tests/)");
    size_t start = 0;
    while (start < stack.size()) {
        size_t end = stack.find('\n', start);
        if (end == std::string::npos) end = stack.size();
        std::string line = stack.substr(start, end - start);
        if (std::regex_search(line, windowCode)) return line;
        if (std::regex_search(line, testCode)) return {};
        start = end + 1;
    }
    return {};
}

}  // namespace

std::vector<TInterfaceWait> CountedWaits(std::vector<TInterfaceWait> waits, bool testSideToo) {
    // Without file names among the callers (no symbolizer) nothing tells test code from window code:
    // every wait counts.
    static const std::regex anyFile(R"(\.(cpp|h):[0-9]+)");
    std::vector<TInterfaceWait> counted;
    for (auto& w : waits) {
        const std::string caller = WindowCaller(w.Stack);
        const bool named = std::regex_search(w.Stack, anyFile);
        if (caller.empty() && testSideToo && named) continue;  // the test's own
        counted.push_back(std::move(w));
    }
    return counted;
}

std::vector<TInterfaceWait> WaitsInLog(const std::string& log) {
    std::vector<TInterfaceWait> waits;
    const std::string mark = kInterfaceWaitMark;
    size_t at = log.find(mark);
    while (at != std::string::npos) {
        size_t line = log.find('\n', at);
        TInterfaceWait w;
        w.What = log.substr(at + mark.size(), line == std::string::npos ? std::string::npos : line - at - mark.size());
        while (line != std::string::npos && log.compare(line + 1, 4, "    ") == 0) {
            const size_t next = log.find('\n', line + 1);
            w.Stack += log.substr(line + 5, next == std::string::npos ? std::string::npos : next - line - 5) + "\n";
            line = next;
        }
        waits.push_back(std::move(w));
        at = log.find(mark, line == std::string::npos ? log.size() : line);
    }
    return waits;
}

}  // namespace zt::test
