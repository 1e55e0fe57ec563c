// The main window's rules that are not widgets: the message-reminder schedule, the postpone choices,
// the reminder's self-close, the home-page address with its token, the resize zones of the
// borderless window and the maximised height. The main window calls these; tests drive them with
// a scripted clock and server.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/datetime.h"

namespace zt {

// What the reminder check asks the server; the main window gives the protocol client, tests a script.
class TReminderServer {
public:
    virtual ~TReminderServer() = default;
    // Command 109: seconds between checks; 60 on any failure.
    virtual int MessageSpaceSeconds() = 0;
    // Command 108: true when the reply type is 'P' (there are unread messages).
    virtual bool HasUnreadMessages() = 0;
};

// The reminder schedule of the main window: the interval is asked once (again whenever it is 0),
// a check runs when more than the interval has passed since the last one and reminders are not
// postponed (now after LastTimeOfViewMsg).
class TMessageReminder {
public:
    explicit TMessageReminder(TDateTime now) : FLastDt(now - 1.0) {}
    // One timer tick; true when the reminder window is to be shown.
    bool Check(TDateTime now, TDateTime lastTimeOfViewMsg, TReminderServer& server);
    // Whether a tick at now would ask the server (the interval, or the unread messages): a tick
    // that would not needs no check at all.
    bool Due(TDateTime now, TDateTime lastTimeOfViewMsg) const;

    double FMsgHintSpace = 0;  // day fraction; 0 until asked
    TDateTime FLastDt;
};

// Message 1281: the time until which reminders are postponed for the reminder's choice (1 hour,
// 2 day, 3 week; anything else: now).
TDateTime PostponedUntil(TDateTime now, intptr_t choice);

// The reminder window closes itself once more than 30 seconds have passed since it was created.
inline constexpr double kNoticeLifetimeDays = 0.000347222;
bool NoticeExpired(TDateTime created, TDateTime now);

// The home page: serverUrl + "/index?opr=fromclient&sn=" + EncryptText("[R]n[/R][U]identity[/U]
// [Dt]now[/Dt]", 1), n a random number 0..999.
std::string HomePageToken(const std::string& identity, TDateTime now, int random);
std::string HomePageUrl(const std::string& serverUrl, const std::string& identity, TDateTime now, int random);

// Resize zones of a borderless window (the answers of a hit test): x, y in client coordinates,
// b the sizing-frame width. Returns 0 when the point is in none of them.
enum THitZone : int {
    HT_NONE = 0,
    HT_LEFT = 10,
    HT_RIGHT = 11,
    HT_TOP = 12,
    HT_TOPLEFT = 13,
    HT_TOPRIGHT = 14,
    HT_BOTTOM = 15,
    HT_BOTTOMLEFT = 16,
    HT_BOTTOMRIGHT = 17,
};
THitZone HitZone(int x, int y, int width, int height, int b);

// Where the reminder window goes inside a work area of the given size: 360 x 200, its top 230 above
// the bottom and its left 380 left of the right edge.
struct TNoticePlace {
    int Left, Top, Width, Height;
};
TNoticePlace NoticePlace(int workWidth, int workHeight);

}  // namespace zt
