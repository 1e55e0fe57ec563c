// Signed identity tokens end to end: ztserver --signed-tokens issues and checks them, and the client's
// real entry host (settings, HTTP) refuses forged, replayed and unsigned ones.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "app/entry_host.h"
#include "app/entry_trust.h"
#include "common/cipher.h"
#include "common/clientconfig.h"
#include "common/tagtext.h"
#include "common/unicode.h"
#include "ztserver_process.h"
#include "ztserver_wire.h"

namespace zt {
namespace {

// Answers every question with yes and records refusals.
struct YesToAll : TUrlQuestions {
    int refused = 0;
    TServerAnswer AskConnection(const TServerId&, const TServerId&, int) override { return {true, false}; }
    bool AskIdentity(const std::string&, const TServerId&) override { return true; }
    void TokenRefused(const TServerId&) override { ++refused; }
};

std::string IssueToken(const test::ZtServerProcess& server) {
    return test::WireQrSignIn(test::WireTarget{server.Host(), server.Port()}, "demo", "demo");
}

TEST(SignedTokens, ServerSignsAndTheClientRefusesForgedReplayedAndUnsigned) {
    test::ZtServerProcess server({true, false, 0, "", {"--signed-tokens"}});
    ASSERT_TRUE(server.Start()) << server.Error();
    struct stat st {};
    ASSERT_EQ(::stat((server.DataDir() + "/token.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    test::ZtClientSandbox client(server);
    TSystemEntryHost host;
    const TServerId at{server.Host(), server.Port(), false};
    EXPECT_EQ(host.SignedTokenOffer(at), 1);

    const std::string token = IssueToken(server);
    const std::string plain = host.DecryptIdentityToken(token);
    const TUrlIdentity id = ReadIdentityToken(plain);
    EXPECT_TRUE(id.Signed);
    EXPECT_EQ(id.UserName, "Demo User");

    // A token whose identity was changed after signing, and one minted without a signature.
    std::string tampered = plain;
    SetTagValue("UserName", "Admin", tampered);
    const std::string unsigned_ =
        EncryptText("[UserId2]" + std::to_string(id.UserId) + "[/UserId2][UserId]" + id.EncryptUserId +
                        "[/UserId][UserName]" + id.UserName + "[/UserName]",
                    1);
    EXPECT_FALSE(host.CheckSignedToken(at, EncryptText(tampered, 1)));

    YesToAll ask;
    EXPECT_EQ(ApplyUrl("ZtClient://-u%20" + token, host, ask).Outcome, TUrlOutcome::Applied);
    EXPECT_EQ(ClientConfig().UserName(), "Demo User");
    EXPECT_EQ(ClientConfig().StartStyle(), SS_ACTIVTX);
    EXPECT_EQ(ApplyUrl("ZtClient://-u%20" + token, host, ask).Outcome, TUrlOutcome::Refused);  // replayed
    EXPECT_EQ(ApplyUrl("ZtClient://-u%20" + unsigned_, host, ask).Outcome, TUrlOutcome::Refused);
    EXPECT_EQ(ask.refused, 2);

    // The server is remembered as one that signs: with it gone, an unsigned token is still refused.
    server.Stop();
    ClientConfig().SetUserName("Someone");
    EXPECT_EQ(ApplyUrl("ZtClient://-u%20" + unsigned_, host, ask).Outcome, TUrlOutcome::Refused);
    RecreateClientConfig();
    EXPECT_EQ(ClientConfig().UserName(), "Demo User");  // nothing of the refused token was saved
}

TEST(SignedTokens, PlainServerOffersNoneAndItsTokensStillWork) {
    test::ZtServerProcess server(true);
    ASSERT_TRUE(server.Start()) << server.Error();
    test::ZtClientSandbox client(server);
    TSystemEntryHost host;
    EXPECT_EQ(host.SignedTokenOffer({server.Host(), server.Port(), false}), 0);
    YesToAll ask;
    EXPECT_EQ(ApplyUrl("ZtClient://-u%20" + IssueToken(server), host, ask).Outcome, TUrlOutcome::Applied);
    EXPECT_EQ(ClientConfig().UserName(), "Demo User");
}

}  // namespace
}  // namespace zt
