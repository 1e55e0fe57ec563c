/*
 * Keeps the pending QR sign-ins in two maps under one mutex: approval key to pending entry, and
 * poll key back to approval key. It also builds the QR picture, the page language and the link
 * base that the sign-in pages use. Open prunes dead entries and makes room before adding one.
 * Approve checks the entry, runs the caller's password check unlocked, then checks again before it
 * records the user or a wrong try. Poll hands an approved user over and erases both map entries.
 * All times are whole seconds from the injected clock.
 */
#include "qr_approval.h"

#include "srv_util.h"

#include <qrencode.h>

#include <chrono>
#include <memory>

namespace zt::srv {

namespace {
// Whole seconds since the steady clock's epoch; only differences between two readings are used, so
// the epoch itself never matters.
int64_t SteadySeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Casting to unsigned char keeps bytes above 127 from reaching tolower as negative values.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}
}  // namespace

// An empty clock function falls back to the steady clock, so FClock is never an empty
// std::function when called.
TQrApprovals::TQrApprovals(std::function<int64_t()> clock) : FClock(clock ? std::move(clock) : SteadySeconds) {}

// Opened at 100 with a lifetime of 180, an entry is live at 279 and dead at 280; the wrong-attempt
// cap ends it the same way. Being approved does not end it here; Poll removes approved entries.
bool TQrApprovals::Live(const TPending& p, int64_t now) const {
    return now - p.Opened < kQrLifetimeSeconds && p.Wrong < kQrMaxWrongAttempts;
}

// First erases every dead entry from both maps. Then, while the count is still at the cap, a
// linear scan evicts the lowest Seq (the oldest opened). Using >= leaves one free slot, so after
// Open inserts, the size is at most kQrMaxPending.
void TQrApprovals::DropOld(int64_t now) {
    for (auto it = FByApproveKey.begin(); it != FByApproveKey.end();) {
        if (Live(it->second, now)) {
            ++it;
        } else {
            // The poll-key index is erased alongside, so the two maps keep the same set of
            // sign-ins.
            FApproveKeyByPollKey.erase(it->second.PollKey);
            it = FByApproveKey.erase(it);
        }
    }
    while (FByApproveKey.size() >= kQrMaxPending) {
        auto oldest = FByApproveKey.begin();
        for (auto it = FByApproveKey.begin(); it != FByApproveKey.end(); ++it)
            if (it->second.Seq < oldest->second.Seq) oldest = it;
        FApproveKeyByPollKey.erase(oldest->second.PollKey);
        FByApproveKey.erase(oldest);
    }
}

TQrLink TQrApprovals::Open() {
    std::lock_guard lock(FLock);
    const int64_t now = FClock();
    DropOld(now);
    TQrLink link{RandomHex(16), RandomHex(16)};
    // ++FSeq gives each entry a strictly rising opening order, which DropOld uses to pick the one
    // to evict.
    FByApproveKey[link.ApproveKey] = TPending{link.PollKey, now, 0, 0, ++FSeq};
    FApproveKeyByPollKey[link.PollKey] = link.ApproveKey;
    return link;
}

bool TQrApprovals::CanApprove(const std::string& approveKey) {
    std::lock_guard lock(FLock);
    auto it = FByApproveKey.find(approveKey);
    // UserId 0 means not yet approved; an approved entry stays until polled but cannot be approved
    // a second time.
    return it != FByApproveKey.end() && Live(it->second, FClock()) && it->second.UserId == 0;
}

// The first locked check keeps check() from running for a gone key. After check() returns, the
// entry is looked up again, because while unlocked it may have expired, been evicted, been polled
// away or been approved by a concurrent call; only this second check decides.
TQrApproval TQrApprovals::Approve(const std::string& approveKey, const std::function<int64_t()>& check) {
    {
        std::lock_guard lock(FLock);
        auto it = FByApproveKey.find(approveKey);
        if (it == FByApproveKey.end() || !Live(it->second, FClock()) || it->second.UserId != 0)
            return TQrApproval::Gone;
    }
    // The password check is slow on purpose; it runs without the lock.
    const int64_t user = check();
    std::lock_guard lock(FLock);
    auto it = FByApproveKey.find(approveKey);
    if (it == FByApproveKey.end() || !Live(it->second, FClock()) || it->second.UserId != 0) return TQrApproval::Gone;
    if (user <= 0) {
        // Each wrong password counts on the re-checked live entry; once Wrong reaches
        // kQrMaxWrongAttempts, Live is false and later calls get Gone.
        ++it->second.Wrong;
        return TQrApproval::Wrong;
    }
    it->second.UserId = user;
    return TQrApproval::Approved;
}

