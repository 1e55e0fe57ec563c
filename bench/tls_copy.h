// The fastest copy of a file over TLS on loopback that OpenSSL itself gives, as the measure for a
// client's TLS transfers: both ends are plain OpenSSL with the given key and certificate, the given
// protocol version and cipher (the ones the client negotiates), reads and writes of 1 MiB. The
// sender reads the file and writes it into the TLS connection; the receiver writes what arrives
// into the target file (made durable with fsync when asked, as a server keeps an upload).
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "loopback_listen.h"

namespace zt::bench {

struct TTlsCopyResult {
    double seconds = 0;
    std::string version, cipher;  // as negotiated
};

// Copies source into target over one TLS connection on loopback; timed from the connect until the
// receiver has the last byte in its file (and, when durable, on disk and acknowledged).
inline TTlsCopyResult TlsCopy(const std::string& source, const std::string& target, bool durable,
                              const std::string& certFile, const std::string& keyFile, const std::string& version,
                              const std::string& cipher) {
    constexpr size_t kChunk = 1 << 20;
    const int proto = version == "TLSv1.3" ? TLS1_3_VERSION : TLS1_2_VERSION;
    auto context = [&](bool server) {
        SSL_CTX* c = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
        if (!c) throw std::runtime_error("SSL_CTX_new");
        SSL_CTX_set_min_proto_version(c, proto);
        SSL_CTX_set_max_proto_version(c, proto);
        if (proto == TLS1_3_VERSION) SSL_CTX_set_ciphersuites(c, cipher.c_str());
        else SSL_CTX_set_cipher_list(c, cipher.c_str());
        if (server && (SSL_CTX_use_certificate_chain_file(c, certFile.c_str()) != 1 ||
                       SSL_CTX_use_PrivateKey_file(c, keyFile.c_str(), SSL_FILETYPE_PEM) != 1))
            throw std::runtime_error("cannot load " + certFile + " and " + keyFile);
        return std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>(c, SSL_CTX_free);
    };
    auto serverCtx = context(true), clientCtx = context(false);
    int port = 0;
    const int lfd = ListenOnLoopback(port);
    auto writeAll = [](SSL* ssl, const char* p, size_t n) {
        while (n > 0) {
            const int w = SSL_write(ssl, p, static_cast<int>(n));
            if (w <= 0) throw std::runtime_error("SSL_write");
            p += w;
            n -= static_cast<size_t>(w);
        }
    };
    // Receiver (the server end): the file's bytes until the sender closes, then one byte of answer.
    std::thread receiver([&] {
        const int s = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        SSL* ssl = SSL_new(serverCtx.get());
        SSL_set_fd(ssl, s);
        if (SSL_accept(ssl) == 1) {
            const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            std::unique_ptr<char[]> buf(new char[kChunk]);
            int64_t left = -1;
            if (SSL_read(ssl, &left, sizeof left) == sizeof left) {
                while (left > 0) {
                    const int n = SSL_read(ssl, buf.get(), static_cast<int>(std::min<int64_t>(left, kChunk)));
                    if (n <= 0) break;
                    if (write(fd, buf.get(), static_cast<size_t>(n)) != n) break;
                    left -= n;
                }
            }
            if (durable) fsync(fd);
            close(fd);
            const char ok = 1;
            SSL_write(ssl, &ok, 1);
        }
        SSL_free(ssl);
        close(s);
    });
    TTlsCopyResult r;
    const auto t0 = std::chrono::steady_clock::now();
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    SSL* ssl = SSL_new(clientCtx.get());
    bool ok =
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && SSL_set_fd(ssl, s) == 1 && SSL_connect(ssl) == 1;
    if (ok) {
        r.version = SSL_get_version(ssl);
        r.cipher = SSL_CIPHER_get_name(SSL_get_current_cipher(ssl));
        const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
        const int64_t size = fd >= 0 ? lseek(fd, 0, SEEK_END) : 0;
        writeAll(ssl, reinterpret_cast<const char*>(&size), sizeof size);
        std::unique_ptr<char[]> buf(new char[kChunk]);
        for (int64_t off = 0; off < size;) {
            const ssize_t n = pread(fd, buf.get(), kChunk, off);
            if (n <= 0) break;
            writeAll(ssl, buf.get(), static_cast<size_t>(n));
            off += n;
        }
        if (fd >= 0) close(fd);
        char answer = 0;
        ok = SSL_read(ssl, &answer, 1) == 1;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    SSL_free(ssl);
    close(s);
    receiver.join();
    close(lfd);
    if (!ok) throw std::runtime_error("TLS copy failed");
    return r;
}

}  // namespace zt::bench
