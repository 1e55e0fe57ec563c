// Shared pieces of the file-channel tests: a client pointed at a scripted peer, file helpers and
// a record of the transfer events.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/datetime.h"
#include "protocol/robot_client.h"
#include "scripted_peer.h"
#include "temp_env.h"

namespace zt::test {

inline std::string Pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The check value of resume point p: the 8 bytes ending at p as a little-endian integer.
inline int64_t CheckValue(const std::string& data, size_t p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[p - 8 + static_cast<size_t>(i)]);
    return static_cast<int64_t>(v);
}

// A client with the settings every caller gives it, pointed at the peer, recording its events.
struct TransferClient {
    explicit TransferClient(const TScriptedPeer& peer, int language = HSL_ENG, int readTimeout = 3000)
        : client(peer.Tls()) {
        client.SetHost("127.0.0.1");
        client.SetPort(peer.Port());
        client.SetReadTimeout(readTimeout);
        client.SetLanguage(language);
        client.SetUserEncryptId("ID1");
        client.OnTransmitState = [this](TRobotTcpClient&, int64_t all, int64_t done) {
            states.emplace_back(all, done);
        };
        client.OnTransmitOver = [this](TRobotTcpClient&, int64_t all, int64_t done) { overs.emplace_back(all, done); };
        client.OnWorkEx = [this](TRobotTcpClient&) { ++works; };
        client.OnSocketError = [this](const std::exception& e) { socketErrors.push_back(e.what()); };
    }
    TRobotTcpClient client;
    std::vector<std::pair<int64_t, int64_t>> states;
    std::vector<std::pair<int64_t, int64_t>> overs;
    int works = 0;
    std::vector<std::string> socketErrors;
};

inline const std::string kSession = "[EncryptCode]ID1[/EncryptCode]";
inline const std::string kLang1 = "[language]1[/language]";

}  // namespace zt::test
