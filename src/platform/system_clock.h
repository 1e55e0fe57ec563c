// The real clock: local time as TDateTime and a monotonic millisecond counter.
#pragma once

#include "platform/interfaces.h"

namespace zt::platform {

class TSystemClock : public Clock {
public:
    double Now() override;
    uint64_t TickMs() override;
};

// The process's clock (a TSystemClock).
Clock& SystemClock();

}  // namespace zt::platform
