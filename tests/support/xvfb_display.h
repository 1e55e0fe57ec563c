// A virtual X server of the test's own (Xvfb on a free display number), for tests that need real
// windows and their titles. DISPLAY points at it while the object lives.
//
//   zt::test::XvfbDisplay x;
//   if (!x.Available()) GTEST_SKIP() << x.Error();
//   ASSERT_TRUE(x.Start()) << x.Error();
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "temp_env.h"

namespace zt::test {

class XvfbDisplay {
public:
    // screen: Xvfb's "-screen 0" value, WIDTHxHEIGHTxDEPTH.
    explicit XvfbDisplay(std::string screen = "800x600x24");
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Xvfb is installed.
    bool Available() const;
    // Starts Xvfb on the first free display from :90 and waits (up to 20 s) for its socket.
    bool Start();
    // ":N".
    const std::string& Display() const { return FDisplay; }
    const std::string& Error() const { return FError; }

private:
    pid_t FPid = -1;
    std::string FScreen;
    std::string FDisplay;
    std::string FError;
    std::unique_ptr<ScopedEnv> FEnv;
};

}  // namespace zt::test
