/*
 * Turns the process's arguments into actions. A ztclient: URL is never applied here: it goes whole
 * to a running instance, or it is returned so that this process applies it after it becomes the
 * instance. A typed command line is split into switches whose values go straight to the host,
 * before the running instance is sought. The decoding helpers serve the "-p" payload.
 */
#include "app/program_entry.h"

#include "app/entry_trust.h"
#include "common/strutil.h"
#include "common/tagtext.h"
#include "common/unicode.h"

namespace zt {

namespace {

// -1 marks a character that is not a hex digit, so callers can tell a malformed escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::vector<std::string> NormaliseArgument(std::string_view argument) {
    std::string text(argument);
    if (!text.empty() && text.back() == '/') text.back() = ' ';
    text = ReplaceText(text, "ZtClient://", "");
    text = ReplaceText(text, "%20", " ");
    if (text.empty()) return {};
    return SplitByString(text, " ");
}

bool IsHexDigitChar(char32_t ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

bool LooksUrlEncoded(std::string_view text) {
    std::u16string u = Utf8ToUtf16(text);
    for (size_t i = 0; i < u.size(); ++i) {
        if (u[i] > 128) return false;
        if (u[i] == '%' && i + 2 < u.size() && (!IsHexDigitChar(u[i + 1]) || !IsHexDigitChar(u[i + 2]))) return false;
    }
    return true;
}

// Takes both "%XX" byte escapes and "%uXXXX" UTF-16 escapes. A high surrogate waits for a
// following "%u" low half, so "%uD83D%uDE00" becomes one four-byte UTF-8 character. A high
// surrogate left unpaired is converted alone.
std::string UrlDecode(std::string_view text) {
    std::string bytes;  // decoded bytes, read as UTF-8 at the end
    char16_t high = 0;  // a high surrogate waiting for its low half
    auto flushHigh = [&] {
        if (high) bytes += Utf16ToUtf8(std::u16string(1, high));
        high = 0;
    };
    auto hex = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t k = 0; k < n; ++k) {
            int h = at + k < text.size() ? HexValue(text[at + k]) : -1;
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        return v;
    };
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        // "%u" counts only when four hex digits follow. Otherwise "%uZZ" takes the byte path,
        // which drops the "%" and keeps "uZZ".
        if (c == '%' && i + 1 < text.size() && (text[i + 1] == 'u' || text[i + 1] == 'U') && hex(i + 2, 4) >= 0) {
            auto u = static_cast<char16_t>(hex(i + 2, 4));
            if (high && IsLowSurrogate(u)) {
                bytes += Utf16ToUtf8(std::u16string{high, u});
                high = 0;
            } else {
                flushHigh();
                if (IsHighSurrogate(u)) high = u;
                else bytes += Utf16ToUtf8(std::u16string(1, u));
            }
            i += 6;
            continue;
        }
        // Any other input ends a waiting high surrogate, which is then written alone.
        flushHigh();
        if (c == '%') {
            int b = hex(i + 1, 2);
            if (b >= 0) {
                bytes += static_cast<char>(b);
                i += 3;
            } else {
                ++i;  // a malformed escape loses its "%"
            }
            continue;
        }
        bytes += c;
        ++i;
    }
    flushHigh();
    return AnsiToUtf8(bytes);
}

// On failure the command is left untouched. Inside cmd, "##" stands for a space. The text is
// decoded when the browser tag is "chrome" or the text looks URL-encoded.
bool ParseWebPayload(std::string_view payload, TWebCmd& command) {
    std::string codeText = GetTagValue(payload, "code");
    std::string cmd = ReplaceText(GetTagValue(payload, "cmd"), "##", " ");
    std::string bs = GetTagValue(payload, "bs");
    int32_t code = StrToIntDef(codeText, 0);
    // A missing or non-numeric code reads as 0 and is rejected.
    if (code < 1 || code > kMaxWebCode) return false;
    command.Code = static_cast<uint16_t>(code);
    command.Cmd = (bs == "chrome" || LooksUrlEncoded(cmd)) ? UrlDecode(cmd) : cmd;
    return true;
}

