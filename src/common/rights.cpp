/*
 * Holds the forbidden-rights list in two process-wide vectors guarded by one mutex: the item texts
 * for ForbidPowers and their numbers for IsForbiddenPower. ParsePowers reads a rights text in
 * either of its two layouts and checks each candidate right against that list.
 */
#include "common/rights.h"

#include <algorithm>
#include <mutex>

#include "common/folders.h"
#include "common/strutil.h"
#include "common/tagtext.h"
#include "common/textfile.h"
#include "common/unicode.h"

namespace zt {

namespace {
std::mutex gForbidLock;
std::vector<std::string> gForbid;
std::vector<int32_t> gForbidNumbers;
}  // namespace

void LoadForbidPowersFromText(std::string_view text) {
    std::vector<std::string> items = SplitText(GetTagValue(text, "ForbidPower", true), ',');
    std::vector<int32_t> numbers;
    numbers.reserve(items.size());
    // An item that is not a decimal number becomes 0, so it forbids right 0.
    for (const auto& item : items) numbers.push_back(StrToIntDef(item, 0));
    // Parsing happens before the lock is taken, so the lock covers only the swap of both vectors.
    std::lock_guard<std::mutex> lock(gForbidLock);
    gForbid = std::move(items);
    gForbidNumbers = std::move(numbers);
}

void LoadForbidPowers() {
    const std::string install = GetServerInstallPath();
    LoadForbidPowersFromText(install.empty() ? std::string() : LoadTextFile(install + "cof_custom.sys"));
}

std::vector<std::string> ForbidPowers() {
    std::lock_guard<std::mutex> lock(gForbidLock);
    return gForbid;
}

bool IsForbiddenPower(int n) {
    std::lock_guard<std::mutex> lock(gForbidLock);
    return std::find(gForbidNumbers.begin(), gForbidNumbers.end(), n) != gForbidNumbers.end();
}

TPowerSet ParsePowers(std::string_view text) {
    TPowerSet set;
    if (text.find("v3") == std::string_view::npos) {
        for (int n = 0; n <= 63; ++n) {
            const std::string num = std::to_string(n);
            const std::string field = "[" + num + "]Y[/" + num + "]";
            if (text.find(field) != std::string_view::npos && !IsForbiddenPower(n)) set.Include(n);
        }
        return set;
    }
    const std::u16string units = Utf8ToUtf16(text);
    const int last = static_cast<int>(std::min<size_t>(units.size(), 108));
    // Positions count UTF-16 units, and the text's own length caps the loop: a 30-unit text checks
    // positions 21 to 30 only.
    for (int n = 21; n <= last; ++n) {
        if (units[static_cast<size_t>(n - 1)] == u'1' && !IsForbiddenPower(n)) set.Include(n);
    }
    return set;
}

}  // namespace zt
