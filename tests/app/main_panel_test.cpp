// The main window's rules without widgets: reminder schedule, postpone choices, the reminder's
// lifetime, the home-page token, resize zones and the reminder's place.
#include <gtest/gtest.h>

#include "app/main_panel.h"
#include "common/cipher.h"
#include "common/tagtext.h"

namespace zt {
namespace {

constexpr double kSecond = 1.0 / 86400.0;

class ScriptedReminderServer : public TReminderServer {
public:
    int space = 60;
    bool unread = true;
    int spaceAsked = 0;
    int unreadAsked = 0;
    int MessageSpaceSeconds() override {
        ++spaceAsked;
        return space;
    }
    bool HasUnreadMessages() override {
        ++unreadAsked;
        return unread;
    }
};

TEST(MainPanelReminder, AsksTheIntervalOnceAndChecksAfterItHasPassed) {
    const double t0 = 46000.5;
    TMessageReminder r(t0);
    ScriptedReminderServer server;
    EXPECT_TRUE(r.Check(t0, t0 - 1, server));  // the last check starts a day back
    EXPECT_EQ(server.spaceAsked, 1);
    EXPECT_DOUBLE_EQ(r.FLastDt, t0);
    EXPECT_FALSE(r.Check(t0 + 59 * kSecond, t0 - 1, server));  // within the interval: not yet
    EXPECT_TRUE(r.Check(t0 + 61 * kSecond, t0 - 1, server));
    EXPECT_EQ(server.spaceAsked, 1);
    EXPECT_EQ(server.unreadAsked, 2);

    server.unread = false;  // a reply other than 'P': no reminder, but the time is taken
    EXPECT_FALSE(r.Check(t0 + 200 * kSecond, t0 - 1, server));
    EXPECT_DOUBLE_EQ(r.FLastDt, t0 + 200 * kSecond);
}

TEST(MainPanelReminder, PostponedRemindersWaitAndAZeroIntervalIsAskedEveryTick) {
    const double t0 = 46000.5;
    TMessageReminder r(t0);
    ScriptedReminderServer server;
    server.space = 0;
    EXPECT_FALSE(r.Check(t0, t0 + 1, server));  // postponed until tomorrow
    EXPECT_EQ(server.unreadAsked, 0);
    EXPECT_DOUBLE_EQ(r.FLastDt, t0 - 1);  // a postponed check does not count as one
    EXPECT_TRUE(r.Check(t0 + kSecond, t0, server));
    EXPECT_TRUE(r.Check(t0 + 2 * kSecond, t0, server));
    EXPECT_EQ(server.spaceAsked, 3);
}

// The main window starts a check (on a thread of its own) only when Due says a tick would ask the
// server: Due must agree with what Check asks.
TEST(MainPanelReminder, DueExactlyWhenATickWouldAskTheServer) {
    const double t0 = 46000.5;
    struct Case {
        double space;      // seconds already known (0: not asked yet)
        double sinceLast;  // seconds since the last check
        double viewedIn;   // seconds from now until which reminders are postponed
        bool due;
    } cases[] = {
        {0, 0, 3600, true},  // the interval is not known: asked even while postponed
        {60, 61, -1, true},    {60, 59, -1, false},
        {60, 61, 3600, false}, {60, 61, 0, false},  // postponed until now: not after it yet
    };
    for (const auto& c : cases) {
        TMessageReminder r(t0);
        r.FMsgHintSpace = c.space / 86400.0;
        r.FLastDt = t0 - c.sinceLast * kSecond;
        const double viewed = t0 + c.viewedIn * kSecond;
        EXPECT_EQ(r.Due(t0, viewed), c.due) << c.space << " " << c.sinceLast << " " << c.viewedIn;
        ScriptedReminderServer server;
        server.space = 60;
        TMessageReminder copy = r;
        copy.Check(t0, viewed, server);
        EXPECT_EQ(server.spaceAsked + server.unreadAsked > 0, c.due) << c.space << " " << c.sinceLast;
    }
}

TEST(MainPanel, PostponeChoices) {
    const double now = 46000.25;
    struct Case {
        intptr_t choice;
        double until;
    } cases[] = {{1, now + 0.041677}, {2, now + 1}, {3, now + 7}, {0, now}, {4, now}, {-1, now}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(PostponedUntil(now, c.choice), c.until) << c.choice;
}

TEST(MainPanel, NoticeClosesAfterThirtySeconds) {
    const double created = 46000.5;
    EXPECT_FALSE(NoticeExpired(created, created));
    EXPECT_FALSE(NoticeExpired(created, created + 29.9 * kSecond));
    EXPECT_TRUE(NoticeExpired(created, created + 30.1 * kSecond));
}

TEST(MainPanel, HomePageUrlCarriesTheEncipheredToken) {
    const double now = 46000.5;
    std::string url = HomePageUrl("http://h:81", "SESSION", now, 7);
    const std::string prefix = "http://h:81/index?opr=fromclient&sn=";
    ASSERT_EQ(url.rfind(prefix, 0), 0u);
    std::string plain = DecryptText(url.substr(prefix.size()), 1);
    EXPECT_EQ(plain, HomePageToken("SESSION", now, 7));
    EXPECT_EQ(GetTagValue(plain, "R"), "7");
    EXPECT_EQ(GetTagValue(plain, "U"), "SESSION");
    EXPECT_EQ(GetTagValue(plain, "Dt"), DateTimeToText(now));
}

TEST(MainPanel, ResizeZones) {
    struct Case {
        int x, y;
        THitZone zone;
    } cases[] = {
        {0, 0, HT_TOPLEFT},         {799, 0, HT_TOPRIGHT}, {400, 1, HT_TOP},    {0, 639, HT_BOTTOMLEFT},
        {799, 639, HT_BOTTOMRIGHT}, {400, 637, HT_BOTTOM}, {2, 300, HT_LEFT},   {797, 300, HT_RIGHT},
        {400, 300, HT_NONE},        {4, 4, HT_NONE},       {795, 635, HT_NONE},
    };
    for (const auto& c : cases) EXPECT_EQ(HitZone(c.x, c.y, 800, 640, 4), c.zone) << c.x << "," << c.y;
}

TEST(MainPanel, NoticeSitsAtTheWorkAreasLowerRight) {
    TNoticePlace p = NoticePlace(740, 588);
    EXPECT_EQ(p.Left, 360);
    EXPECT_EQ(p.Top, 358);
    EXPECT_EQ(p.Width, 360);
    EXPECT_EQ(p.Height, 200);
}

}  // namespace
}  // namespace zt
