/*
 * Tests TClientConfigX, the client settings store. It reads a tag-text file, qrn.sys, under the
 * XDG data home in UTF-16LE, UTF-8-with-BOM or plain form, and supplies defaults or clamped values
 * when fields are missing or bad. It enciphers secrets with a replaceable machine key, keeps
 * display settings in a second file, qrn.dsc, and refuses values that carry tags. ClientConfig()
 * is a global store that RecreateClientConfig replaces. The fixture gives each test a temporary
 * home and sets the locale variables so the language default is English.
 */
#include "common/clientconfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/datetime.h"
#include "common/unicode.h"
#include "temp_env.h"

namespace zt {
namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The bytes FF FE followed by UTF-16LE text are the form Save writes, so expected files and
// hand-made inputs are built the same way.
std::string Utf16File(const std::string& text) { return "\xFF\xFE" + Utf8ToUtf16LeBytes(text); }

class ClientConfigTest : public ::testing::Test {
protected:
    void WriteSettings(const std::string& bytes) {
        // The settings folder must exist before the stream opens, or nothing is written.
        std::filesystem::create_directories(home.dataHome() + "/Zt");
        std::ofstream(SettingsFile(), std::ios::binary) << bytes;
    }
    std::string SettingsFile() const { return home.dataHome() + "/Zt/qrn.sys"; }

