// Which waits on the interface thread (common/wait_guard.h) fail a window test: every one a window's
// code made.
#pragma once

#include <string>
#include <vector>

#include "common/wait_guard.h"

namespace zt::test {

// The waits among these that count against the windows. testSideToo: the test's thread ran test code
// too (a window test), so waits without a window's code among their callers are the test's own and do
// not count; false: the thread ran the program only (the real client), and every wait counts.
std::vector<TInterfaceWait> CountedWaits(std::vector<TInterfaceWait> waits, bool testSideToo);

// The waits a program wrote to its error output (each from kInterfaceWaitMark on, its callers
// indented under it).
std::vector<TInterfaceWait> WaitsInLog(const std::string& log);

}  // namespace zt::test
