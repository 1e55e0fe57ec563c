// Rights sets and the forbidden-rights list of the server installation.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zt {

// Rights 0..111: right n is bit (n mod 16) of word (n div 16).
struct TPowerSet {
    std::array<uint16_t, 7> Words{};

    static constexpr int kMaxRight = 111;
    bool Has(int n) const { return n >= 0 && n <= kMaxRight && (Words[static_cast<size_t>(n / 16)] >> (n % 16)) & 1u; }
    void Include(int n) {
        if (n >= 0 && n <= kMaxRight) Words[static_cast<size_t>(n / 16)] |= static_cast<uint16_t>(1u << (n % 16));
    }
    void Exclude(int n) {
        if (n >= 0 && n <= kMaxRight) Words[static_cast<size_t>(n / 16)] &= static_cast<uint16_t>(~(1u << (n % 16)));
    }
    bool Empty() const {
        for (uint16_t w : Words) {
            if (w != 0) return false;
        }
        return true;
    }
    bool operator==(const TPowerSet&) const = default;
};

// Reads the "ForbidPower" comma list of GetServerInstallPath() + "cof_custom.sys"; a missing file
// gives an empty list. Called at start-up.
void LoadForbidPowers();
// Sets the list from a settings text holding a "ForbidPower" field (what LoadForbidPowers reads).
void LoadForbidPowersFromText(std::string_view text);
// The current list items.
std::vector<std::string> ForbidPowers();
// True when some list item, as decimal with default 0, equals n.
bool IsForbiddenPower(int n);

// Rights of a text: "[n]Y[/n]" fields for n 0..63, or, when the text contains "v3", the characters
// "1" at positions 21 to 108 (1-based, UTF-16 units). Forbidden rights are left out.
TPowerSet ParsePowers(std::string_view text);

}  // namespace zt