TQrPollResult TQrApprovals::Poll(const std::string& pollKey) {
    std::lock_guard lock(FLock);
    auto pk = FApproveKeyByPollKey.find(pollKey);
    // An unknown poll key gives the default result: Gone with user 0.
    if (pk == FApproveKeyByPollKey.end()) return {};
    auto it = FByApproveKey.find(pk->second);
    if (it == FByApproveKey.end() || !Live(it->second, FClock())) {
        // A dead entry reached through its poll key is erased from both maps here, so polling also
        // cleans up.
        if (it != FByApproveKey.end()) FByApproveKey.erase(it);
        FApproveKeyByPollKey.erase(pk);
        return {};
    }
    if (it->second.UserId == 0) return {TQrPollResult::Wait, 0};
    // The user is handed out once: both entries are erased, so the next Poll with this key returns
    // Gone.
    TQrPollResult r{TQrPollResult::Approved, it->second.UserId};
    FByApproveKey.erase(it);
    FApproveKeyByPollKey.erase(pk);
    return r;
}

// Picks the tag with the highest q, where a missing q counts as 1 and a malformed or out-of-range
// q counts as 0 and so never wins. Because of q <= bestQ, a tie keeps the earlier tag. "en;q=0.8,
// zh-CN" gives zh-cn (1 beats 0.8) and so 2; "zh;q=0.5,en" gives en and so 1; an empty header
// gives 1.
int PageLanguage(std::string_view acceptLanguage) {
    double bestQ = 0;
    std::string best;
    for (const auto& item : SplitAny(acceptLanguage, ",")) {
        auto parts = SplitAny(item, ";");
        if (parts.empty()) continue;
        std::string tag = Lower(Trim(parts[0]));
        double q = 1;
        for (size_t i = 1; i < parts.size(); ++i) {
            std::string p = Lower(Trim(parts[i]));
            if (p.rfind("q=", 0) != 0) continue;
            try {
                size_t used = 0;
                q = std::stod(p.substr(2), &used);
                // Checking that every character after "q=" was consumed rejects values such as
                // "0.5x".
                if (used != p.size() - 2 || q < 0 || q > 1) q = 0;
            } catch (const std::exception&) {
                q = 0;
            }
        }
        if (tag.empty() || q <= bestQ) continue;
        bestQ = q;
        best = tag;
    }
    // The tag is already lowercased, so "ZH-tw" counts as Chinese while "zhx" does not.
    return best == "zh" || best.rfind("zh-", 0) == 0 ? 2 : 1;
}

std::string QrSvg(const std::string& text, int pixelsPerModule) {
    // The encoder takes a C string, which would cut the text at an embedded NUL, so such text is
    // refused.
    if (text.find('\0') != std::string::npos) return {};
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M),
                                                         &QRcode_free);
    if (!code) return {};
    // A quiet zone of 4 modules goes on each side: a 21-module code gives size 29, which is 174
    // pixels at 6 pixels per module.
    const int n = code->width, quiet = 4, size = n + 2 * quiet;
    std::string path;
    // One rectangle per horizontal run of dark modules.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n;) {
            // The low bit of each module byte marks a dark module in libqrencode's data.
            if (!(code->data[y * n + x] & 1)) {
                ++x;
                continue;
            }
            int run = 1;
            while (x + run < n && (code->data[y * n + x + run] & 1)) ++run;
            const std::string w = std::to_string(run);
            // Coordinates are in modules, shifted by the quiet zone: a run of 3 at x=2, y=0
            // becomes "M6 4h3v1h-3z".
            path += "M" + std::to_string(x + quiet) + " " + std::to_string(y + quiet) + "h" + w + "v1h-" + w + "z";
            x += run;
        }
    // The viewBox is in modules while width and height are in pixels; crispEdges keeps seams from
    // showing between adjacent run rectangles.
    const std::string px = std::to_string(size * pixelsPerModule), s = std::to_string(size);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + px + "\" height=\"" + px + "\" viewBox=\"0 0 " + s +
           " " + s + "\" shape-rendering=\"crispEdges\" role=\"img\"><rect width=\"" + s + "\" height=\"" + s +
           "\" fill=\"#fff\"/><path fill=\"#000\" d=\"" + path + "\"/></svg>";
}

std::string RequestBase(bool tls, std::string_view hostHeader, const std::string& fallbackHost) {
    std::string host = Trim(hostHeader);
    bool plain = !host.empty() && host.size() <= 255;
    for (char ch : host)
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == ':' || ch == '[' ||
              ch == ']'))
            plain = false;
    return std::string(tls ? "https://" : "http://") + (plain ? host : fallbackHost);
}

}  // namespace zt::srv
