/*
 * Small server helpers: big- and little-endian integer packing, hex conversion, and day-count date
 * values with their epoch at 1899-12-30 next to Unix seconds. It also covers trimming and number
 * parsing, random hex, PBKDF2 password hashes, URL decoding and HTML escaping. Several of these
 * only forward to the common library.
 */
#include "srv_util.h"

#include <cctype>

#include "common/cipher.h"
#include "common/datetime.h"
#include "common/hashes.h"
#include "common/strutil.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cmath>
#include <cstring>
#include <ctime>

namespace zt::srv {

// Most significant byte first: 0x01020304 is appended as 01 02 03 04.
void PutU32(std::string& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

// The cast to unsigned writes negative values in two's complement; GetI64 reverses it exactly.
void PutI64(std::string& out, int64_t v) {
    auto u = static_cast<uint64_t>(v);
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<char>((u >> s) & 0xFF));
}

uint32_t GetU32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

int64_t GetI64(const unsigned char* p) {
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u = (u << 8) | p[i];
    return static_cast<int64_t>(u);
}

// Least significant byte first: p[0] is the lowest byte.
uint32_t GetLeU32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void PutLeU32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

// Reads eight bytes least significant first, the opposite byte order to GetI64.
int64_t CheckValueOf(const unsigned char* b) {
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = (u << 8) | b[i];
    return static_cast<int64_t>(u);
}

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static std::string ToHex(const unsigned char* p, size_t n, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

// Stops at the first pair that is not hex and ignores a trailing odd digit: "0aZZ" gives the
// single byte 0x0a.
static std::string FromHex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        int h = HexDigit(hex[i]), l = HexDigit(hex[i + 1]);
        if (h < 0 || l < 0) break;
        out.push_back(static_cast<char>(h * 16 + l));
    }
    return out;
}

std::string HexWrap(std::string_view text) { return EncodeHexName(text); }

std::string HexUnwrap(std::string_view line) {
    try {
        return DecodeHexName(line);
    } catch (const std::exception&) {
    }
    // The line is wrapped (else nothing throws) but holds a bad pair: the pairs before it count.
    std::string_view body = line.substr(2, line.size() >= 4 ? line.size() - 4 : 0);
    // Counts whole hex pairs from the start of the body: for the body "4a4g" the count stops at 2,
    // and only the first pair is decoded.
    size_t good = 0;
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    while (good + 1 < body.size() && hex(body[good]) && hex(body[good + 1])) good += 2;
    if (good == 0) return {};
    try {
        return DecodeHexName("%_" + std::string(body.substr(0, good)) + "_%");
    } catch (const std::exception&) {
        return {};
    }
}

std::string CipherEncrypt(std::string_view plain, int kind, std::string_view key) {
    return EncryptTextWithKey(plain, key, kind);
}

std::string CipherDecrypt(std::string_view hex, int kind, std::string_view key) {
    return DecryptTextWithKey(hex, key, kind);
}

// Days from 1899-12-30 to 1970-01-01.
static constexpr double kUnixEpochDays = 25569.0;

// Adds the local UTC offset, so the result is local wall-clock days; in a zone at UTC, second 0
// maps to 25569.0.
double UnixToDT(int64_t unixSeconds) {
    time_t t = static_cast<time_t>(unixSeconds);
    struct tm lt {};
    localtime_r(&t, &lt);
    return kUnixEpochDays + static_cast<double>(unixSeconds + lt.tm_gmtoff) / 86400.0;
}

int64_t DTToUnix(double dt) {
    // The local offset is looked up by treating the local seconds as a UTC instant, then
    // subtracted to get back to Unix time.
    auto localSecs = static_cast<int64_t>(std::llround((dt - kUnixEpochDays) * 86400.0));
    time_t guess = static_cast<time_t>(localSecs);
    struct tm lt {};
    localtime_r(&guess, &lt);
    return localSecs - lt.tm_gmtoff;
}

double NowDT() { return NowDateTime(); }