// Slashes are removed before the split. "docs#443#1/" gives docs, 443 and TLS on. "docs" alone
// gives port 80 and TLS off. An empty host fails and leaves the outputs unchanged.
bool ParseServerParam(std::string_view value, std::string& host, int& port, bool& ssl) {
    std::string v = ReplaceText(value, "/", "");
    std::vector<std::string> f = SplitByString(v, "#");
    if (f.empty() || f[0].empty()) return false;
    host = f[0];
    port = f.size() > 1 ? StrToIntDef(f[1], 80) : 80;
    ssl = f.size() > 2 && f[2] == "1";
    return true;
}

// A missing or non-numeric value selects 2.
int ParseLanguageParam(std::string_view value) { return StrToIntDef(value, 2); }

TEntryResult ProgramEntry(const std::vector<std::string>& args, TEntryHost& host) {
    TEntryResult result;
    // Nothing else runs when the process mutex cannot be made, not even the argument check.
    if (!host.CreateProcessMutex()) {
        result.Outcome = TEntryOutcome::MutexFailed;
        return result;
    }
    // Only the first argument is looked at.
    if (!args.empty() && IsUrlArgument(args[0])) {
        // A web page's URL: the running instance decides about it with the user.
        if (host.FindRunningInstance({kMainWindowClass, kBatchProgramWindowClass})) {
            host.WriteUrlHandOff(args[0]);
            host.PostToRunningInstance(UM_TRAY, 0, kTrayLeftButtonDown);
            host.SleepMs(100);
            host.PostToRunningInstance(UM_BRINGTOFRONT, 0, 0);
            result.Outcome = TEntryOutcome::HandedOff;
            return result;
        }
        // Nothing is applied here. The caller applies the URL after this process becomes the
        // instance.
        result.Url = args[0];
        result.Outcome = TEntryOutcome::BecomeInstance;
        return result;
    }
    if (!args.empty()) {
        std::vector<std::string> items = NormaliseArgument(args[0]);
        for (size_t i = 0; i < items.size(); ++i) {
            const std::string& sw = items[i];
            if (sw == "-r") {
                host.RegisterUrlProtocol();
                host.RegisterViewerControl(true);
                result.Outcome = TEntryOutcome::Registered;
                return result;
            }
            // A value switch that is the last item has no value and is ignored.
            bool takesValue = sw == "-l" || sw == "-s" || sw == "-u" || sw == "-p";
            if (!takesValue || i + 1 >= items.size()) continue;
            // The value is not skipped: it is examined as a switch in its own turn.
            const std::string& value = items[i + 1];
            if (sw == "-l") {
                host.ApplyLanguage(ParseLanguageParam(value));
            } else if (sw == "-s") {
                std::string h;
                int port = 80;
                bool ssl = false;
                if (ParseServerParam(value, h, port, ssl)) host.ApplyServer(h, port, ssl);
            } else if (sw == "-u") {
                std::string plain = host.DecryptIdentityToken(value);
                host.ApplyIdentity(StrToIntDef(GetTagValue(plain, "UserId2"), 0), GetTagValue(plain, "UserId"),
                                   GetTagValue(plain, "UserName"));
            } else {
                // A later valid payload replaces an earlier one. An invalid one keeps what was
                // parsed before.
                ParseWebPayload(value, result.Pending);
            }
        }
        // The settings are reloaded once, after every switch has been applied.
        host.ReloadSettings();
    }
    // The web command is written only when a payload with a valid code was parsed.
    if (result.Pending.Code != 0) result.HandOffWritten = host.WriteHandOff(result.Pending);
    if (host.FindRunningInstance({kMainWindowClass, kBatchProgramWindowClass})) {
        host.PostToRunningInstance(UM_TRAY, 0, kTrayLeftButtonDown);
        host.SleepMs(100);
        host.PostToRunningInstance(UM_BRINGTOFRONT, 0, 0);
        result.Outcome = TEntryOutcome::HandedOff;
        return result;
    }
    result.Outcome = TEntryOutcome::BecomeInstance;
    return result;
}

}  // namespace zt
