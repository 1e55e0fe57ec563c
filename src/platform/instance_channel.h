// How a starting process reaches the running instance: the instance listens, per window class, on a
// Unix-domain socket in the user's private runtime folder; a starting process finds it by class name
// and posts (message, wParam, lParam) to it, as a window message to another process's window.
// Connections from other users (checked with SO_PEERCRED) and malformed messages are ignored.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/interfaces.h"

namespace zt::platform {

// Wire form of one message: "ZTM1", then the message (uint32), wParam and lParam (int64), little
// endian: 24 bytes.
inline constexpr size_t kInstanceMessageSize = 24;
std::string EncodeInstanceMessage(uint32_t msg, int64_t wParam, int64_t lParam);
bool DecodeInstanceMessage(const std::string& bytes, uint32_t& msg, int64_t& wParam, int64_t& lParam);

// The desktop's activation token of a starting process (what lets a compositor raise a window of a
// program that does not have the focus; Wayland's xdg-activation), handed to the running instance
// ahead of the message that raises its window: "ZTA1", the length (uint16, little endian), then 1 to
// kMaxActivationToken printable ASCII characters. Empty when the token cannot be sent that way.
inline constexpr size_t kMaxActivationToken = 512;
std::string EncodeActivationToken(const std::string& token);
bool IsActivationToken(const std::string& token);
// The token the desktop gave this process ($XDG_ACTIVATION_TOKEN); empty when none.
std::string ActivationTokenFromEnvironment();

// The socket path of a window class ("TQARNClientFrm" and "tqarnclientfrm" share one: class names
// compare without regard to case). Empty when no private runtime folder is usable.
std::string InstanceSocketPath(const std::string& className);

// A running instance that was found: where to post to.
struct TInstanceHandle {
    std::string ClassName;
    std::string SocketPath;
};

// Looks for running instances of the given classes in order; the last one found wins, as the window
// enumeration keeps the last match. A listener that does not belong to this user is not an instance.
std::optional<TInstanceHandle> FindRunningInstance(const std::vector<std::string>& classNames);

// Posts one message to the instance; false when it cannot be delivered.
bool PostToInstance(const TInstanceHandle& to, uint32_t msg, int64_t wParam, int64_t lParam);
// Hands an activation token to the instance (kept there for its next raise); false when the token is
// not acceptable or cannot be delivered.
bool PostActivationToken(const TInstanceHandle& to, const std::string& token);

class InstanceChannel {
public:
    InstanceChannel() = default;
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Starts listening for className and posts every message received to sink (from the channel's
    // own thread: the sink must accept posts from any thread). False when another live instance
    // already listens for that class or the socket cannot be made.
    bool Listen(const std::string& className, MessageSink& sink);
    void Stop();
    bool Listening() const { return FListenFd >= 0; }
    // The last activation token received, once: the window that is raised next uses it.
    std::string TakeActivationToken();
    const std::string& SocketPath() const { return FPath; }

private:
    void Run();
    void Serve(int fd);

    std::string FPath;
    int FListenFd = -1;
    int FStopPipe[2] = {-1, -1};
    MessageSink* FSink = nullptr;
    std::thread FThread;
    std::mutex FTokenLock;
    std::string FActivationToken;
};

}  // namespace zt::platform