// Days since 1970-01-01 in the proleptic Gregorian calendar. Years start in March so the leap day
// falls last; 1970-01-01 gives 0.
static int64_t DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    auto yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * static_cast<unsigned>(m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<unsigned>(d) - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::string DTText(double dt) { return DateTimeToText(dt); }

std::optional<double> TextToDT(std::string_view text) {
    std::string t = Trim(text);
    int y, mo, d, h = 0, mi = 0, s = 0;
    // Year, month and day are required, and the time defaults to midnight. Day 31 is accepted for
    // any month and rolls forward, so 2021-02-31 lands on 2021-03-03. No time zone is applied.
    if (std::sscanf(t.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) < 3) return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
        return std::nullopt;
    return static_cast<double>(DaysFromCivil(y, mo, d)) + kUnixEpochDays + (h * 3600 + mi * 60 + s) / 86400.0;
}

int64_t DTToTicks(double dt) { return DateTimeToTicks(dt); }
double TicksToDT(int64_t ticks) { return TicksToDateTime(ticks); }

std::string Trim(std::string_view text) {
    // Any byte up to 32, control characters included, counts as whitespace; bytes of 128 and above
    // are kept.
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
    return std::string(text.substr(b, e - b));
}

std::optional<int64_t> ParseI64(std::string_view text) {
    int64_t v = 0;
    if (!TryStrToInt64(Trim(text), v)) return std::nullopt;
    return v;
}

int64_t I64Def(std::string_view text, int64_t def) {
    auto v = ParseI64(text);
    return v ? *v : def;
}

// Matches "true" and "false" in any case, then treats any integer as nonzero-is-true: "2" gives
// true, and "yes" gives def.
bool BoolDef(std::string_view text, bool def) {
    std::string t = Trim(text);
    for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "true") return true;
    if (t == "false") return false;
    if (auto v = ParseI64(t)) return *v != 0;
    return def;
}

// Returns 2 * bytes lowercase hex digits; the process aborts rather than return weak output.
std::string RandomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
        std::abort();  // no secure randomness: refuse to hand out guessable identities
    }
    return ToHex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), false);
}

static constexpr int kPbkdf2Iterations = 20000;

static std::string Pbkdf2(std::string_view password, const std::string& salt, int iterations) {
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                      EVP_sha256(), sizeof out, out);
    return ToHex(out, sizeof out, false);
}

// The stored form is "pbkdf2$20000$<32 hex salt>$<64 hex hash>". The salt is hashed as its 16 raw
// bytes, not as its hex text.
std::string HashPassword(std::string_view password) {
    std::string saltHex = RandomHex(16);
    return "pbkdf2$" + std::to_string(kPbkdf2Iterations) + "$" + saltHex + "$" +
           Pbkdf2(password, FromHex(saltHex), kPbkdf2Iterations);
}

// The iteration count comes from the stored text, so hashes made with other counts still verify;
// the 1 to 10,000,000 bound caps the cost. The OR of XORs compares every byte without stopping
// early.
bool VerifyPassword(std::string_view password, std::string_view stored) {
    auto parts = SplitAny(stored, "$");
    if (parts.size() != 4 || parts[0] != "pbkdf2") return false;
    auto it = ParseI64(parts[1]);
    if (!it || *it < 1 || *it > 10000000) return false;
    std::string calc = Pbkdf2(password, FromHex(parts[2]), static_cast<int>(*it));
    if (calc.size() != parts[3].size()) return false;
    unsigned diff = 0;
    for (size_t i = 0; i < calc.size(); ++i) diff |= static_cast<unsigned>(calc[i] ^ parts[3][i]);
    return diff == 0;
}

// Runs of separators yield no empty pieces: "a$$b" splits into "a" and "b".
std::vector<std::string> SplitAny(std::string_view text, std::string_view seps) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (seps.find(c) != std::string_view::npos) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// A '%' is decoded only when two hex digits follow; otherwise it is kept as is. A '+' becomes a
// space.
std::string UrlDecode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() + 0 && HexDigit(text[i + 1]) >= 0 && i + 2 < text.size() &&
                   HexDigit(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Escapes the five characters that matter in HTML text and quoted attribute values.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace zt::srv
