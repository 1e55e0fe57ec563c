// Concurrent load on ztserver over loopback: N clients (1, 8, 32) each sign in, upload files and
// download them again, small (16 KiB) and large (8 MiB). Prints files/s, MB/s and errors (must be 0).
// The server runs in this process on an ephemeral port with a temporary data folder.
//   server_load_bench [--quick]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/hashes.h"
#include "common/tagtext.h"
#include "protocol/frame.h"
#include "protocol/transport.h"
#include "server.h"

using namespace zt;

namespace {

// Set once in main from the server's actual port before any client thread reads it.
int gPort = 0;

// Signs in on a connection of its own and returns the UserId tag of the reply; Run treats an empty
// result as a failed sign-in.
std::string Login(const std::string& name, const std::string& pw) {
    TTcpConnection c;
    c.Connect("127.0.0.1", gPort, false);
    THeadInfo h;
    h.Version = 2;
    h.TranType = 84;
    c.WriteAll(EncodeRequest(h, TextToBody("[Name]" + name + "[/Name][PassWord]" + pw + "[/PassWord]")));
    TFrame f = ReadFrame(c);
    return GetTagValue(BodyToText(f.Body), "UserId");
}

// The upload exchange: file-channel line, sub-command 1 and a hex-encoded tag header; the server
// must answer 3, its two 64-bit values are read and ignored, then offset 0, the length, the bytes
// and a closing 65520 go out, and the server's 64-bit answer is the new document key.
int64_t Upload(const std::string& session, int64_t owner, const std::string& sub, const std::string& name,
               const std::string& data) {
    TTcpConnection c;
    c.SetReadTimeout(60000);
    c.Connect("127.0.0.1", gPort, false);
    c.WriteLine(kFileIdLine);
    c.WriteInt32BE(1);
    c.WriteLine(EncodeHexName("[EncryptCode]" + session + "[/EncryptCode][DestOwnerId]" + std::to_string(owner) +
                              "[/DestOwnerId][DestFolderId]0[/DestFolderId][SubFolderName]" + sub +
                              "[/SubFolderName][Size]" + std::to_string(data.size()) + "[/Size][PathAndName]" + name +
                              "[/PathAndName][ModifyDate]1[/ModifyDate]"));
    if (c.ReadInt32BE() != 3) return -1;
    c.ReadInt64BE();
    c.ReadInt64BE();
    c.WriteInt64BE(0);
    c.WriteInt64BE(static_cast<int64_t>(data.size()));
    // Pieces of at most 32 KiB, the last one shorter: 16 KiB of data is a single write of 16384
    // bytes.
    for (size_t off = 0; off < data.size(); off += 32768)
        c.WriteAll(data.data() + off, std::min<size_t>(32768, data.size() - off));
    c.WriteInt32BE(65520);
    return c.ReadInt64BE();
}

// Downloads the document by key and checks every byte against expect; any unexpected answer code,
// size or content returns false at once.
bool Download(const std::string& session, int64_t key, const std::string& expect) {
    TTcpConnection c;
    c.SetReadTimeout(60000);
    c.Connect("127.0.0.1", gPort, false);
    c.WriteLine(kFileIdLine);
    c.WriteInt32BE(2);
    c.WriteLine(EncodeHexName("[EncryptCode]" + session + "[/EncryptCode][FileKey]" + std::to_string(key) +
                              "[/FileKey][IsReplace]True[/IsReplace]"));
    if (c.ReadInt32BE() != 10) return false;
    c.ReadLine();
    c.WriteInt64BE(0);
    c.WriteInt64BE(0);
    if (c.ReadInt64BE() != 0) return false;
    int64_t n = c.ReadInt64BE();
    // A size other than the uploaded length counts as a failure before any data is read.
    if (n != static_cast<int64_t>(expect.size())) return false;
    std::string buf(32768, '\0');
    size_t pos = 0;
    while (pos < expect.size()) {
        size_t k = std::min<size_t>(32768, expect.size() - pos);
        c.ReadExact(buf.data(), k);
        if (std::memcmp(buf.data(), expect.data() + pos, k) != 0) return false;
        pos += k;
    }
    return c.ReadInt32BE() == 65520;
}

void Run(int clients, size_t size, int filesPerClient) {
    std::string data(size, '\0');
    // The pattern depends on size as well as position, so small and large rounds carry different
    // bytes; for size 16384 the byte at i=1 is (131+16384)&0xFF = 131.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + size) & 0xFF);
    std::atomic<int> errors{0}, files{0};
    // Shared by all calls, so each round uploads into its own subfolder (bench1, bench2, …) and
    // file names such as f0_0.bin never meet an earlier round's files.
    static std::atomic<int> round{0};
    int r = ++round;
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> th;
    for (int ci = 0; ci < clients; ++ci)
        th.emplace_back([&, ci] {
            try {
                std::string s = Login("demo", "demo");
                if (s.empty()) {
                    // A failed sign-in counts every file the client would have sent as an error.
                    errors += filesPerClient;
                    return;
                }
                for (int f = 0; f < filesPerClient; ++f) {
                    std::string name = std::string("f")
                                           .append(std::to_string(ci))
                                           .append("_")
                                           .append(std::to_string(f))
                                           .append(".bin");
                    const std::string folder = std::string("bench").append(std::to_string(r));
                    int64_t key = Upload(s, 2, folder, name, data);
                    // One error per file whose key is not positive or whose download differs; an
                    // exception instead ends that client's remaining files and adds a single
                    // error.
                    if (key <= 0 || !Download(s, key, data)) ++errors;
                    else ++files;
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "client %d: %s\n", ci, e.what());
                errors += 1;
            }
        });
    // The threads capture locals by reference, so all are joined before the counters are read and
    // before Run returns.
    for (auto& t : th) t.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Both directions count: 40 files of 16 KiB give 2 × 40 × 16384 / 1048576 = 1.25 MB.
    double mb = 2.0 * files.load() * static_cast<double>(size) / (1024.0 * 1024.0);
    std::printf("clients=%-3d size=%-9zu files=%-4d  %8.1f files/s (up+down pairs)  %8.1f MB/s  errors=%d  (%.2f s)\n",
                clients, size, files.load(), files.load() / secs, mb / secs, errors.load(), secs);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    std::string dir = std::filesystem::temp_directory_path().string() + "/zt-load-bench-" + std::to_string(getpid());
    srv::TServerOptions opt;
    opt.dataDir = dir;
    // Port 0 lets the system pick a free port; Start returns the one chosen, or a value of 0 or
    // less with error filled in.
    opt.port = 0;
    opt.demo = true;
    opt.threads = 40;
    srv::TZtServer server(opt);
    std::string error;
    gPort = server.Start(error);
    if (gPort <= 0) {
        std::fprintf(stderr, "server: %s\n", error.c_str());
        return 1;
    }
    // Run blocks, so it gets its own thread; Stop at the end lets it return for the join.
    std::thread loop([&] { server.Run(); });
    for (int clients : {1, 8, 32}) {
        Run(clients, 16 * 1024, quick ? 5 : 40);
        // Large files are fewer per client, and at 32 clients only one each, i.e. 32 × 8 MiB in
        // one round.
        Run(clients, 8 * 1024 * 1024, quick ? 1 : (clients == 32 ? 1 : 3));
    }
    server.Stop();
    loop.join();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