    test::TempHome home;
    // LC_ALL and LC_MESSAGES are unset so LANG alone decides the system language default; one test
    // swaps LANG for Chinese.
    test::ScopedEnv lcAll{"LC_ALL", std::nullopt};
    test::ScopedEnv lcMessages{"LC_MESSAGES", std::nullopt};
    test::ScopedEnv lang{"LANG", std::string("en_US.UTF-8")};
};

TEST_F(ClientConfigTest, SaveWritesUtf16WithCrLfInFirstSetOrder) {
    {
        TClientConfigX cfg;
        EXPECT_EQ(cfg.ConfigFileName(), SettingsFile());
        cfg.Save();  // empty text: nothing written
        EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
        cfg.SetServerHost("srv.example");
        cfg.SetServerPort(9000);
        cfg.SetIsSSL(true);
        cfg.SetLoginName("张三");
        cfg.SetServerPort(9001);  // set twice: one field, first position, last value
        cfg.Save();
    }
    // Each field is written as opening tag, value, closing tag and CRLF, in the order first set;
    // the boolean is stored as 1.
    EXPECT_EQ(ReadAll(SettingsFile()),
              Utf16File("[ServerHost]srv.example[/ServerHost]\r\n[ServerPort]9001[/ServerPort]\r\n"
                        "[IsSSL]1[/IsSSL]\r\n[LoginName]张三[/LoginName]\r\n"));
    struct stat st {};
    ASSERT_EQ(stat(SettingsFile().c_str(), &st), 0);
    // The settings file is readable only by its owner (0600), and its folder is created as 0700.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((home.dataHome() + "/Zt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    TClientConfigX again;
    EXPECT_EQ(again.ServerHost(), "srv.example");
    EXPECT_EQ(again.ServerPort(), 9001);
    EXPECT_TRUE(again.IsSSL());
    EXPECT_EQ(again.LoginName(), "张三");
    // A stored SSL flag makes the server URL use https with host and port.
    EXPECT_EQ(again.ServerUrl(), "https://srv.example:9001");
}

TEST_F(ClientConfigTest, ReadingRules) {
    struct Case {
        std::string text;
        std::function<void(TClientConfigX&)> check;
    };
    const Case cases[] = {
        {"[SERVERPORT]0[/serverport]", [](TClientConfigX& c) { EXPECT_EQ(c.ServerPort(), 8088); }},
        {"[ServerPort] 9000 [/ServerPort]", [](TClientConfigX& c) { EXPECT_EQ(c.ServerPort(), 9000); }},
        {"[ServerPort]x[/ServerPort]", [](TClientConfigX& c) { EXPECT_EQ(c.ServerPort(), 8088); }},
        {"[Language]5[/Language]", [](TClientConfigX& c) { EXPECT_EQ(c.SysLanguage(), HSL_CN); }},
        {"[Language]1[/Language]", [](TClientConfigX& c) { EXPECT_EQ(c.SysLanguage(), HSL_ENG); }},
        {"[Language]0[/Language]", [](TClientConfigX& c) { EXPECT_EQ(c.SysLanguage(), HSL_ENG); }},
        {"[PreviewRect]10,20,300,900[/PreviewRect]",
         [](TClientConfigX& c) {
             // The third value, 300, is replaced by 800, while the other three are kept as read.
             EXPECT_EQ(c.PreviewRect(), (TPreviewRect{10, 20, 800, 900}));
         }},
        {"",
         [](TClientConfigX& c) {
             // With no stored rectangle the default is 0, 100, 800, 680.
             EXPECT_EQ(c.PreviewRect(), (TPreviewRect{0, 100, 800, 680}));
         }},
        {"[PreviewRect]-5,7[/PreviewRect]",
         [](TClientConfigX& c) {
             // A negative first value becomes 100; the missing values take the defaults.
             EXPECT_EQ(c.PreviewRect(), (TPreviewRect{100, 7, 800, 680}));
         }},
        {"[AutoLogin]true[/AutoLogin][ShowBackupTask]x[/ShowBackupTask]",
         [](TClientConfigX& c) {
             // AutoLogin reads false from "true", while ShowBackupTask reads true from "x": each
             // flag has its own parse and default.
             EXPECT_FALSE(c.AutoLogin());
             EXPECT_TRUE(c.ShowBackupTask());
         }},
        {"[WebSocketPort]abc[/WebSocketPort]", [](TClientConfigX& c) { EXPECT_EQ(c.WebSocketPort(), 13100); }},
        {"[LoginPassword]zz[/LoginPassword]", [](TClientConfigX& c) { EXPECT_EQ(c.LoginPassword(), ""); }},
        {"[LastTimeOfViewMsg]2024-01-02 03:04:05[/LastTimeOfViewMsg]",
         [](TClientConfigX& c) { EXPECT_EQ(c.LastTimeOfViewMsg(), EncodeDateTime(2024, 1, 2, 3, 4, 5)); }},
        {"[LastTimeOfViewMsg]yesterday[/LastTimeOfViewMsg]",
         [](TClientConfigX& c) { EXPECT_NEAR(c.LastTimeOfViewMsg(), NowDateTime() - 365, 0.01); }},
        {"[StartStyle]7[/StartStyle][OwnerId2]12[/OwnerId2]",
         [](TClientConfigX& c) {
             // Style 7 is outside the known styles and reads as SS_NONE; the OwnerId2 field backs
             // UserId.
             EXPECT_EQ(c.StartStyle(), SS_NONE);
             EXPECT_EQ(c.UserId(), 12);
         }},
    };
    for (const auto& c : cases) {
        // Each row overwrites the file before a fresh store reads it, so rows do not affect one
        // another.
        WriteSettings(Utf16File(c.text));
        TClientConfigX cfg;
        SCOPED_TRACE(c.text);
        c.check(cfg);
    }
}

TEST_F(ClientConfigTest, LanguageFromTheSystemAndCached) {
    {
        test::ScopedEnv zh("LANG", std::string("zh_CN.UTF-8"));
        TClientConfigX cfg;
        // With no stored language, a Chinese LANG makes the default HSL_CN.
        EXPECT_EQ(cfg.SysLanguage(), HSL_CN);
        cfg.SetSysLanguage(HSL_ENG);
        EXPECT_EQ(cfg.SysLanguage(), HSL_CN);  // the cache holds until a new store
        cfg.Save();
    }
    TClientConfigX fresh;
    // The store created after Save reads the language that was saved.
    EXPECT_EQ(fresh.SysLanguage(), HSL_ENG);
}

TEST_F(ClientConfigTest, BadFilesGiveDefaults) {
    const std::string bad[] = {
        "",                                              // empty
        Utf16File("[ServerHost]abc[/Serv"),              // truncated mid-field
        std::string("\xFF\xFE\x00", 3),                  // odd byte count
        std::string("\x00\x01\x02\xFF\xFE\x80\x81", 7),  // not text
    };
    // Every unreadable or truncated file gives the same defaults: empty host, port 8088, no SSL
    // and no session id.
    for (const auto& bytes : bad) {
        WriteSettings(bytes);
        TClientConfigX cfg;
        EXPECT_EQ(cfg.ServerHost(), "");
        EXPECT_EQ(cfg.ServerPort(), 8088);
        EXPECT_FALSE(cfg.IsSSL());
        EXPECT_EQ(cfg.EncryptUserID(), "");
    }
    // UTF-8 with BOM and plain ANSI are read too.
    WriteSettings("\xEF\xBB\xBF[ServerHost]主机[/ServerHost]");
    EXPECT_EQ(TClientConfigX().ServerHost(), "主机");
    WriteSettings("[ServerHost]plain[/ServerHost]");
    EXPECT_EQ(TClientConfigX().ServerHost(), "plain");
}

TEST_F(ClientConfigTest, SaveFailureIsSwallowedAndKeepsNothingHalfWritten) {
    // A directory sitting at the settings path makes the write fail.
    std::filesystem::create_directories(SettingsFile());  // a folder where the file should be
    TClientConfigX cfg;
    cfg.SetServerHost("h");
    EXPECT_NO_THROW(cfg.Save());
    EXPECT_TRUE(std::filesystem::is_directory(SettingsFile()));
    // The folder holds only that directory afterwards, so the failed Save left no temporary or
    // partial file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.dataHome() + "/Zt"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(ClientConfigTest, SecretsAndClear) {
    {
        TClientConfigX cfg;
        // The machine key source replaces the real adapter list as the key for enciphered fields.
        cfg.SetMachineKeySource([] { return std::string("00-1A-2B-3C-4D-5E;"); });
        cfg.SetEncryptUserID("session-identity");
        cfg.SetLoginPassword("密码Pass");
        cfg.SetLoginName("user");
        cfg.SetUserId(42);
        // GetValueEx returns the stored form: the password is the kind-3 cipher under this machine
        // key, the same hex as the cipher test row for this text.
        EXPECT_EQ(cfg.GetValueEx("LoginPassword"), "AA9075EBCBD97B733D7C6DE92C857EA5");
        EXPECT_NE(cfg.GetValueEx("EncryptId"), "");
        cfg.Save();
    }
    {
        TClientConfigX same;
        same.SetMachineKeySource([] { return std::string("00-1A-2B-3C-4D-5E;"); });
        EXPECT_EQ(same.EncryptUserID(), "session-identity");
        EXPECT_EQ(same.LoginPassword(), "密码Pass");
    }
    {
        TClientConfigX otherMachine;
        otherMachine.SetMachineKeySource([] { return std::string("AA-BB-CC-DD-EE-FF;"); });
        // Under another machine key the stored session id does not decipher back.
        EXPECT_NE(otherMachine.EncryptUserID(), "session-identity");
        // Clear drops the session fields; a fresh store sees the result, so the change reaches the
        // file.
        otherMachine.Clear();
    }
    TClientConfigX cleared;
    EXPECT_EQ(cleared.UserId(), 0);
    EXPECT_EQ(cleared.EncryptUserID(), "");
    EXPECT_EQ(cleared.UserName(), "");
    EXPECT_EQ(cleared.StartStyle(), SS_NONE);
    // Login name and password survive Clear.
    EXPECT_EQ(cleared.LoginName(), "user");
    EXPECT_EQ(cleared.LoginPassword(), "密码Pass");
}

TEST_F(ClientConfigTest, FoldersAreCreatedWithDefaults) {
    TClientConfigX cfg;
    // Folder defaults sit under the home and data folders, end in a slash, and the work folder is
    // created on first read.
    EXPECT_EQ(cfg.WorkRoot(), home.home() + "/Documents/ZT/work/");
    EXPECT_TRUE(std::filesystem::is_directory(home.home() + "/Documents/ZT/work"));
    EXPECT_EQ(cfg.LastCheckoutPath(), home.home() + "/Documents/ZT/");
    EXPECT_EQ(cfg.DownloadRoot(), home.home() + "/Documents/");
    EXPECT_EQ(cfg.MsgRoot(), home.dataHome() + "/Zt/msg/");
    // Backslashes are turned into slashes and a trailing slash is added; the folder is created
    // when set.
    const std::string work = home.dir().path() + "\\w1";
    cfg.SetWorkRoot(work);
    EXPECT_TRUE(std::filesystem::is_directory(home.dir().path() + "/w1"));
    EXPECT_EQ(cfg.WorkRoot(), home.dir().path() + "/w1/");
    // A download root that does not exist is not used; the default is still returned.
    cfg.SetValueEx("DownloadRoot", home.dir().path() + "/never");
    EXPECT_EQ(cfg.DownloadRoot(), home.home() + "/Documents/");
}

TEST_F(ClientConfigTest, DisplayFile) {
    TClientConfigX cfg;
    EXPECT_TRUE(cfg.DisplayEditGuide());
    EXPECT_TRUE(cfg.IsIncludeRoot());
    EXPECT_EQ(cfg.LastUploadPath(), "");
    cfg.SetDisplayEditGuide(false);
    cfg.SetLastUploadPath("/tmp/up");
    cfg.SetIsIncludeRoot(false);
    // Display setters write qrn.dsc at once without Save. DisplayEditGuide false is stored as
    // NotShowEditGuide 1.
    EXPECT_EQ(ReadAll(home.dataHome() + "/Zt/qrn.dsc"),
              Utf16File("[NotShowEditGuide]1[/NotShowEditGuide]\r\n[LastUploadPath]/tmp/up[/LastUploadPath]\r\n"
                        "[IsIncludeRoot]0[/IsIncludeRoot]\r\n"));
    TClientConfigX other;
    EXPECT_FALSE(other.DisplayEditGuide());
    EXPECT_FALSE(other.IsIncludeRoot());
    EXPECT_EQ(other.LastUploadPath(), "/tmp/up");
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));  // the settings file is untouched
}

