/*
 * Drives TUrlJob with a queue executor standing in for the owner thread, and with one host object
 * that serves as both TUrlHost and TUrlQuestions and logs each call tagged with the thread it ran
 * on. The first test starts a job for a ztclient URL, pumps the owner until the result callback
 * fires, and then checks the result fields and the exact order and thread of every host call. The
 * second test lets the job be destroyed while its owner queue is never pumped, and checks that no
 * server setting was applied.
 */
#include "app/url_job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/owner_executor.h"

namespace zt {
namespace {

// Notes each call with the thread it ran on ("owner" or "job").
class ThreadedHost : public TUrlHost, public TUrlQuestions {
public:
    // Captured when the host is built on the test thread, which is also the thread that pumps the
    // owner executor, so calls run by Pump log as owner.
    std::thread::id owner = std::this_thread::get_id();
    std::vector<std::string> log;
    void Note(const std::string& what) {
        log.push_back(what + (std::this_thread::get_id() == owner ? " owner" : " job"));
    }
    TEntryState CurrentEntryState() override {
        Note("state");
        TEntryState st;
        st.Server = {"a.example", 80, false};
        st.SessionUserId = 7;
        st.SessionUserName = "Ann";
        return st;
    }
    std::string DecryptIdentityToken(const std::string&) override {
        Note("decrypt");
        return "[UserId2]9[/UserId2][UserId]S9[/UserId][UserName]Bob[/UserName][Sig]ab[/Sig]";
    }
    void ApplyLanguage(int) override { Note("language"); }
    void ApplyServer(const std::string&, int, bool) override { Note("server"); }
    void ApplyIdentity(int, const std::string&, const std::string&) override { Note("identity"); }
    void RememberTrustedServer(const TServerId&) override { Note("trust"); }
    void RememberSignedTokenServer(const TServerId&) override { Note("remember signed"); }
    bool WriteHandOff(const TWebCmd&) override {
        Note("handoff");
        return true;
    }
    int SignedTokenOffer(const TServerId&) override {
        Note("offer");
        return 1;
    }
    bool CheckSignedToken(const TServerId&, const std::string&) override {
        Note("check");
        return true;
    }
    TServerAnswer AskConnection(const TServerId&, const TServerId&, int) override {
        Note("ask connection");
        return {true, false};
    }
    bool AskIdentity(const std::string&, const TServerId&) override {
        Note("ask identity");
        return true;
    }
    void TokenRefused(const TServerId&) override { Note("refused"); }
};

TEST(UrlJob, TheServersTokenCheckRunsOnTheJobAndEverythingElseOnTheOwner) {
    platform::TQueueExecutor owner;
    ThreadedHost host;
    TUrlJob job(owner, host, host);
    bool ended = false;
    TUrlResult result;
    // The URL carries -s, -u and -p arguments; the expected log below shows the server question,
    // token check, identity question and hand-off that follow from them.
    ASSERT_TRUE(job.Start("ztclient://-s%20b.example#81#0%20-u%20AB%20-p%20[code]11[/code][cmd]x[/cmd]",
                          [&](const TUrlResult& r) {
                              result = r;
                              ended = true;
                          }));
    // Checked before any pumping, so the first job is certainly still running here.
    EXPECT_FALSE(job.Start("ztclient://-l%201", nullptr)) << "one URL at a time";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended && std::chrono::steady_clock::now() < limit) owner.Pump(20);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(job.Running());
    EXPECT_EQ(result.Outcome, TUrlOutcome::Applied);
    EXPECT_TRUE(result.IdentityApplied);
    EXPECT_TRUE(result.WebCommandQueued);
    // Only the signed-token check runs off the owner thread; state reads, questions and applied
    // settings all run on the owner, in this order.
    EXPECT_EQ(host.log, (std::vector<std::string>{"state owner", "ask connection owner", "decrypt owner", "check job",
                                                  "remember signed owner", "ask identity owner", "server owner",
                                                  "identity owner", "handoff owner"}));
}

TEST(UrlJob, ACancelledQuestionAppliesNothing) {
    platform::TQueueExecutor owner;
    ThreadedHost host;
    {
        TUrlJob job(owner, host, host);
        // Only -s is given and the owner queue is never pumped, so no owner-side call of the job
        // gets to run.
        ASSERT_TRUE(job.Start("ztclient://-s%20b.example#81#0", nullptr));
        // The owner never answers: the job ends with the executor and the URL changes nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Every logged line is checked rather than the count, since whatever ran before destruction
    // may be logged; no line may be the server being applied.
    for (const std::string& line : host.log) EXPECT_EQ(line.find("server"), std::string::npos) << line;
}

}  // namespace
}  // namespace zt
