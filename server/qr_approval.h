// QR sign-in: the pending sign-ins that a phone (or another browser) approves with the user's name
// and password, the QR picture of the approval link, and the language a page is written in.
//
// Opening the QR page makes a pending sign-in with two random keys: the approval key goes into the
// link that the QR code shows; the poll key stays in the page, which asks with it until the sign-in
// is approved. A pending sign-in lives kQrLifetimeSeconds, is approved at most once, hands its user
// over at most once, and is closed after kQrMaxWrongAttempts wrong passwords.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace zt::srv {

inline constexpr int64_t kQrLifetimeSeconds = 180;
inline constexpr int kQrMaxWrongAttempts = 5;
inline constexpr size_t kQrMaxPending = 2000;  // the oldest pending sign-in goes for a new one

struct TQrLink {
    std::string ApproveKey;  // in the link the QR code shows
    std::string PollKey;     // in the client's page only
};

enum class TQrApproval { Approved, Wrong, Gone };

struct TQrPollResult {
    enum TState { Wait, Gone, Approved } State = Gone;
    int64_t UserId = 0;  // with Approved
};

class TQrApprovals {
public:
    // clock: seconds on a clock that does not jump (a steady clock by default); tests give their own.
    explicit TQrApprovals(std::function<int64_t()> clock = {});

    TQrLink Open();
    // Whether the approval key belongs to a pending sign-in that can still be approved.
    bool CanApprove(const std::string& approveKey);
    // check verifies the name and password and gives the user id, or 0 when they are wrong. It is
    // not called for a key that cannot be approved.
    TQrApproval Approve(const std::string& approveKey, const std::function<int64_t()>& check);
    // Approved hands the user over and ends the pending sign-in.
    TQrPollResult Poll(const std::string& pollKey);

private:
    struct TPending {
        std::string PollKey;
        int64_t Opened = 0;
        int Wrong = 0;
        int64_t UserId = 0;  // above 0 once approved
        uint64_t Seq = 0;    // order of opening
    };
    bool Live(const TPending& p, int64_t now) const;
    void DropOld(int64_t now);

    std::function<int64_t()> FClock;
    std::mutex FLock;
    std::map<std::string, TPending> FByApproveKey;
    std::map<std::string, std::string> FApproveKeyByPollKey;
    uint64_t FSeq = 0;
};

// The language of a page for an Accept-Language header: 2 (Chinese) when the most preferred
// language is Chinese ("zh", "zh-CN", ...), else 1 (English).
int PageLanguage(std::string_view acceptLanguage);

// The QR code of text as an inline SVG picture (dark modules on white, with the quiet zone), or an
// empty string when text cannot be encoded.
std::string QrSvg(const std::string& text, int pixelsPerModule = 6);

// "scheme://host" for links back to this server from the request's Host header; a header that is
// not a plain host name or address with an optional port gives fallbackHost.
std::string RequestBase(bool tls, std::string_view hostHeader, const std::string& fallbackHost);

}  // namespace zt::srv
