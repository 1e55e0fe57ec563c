// Program entry: the command line and the "ZtClient://" URL, the switches that change settings, the
// hand-off of a web command to the running instance, and the decision to become the running
// instance. UI-free: the program's main() supplies the host and starts the windows afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/web_command.h"
#include "common/vocabulary.h"

namespace zt {

// Window classes a starting process looks for; the last one found is used.
inline constexpr const char* kMainWindowClass = "TQARNClientFrm";
inline constexpr const char* kBatchProgramWindowClass = "TBatchFileDealMainFrm2";
inline constexpr const char* kProcessMutexName = "OnlyInstanceForZtClient";

// Window messages of the hand-off (UM_TRAY with kTrayLeftButtonDown, then UM_BRINGTOFRONT):
// common/vocabulary.h.

// Step 3 of the entry: a final "/" becomes a space, every "ZtClient://" (any case) is removed, every
// "%20" becomes a space, and the text is cut at single spaces (empty items kept, no item after a
// final space).
std::vector<std::string> NormaliseArgument(std::string_view argument);

bool IsHexDigitChar(char32_t ch);
// False as soon as a character's code is above 128, or a "%" with at least two characters after it
// is not followed by two hexadecimal digits; otherwise true (also for an empty text).
bool LooksUrlEncoded(std::string_view text);
// Percent-decoding read as UTF-8: "%XX" is one byte, "%uXXXX" one UTF-16 code unit, "+" stays, a
// malformed escape loses its "%". Other characters are kept as they are (also those above 127).
// Byte runs that are not valid UTF-8 become U+FFFD.
std::string UrlDecode(std::string_view text);

// A "-p" payload: "code", "cmd" (with "##" standing for a space) and "bs". True when the code is
// from 1 to 511; command then holds the code and the text, URL-decoded when "bs" is "chrome" or the
// text looks URL-encoded.
bool ParseWebPayload(std::string_view payload, TWebCmd& command);

// What the entry needs from the system; the program supplies the real one, tests a scripted one.
class TEntryHost {
public:
    virtual ~TEntryHost() = default;
    // The process mutex; false ends the process at once.
    virtual bool CreateProcessMutex() = 0;
    // "-r": the URL-protocol registration (registry keys and desktop entry) for this program.
    virtual void RegisterUrlProtocol() = 0;
    // Registration of the separate viewer control (false when it is not installed).
    virtual bool RegisterViewerControl(bool doRegister) = 0;
    // "-l": store the language number (1 or 2) and save the settings.
    virtual void ApplyLanguage(int language) = 0;
    // "-s": store host, port and SSL flag and save the settings.
    virtual void ApplyServer(const std::string& host, int port, bool ssl) = 0;
    // "-u": decipher the identity token (AES-128, ECB, the stored pass phrase); empty on failure.
    virtual std::string DecryptIdentityToken(const std::string& hex) = 0;
    // "-u": store the identity handed over by the browser (StartStyle SS_ACTIVTX) and save.
    virtual void ApplyIdentity(int userId, const std::string& encryptUserId, const std::string& userName) = 0;
    // Re-create the settings store from its file.
    virtual void ReloadSettings() = 0;
    // The hand-off file; false when it cannot be written.
    virtual bool WriteHandOff(const TWebCmd& command) = 0;
    // The URL hand-off file for the running instance (app/entry_trust.h); false when it cannot be
    // written.
    virtual bool WriteUrlHandOff(const std::string& url) = 0;
    // Looks for a running instance of the classes; posts to the one found.
    virtual bool FindRunningInstance(const std::vector<std::string>& classNames) = 0;
    virtual void PostToRunningInstance(uint32_t msg, intptr_t wParam, intptr_t lParam) = 0;
    virtual void SleepMs(int ms) = 0;
};

enum class TEntryOutcome {
    MutexFailed,     // ended at once
    Registered,      // "-r": registered and ended
    HandedOff,       // a running instance was woken; this process ends
    BecomeInstance,  // no running instance: create the main window and run the message loop
};

struct TEntryResult {
    TEntryOutcome Outcome = TEntryOutcome::BecomeInstance;
    TWebCmd Pending;  // the web command of the command line (Code 0: none)
    bool HandOffWritten = false;
    // A "ZtClient://" URL that this process becomes the instance for: the instance applies it
    // (ApplyUrl) once it can ask the user. Empty for a typed command line.
    std::string Url;
};

// The whole start-up decision. args are the program's arguments without the program name; only the
// first is examined. A typed command line applies its switches at once. A URL (IsUrlArgument)
// applies nothing here: it is handed whole to a running instance, or kept in Url for this process
// when it becomes the instance.
TEntryResult ProgramEntry(const std::vector<std::string>& args, TEntryHost& host);

// The "-s" value: every "/" removed, then host#port#ssl. Port not a number: 80; SSL only for "1";
// missing port or SSL fields take those defaults. False (nothing to store) when the host is empty.
bool ParseServerParam(std::string_view value, std::string& host, int& port, bool& ssl);
// The "-l" value: the number as given; 2 when it is not a number.
int ParseLanguageParam(std::string_view value);

}  // namespace zt
