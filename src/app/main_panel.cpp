/*
 * Plain rules on TDateTime day counts: the reminder keeps its interval and last check time between
 * ticks and asks the server only when a tick is due. The other helpers compute postpone times, the
 * home-page address, resize zones and the notice's place from plain numbers.
 */
#include "app/main_panel.h"

#include "common/cipher.h"

namespace zt {

namespace {
constexpr double kSecondsPerDay = 86400.0;
}

bool TMessageReminder::Check(TDateTime now, TDateTime lastTimeOfViewMsg, TReminderServer& server) {
    // The interval is asked again while it is 0 or below. A reply of 60 seconds gives 60 / 86400 ≈
    // 0.000694 day.
    if (FMsgHintSpace <= 0) FMsgHintSpace = server.MessageSpaceSeconds() / kSecondsPerDay;
    if (now - FLastDt <= FMsgHintSpace) return false;
    if (!(now > lastTimeOfViewMsg)) return false;
    // The last check time moves only once both tests pass, so a tick skipped for postponing does
    // not restart the interval.
    FLastDt = now;
    return server.HasUnreadMessages();
}

bool TMessageReminder::Due(TDateTime now, TDateTime lastTimeOfViewMsg) const {
    return FMsgHintSpace <= 0 || (now - FLastDt > FMsgHintSpace && now > lastTimeOfViewMsg);
}

TDateTime PostponedUntil(TDateTime now, intptr_t choice) {
    switch (choice) {
        case 1: return now + 0.041677;
        case 2: return now + 1;
        case 3: return now + 7;
        default: return now;
    }
}

bool NoticeExpired(TDateTime created, TDateTime now) { return now - created > kNoticeLifetimeDays; }

std::string HomePageToken(const std::string& identity, TDateTime now, int random) {
    return "[R]" + std::to_string(random) + "[/R][U]" + identity + "[/U][Dt]" + DateTimeToText(now) + "[/Dt]";
}

std::string HomePageUrl(const std::string& serverUrl, const std::string& identity, TDateTime now, int random) {
    return serverUrl + "/index?opr=fromclient&sn=" + EncryptText(HomePageToken(identity, now, random), 1);
}

THitZone HitZone(int x, int y, int width, int height, int b) {
    const bool left = x < b, right = x >= width - b;
    // Corners win over edges. With width 100 and b 5, the point (97, 2) is HT_TOPRIGHT, and (97,
    // 50) is HT_RIGHT.
    if (y < b) return left ? HT_TOPLEFT : right ? HT_TOPRIGHT : HT_TOP;
    if (y >= height - b) return left ? HT_BOTTOMLEFT : right ? HT_BOTTOMRIGHT : HT_BOTTOM;
    if (left) return HT_LEFT;
    if (right) return HT_RIGHT;
    return HT_NONE;
}

TNoticePlace NoticePlace(int workWidth, int workHeight) { return {workWidth - 380, workHeight - 230, 360, 200}; }

}  // namespace zt
