/*
 * Backs the Clock interface with NowDateTime for the date and the steady clock's milliseconds for
 * ticks.
 */
#include "platform/system_clock.h"

#include <chrono>

#include "common/datetime.h"

namespace zt::platform {

double TSystemClock::Now() { return NowDateTime(); }

uint64_t TSystemClock::TickMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

Clock& SystemClock() {
    // Built on first call and shared by every later caller.
    static TSystemClock clock;
    return clock;
}

}  // namespace zt::platform
