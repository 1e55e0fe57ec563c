/*
 * Builds the list of network adapters from getifaddrs and formats it as text. A first pass creates
 * one entry for each non-loopback interface with a non-zero hardware address. A second pass
 * attaches IPv4 addresses only to interfaces already found, so addresses on interfaces without a
 * hardware address are dropped. The two list functions then emit one item per IPv4 address,
 * skipping addresses that begin with "0.".
 */
#include "common/adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

namespace zt {

std::vector<TAdapterInfo> GetAdapterInfos() {
    std::vector<TAdapterInfo> out;
    struct ifaddrs* list = nullptr;
    // When the interface list cannot be read, the result is an empty list and no error is
    // reported.
    if (::getifaddrs(&list) != 0) return out;
    auto find = [&out](const char* name) -> TAdapterInfo* {
        for (auto& a : out) {
            if (a.Name == name) return &a;
        }
        return nullptr;
    };
    // Hardware addresses first (AF_PACKET entries), in the system's order.
    for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_name == nullptr || it->ifa_addr->sa_family != AF_PACKET) continue;
        if ((it->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(it->ifa_addr);
        // sll_halen is clamped to the size of the sll_addr array, so a length larger than that
        // array cannot read past it.
        const size_t len = std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr);
        std::string hw(reinterpret_cast<const char*>(ll->sll_addr), len);
        // An empty or all-zero hardware address gives no entry, so that interface's IPv4 addresses
        // are skipped later too.
        if (hw.empty() || std::all_of(hw.begin(), hw.end(), [](char c) { return c == 0; })) continue;
        // The name is copied into a std::string, so the entry stays valid after freeifaddrs. When
        // a name repeats, the first entry is kept.
        if (find(it->ifa_name) == nullptr) out.push_back({it->ifa_name, hw, {}});
    }
    for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_name == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        TAdapterInfo* a = find(it->ifa_name);
        if (a == nullptr) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) a->Addresses.emplace_back(text);
    }
    ::freeifaddrs(list);
    return out;
}

// Upper-case hex pairs joined by dashes: bytes 0x0A 0xFF give "0A-FF", and an empty input gives
// "".
std::string BytesToHexDash(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += '-';
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Emits one hardware address per usable IPv4 address, each followed by ';'. An adapter with two
// addresses is listed twice, and one with no addresses not at all. Example: "00-11-22-33-44-55;".
std::string MacAddressListOf(const std::vector<TAdapterInfo>& adapters) {
    std::string out;
    for (const auto& a : adapters) {
        for (const auto& ip : a.Addresses) {
            if (ip.rfind("0.", 0) == 0) continue;
            out += BytesToHexDash(a.HardwareAddress);
            out += ';';
        }
    }
    return out;
}

std::string AdapterAddressListOf(const std::vector<TAdapterInfo>& adapters) {
    std::string out;
    for (const auto& a : adapters) {
        for (const auto& ip : a.Addresses) {
            if (ip.rfind("0.", 0) == 0) continue;
            out += ip;
            out += "  ";
            out += BytesToHexDash(a.HardwareAddress);
            out += ';';
        }
    }
    return out;
}

std::string GetMacAddressList() { return MacAddressListOf(GetAdapterInfos()); }

std::string GetAdapterAddressList() { return AdapterAddressListOf(GetAdapterInfos()); }

}  // namespace zt