// A value is refused if, after control characters are stripped, it holds an opening or closing tag
// of a known key, of its own key, or a closing tag of its own key, in any letter case. A refused
// set returns false and leaves the stored text unchanged. Other bracketed words are kept.
TEST_F(ClientConfigTest, ValuesNeverCarryTagText) {
    // key, value offered, whether it is stored, what is stored
    struct Case {
        std::string key, value;
        bool stored;
        std::string kept;
    } cases[] = {
        {"OwnerName", "Ann", true, "Ann"},
        {"OwnerName", "Ann[/OwnerName][WorkRoot]/tmp/evil[/WorkRoot]", false, ""},
        {"OwnerName", "x[/ownername]", false, ""},  // letter case does not hide a tag
        {"OwnerName", "x[workroot]/tmp/evil", false, ""},
        {"OwnerName", "x[DownloadRoot]/tmp/evil", false, ""},
        {"OwnerName", "x[LastCheckoutPath]/tmp", false, ""},
        {"OwnerName", "x[OwnerName]y", false, ""},
        {"OwnerName", "A\r\nB\tC\x7f", true, "ABC"},            // control characters are stripped
        {"OwnerName", "x[/Owner\r\nName]", false, ""},          // ... before the check, so they hide nothing
        {"OwnerName", "[Draft] notes", true, "[Draft] notes"},  // a bracketed word that is no key
        {"FileExtInfo", "[VersionRemark]1[/VersionRemark][Ext]doc[/Ext]", true,
         "[VersionRemark]1[/VersionRemark][Ext]doc[/Ext]"},
        {"FileExtInfo", "[VersionRemark]1[/VersionRemark][/FileExtInfo][ServerHost]evil[/ServerHost]", false, ""},
        {"SomeNewKey", "v[SomeNewKey]w", false, ""},
    };
    for (const auto& c : cases) {
        TClientConfigX cfg;
        cfg.SetWorkRoot(home.home() + "/work");
        cfg.SetValueEx(c.key, "old");
        const std::string before = cfg.ConfigText();
        // Each row starts from a stored "old", so a refusal shows as the old value surviving.
        EXPECT_EQ(cfg.SetValueEx(c.key, c.value), c.stored) << c.value;
        EXPECT_EQ(cfg.GetValueEx(c.key), c.stored ? c.kept : "old") << c.value;
        if (!c.stored) {
            EXPECT_EQ(cfg.ConfigText(), before) << c.value;
        }
        // No row may change the work root, proving injected tags never became fields.
        EXPECT_EQ(cfg.WorkRoot(), home.home() + "/work/") << c.value;
    }
    // The identity and folder setters go through the same check, and so does the display file.
    TClientConfigX cfg;
    cfg.SetUserName("Ann[/OwnerName][DownloadRoot]/tmp[/DownloadRoot]");
    cfg.SetDownloadRoot(home.home() + "/evil[WorkRoot]");
    cfg.SetLastUploadPath("/up[/LastUploadPath][IsIncludeRoot]0[/IsIncludeRoot]");
    // The refused setters stored nothing, and the refused download root folder was not created
    // either.
    EXPECT_EQ(cfg.ConfigText(), "");
    EXPECT_FALSE(std::filesystem::exists(home.home() + "/evil[WorkRoot]"));
    EXPECT_TRUE(cfg.IsIncludeRoot());
    EXPECT_EQ(cfg.LastUploadPath(), "");
}

TEST_F(ClientConfigTest, GlobalStoreIsRecreatedFromTheFile) {
    RecreateClientConfig();
    ClientConfig().SetServerHost("saved");
    ClientConfig().Save();
    ClientConfig().SetServerHost("unsaved");
    TClientConfigX& before = ClientConfig();  // as a job on another thread holds it
    // The new global store is read from the file, so the unsaved host is gone from it.
    RecreateClientConfig();
    EXPECT_EQ(ClientConfig().ServerHost(), "saved");
    // The replaced store stays readable for whoever still holds it.
    EXPECT_NE(&before, &ClientConfig());
    EXPECT_EQ(before.ServerHost(), "unsaved");
}

}  // namespace
}  // namespace zt
