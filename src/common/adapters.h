// The machine's network adapters: hardware addresses and IPv4 addresses, used as a per-machine key
// and sent at sign-in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zt {

struct TAdapterInfo {
    std::string Name;
    std::string HardwareAddress;         // raw bytes
    std::vector<std::string> Addresses;  // IPv4 dotted texts
};

// Adapters that have a non-zero hardware address (so not loopback), in the system's order, with their
// IPv4 addresses. Empty when the system query fails.
std::vector<TAdapterInfo> GetAdapterInfos();

// For each adapter and each of its addresses not starting with "0.": the hardware address as
// BytesToHexDash text + ";".
std::string MacAddressListOf(const std::vector<TAdapterInfo>& adapters);
// The same walk: address + two blanks + BytesToHexDash hardware address + ";".
std::string AdapterAddressListOf(const std::vector<TAdapterInfo>& adapters);

std::string GetMacAddressList();
std::string GetAdapterAddressList();

// Each byte as two upper-case hex digits, joined by "-".
std::string BytesToHexDash(std::string_view bytes);

}  // namespace zt
