/*
 * Reads text files into UTF-8 and replaces files atomically. LoadTextFile checks the file with
 * stat and passes it to ReadStreamText. ReadStreamText measures the stream with RemainingSize,
 * pulls bytes through ReadBytes, chooses a decoding from the first three bytes and hands the rest
 * to the unicode converters. SaveUnicodeTextFile and SaveAnsiTextFile take the permissions from
 * ModeFor and write through WriteFileAtomic, which writes a temporary file beside the target and
 * renames it over the target. Read errors give empty results; write errors throw
 * std::system_error.
 */
#include "common/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

#include "common/unicode.h"

namespace zt {

namespace {

// Reads up to count bytes. The chunks start small and grow: a small file under a large limit costs
// neither a large allocation nor clearing one (a pinned-key lookup reads a file of a few lines
// per TLS connection).
std::string ReadBytes(std::istream& s, uint64_t count) {
    std::string out;
    constexpr size_t kMaxChunk = 1 << 20;
    size_t chunk = 16 << 10;
    while (count > 0 && s) {
        const size_t want = count < chunk ? static_cast<size_t>(count) : chunk;
        // Chunk sizes grow 16 KiB, 32 KiB and so on up to 1 MiB; for a count of 100 KiB the reads
        // are 16 KiB, 32 KiB and the remaining 52 KiB.
        chunk = std::min(chunk * 2, kMaxChunk);
        const size_t old = out.size();
        out.resize(old + want);
        s.read(out.data() + old, static_cast<std::streamsize>(want));
        const auto got = static_cast<size_t>(s.gcount());
        out.resize(old + got);
        // A short read means the stream ended or failed; the string was already trimmed to what
        // arrived.
        if (got < want) break;
        count -= got;
    }
    return out;
}

uint64_t RemainingSize(std::istream& s) {
    const std::istream::pos_type here = s.tellg();
    if (here == std::istream::pos_type(-1)) return UINT64_MAX;  // not seekable: read to the end
    s.seekg(0, std::ios::end);
    const std::istream::pos_type end = s.tellg();
    // Restores the read position, so measuring the stream does not consume it.
    s.seekg(here);
    // A failed end position, or one before the current position, yields 0, which ReadStreamText
    // turns into an empty text.
    if (end == std::istream::pos_type(-1) || end < here) return 0;
    return static_cast<uint64_t>(end - here);
}

[[noreturn]] void ThrowErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

bool IsUtf8Bytes(const void* data, size_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
    size_t i = 0;
    while (i < length) {
        const unsigned char b = p[i];
        size_t need = 0;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b >= 0xC0 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
        } else {
            return false;  // stray continuation byte or F0-FF
        }
        for (size_t k = 1; k <= need; ++k) {
            if (i + k >= length) return true;  // cut short by the end of the data
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += need + 1;
    }
    return true;
}

std::string ReadStreamText(std::istream& stream, bool sniff, uint64_t count) {
    if (count == 0) count = RemainingSize(stream);
    if (count == 0) return {};
    // Fewer than 5 bytes are decoded as they are, so a byte-order mark alone is not recognised as
    // one.
    if (count < 5) return AnsiToUtf8(ReadBytes(stream, count));
    const std::string head = ReadBytes(stream, 3);
    if (head.size() == 3 && head == "\xEF\xBB\xBF") {
        return AnsiToUtf8(ReadBytes(stream, count - 3));  // validated UTF-8
    }
    if (head.size() >= 2 && head[0] == '\xFF' && head[1] == '\xFE') {
        // The third byte read belongs to the UTF-16 data, so count - 2 bytes in all follow the
        // mark.
        std::string bytes = head.substr(2);
        bytes += ReadBytes(stream, count - 3);
        return Utf16LeBytesToUtf8(bytes.data(), bytes.size());
    }
    std::string bytes = head;
    // A head shorter than 3 bytes means the stream has already ended, so nothing more is read.
    if (head.size() == 3) bytes += ReadBytes(stream, count - 3);
    // The system code page is UTF-8, so the sniffed and the ANSI readings decode alike; invalid
    // sequences are replaced either way.
    (void)sniff;
    return AnsiToUtf8(bytes);
}

std::string LoadTextFile(const std::string& fileName) {
    try {
        struct stat st {};
        // A missing, non-regular or empty file gives an empty text before anything is opened.
        if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
            return {};
        }
        std::ifstream in(fileName, std::ios::binary);
        if (!in) return {};
        uint64_t size = static_cast<uint64_t>(st.st_size);
        if (size > kMaxTextFileBytes) size = kMaxTextFileBytes;
        return ReadStreamText(in, false, size);
    } catch (...) {
        return {};
    }
}

bool ReadFileBytes(const std::string& path, std::string& out, uint64_t maxBytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out = ReadBytes(in, maxBytes);
    // A file shorter than maxBytes still succeeds, because only an I/O error sets badbit.
    return !in.bad();
}

void WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode) {
    const size_t slash = path.rfind('/');
    // This is the directory used for the final fsync: "a.txt" gives ".", "/a" gives "/" and "/x/a"
    // gives "/x".
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string tmpl = path + ".tmpXXXXXX";
    // mkstemp replaces the XXXXXX in place, so the template needs a writable, zero-terminated
    // buffer.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) ThrowErrno("Cannot create a temporary file for " + path);
    const std::string tmp(name.data());
    auto fail = [&](const std::string& what) {
        // errno is saved because close and unlink may overwrite it; the thrown error reports the
        // first failure.
        const int saved = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        errno = saved;
        ThrowErrno(what);
    };
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // A write interrupted by a signal is retried, and a partial write continues from done.
            if (errno == EINTR) continue;
            fail("Cannot write " + tmp);
        }
        done += static_cast<size_t>(n);
    }
    // mkstemp creates the file with mode 0600, so the wanted mode is set before the file appears
    // under path.
    if (::fchmod(fd, mode) != 0) fail("Cannot set the mode of " + tmp);
    if (::fsync(fd) != 0) fail("Cannot flush " + tmp);
    // The descriptor is gone once close has been called, so this branch only unlinks and does not
    // call fail.
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        ThrowErrno("Cannot close " + tmp);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        ThrowErrno("Cannot replace " + path);
    }
    // Flushing the directory makes the rename itself durable; a failure here is ignored because
    // the new content is already in place.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

namespace {

mode_t ModeFor(const std::string& fileName, mode_t mode) {
    struct stat st {};
    // An existing regular file keeps all of its permission bits, including setuid, setgid and
    // sticky.
    if (::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return mode;
}

}  // namespace

void SaveUnicodeTextFile(const std::string& fileName, std::string_view text, mode_t mode) {
    // An empty text returns at once and leaves any existing file untouched.
    if (text.empty()) return;
    std::string bytes = "\xFF\xFE";
    bytes += Utf8ToUtf16LeBytes(text);
    WriteFileAtomic(fileName, bytes, ModeFor(fileName, mode));
}

void SaveAnsiTextFile(const std::string& fileName, std::string_view bytes, mode_t mode) {
    if (bytes.empty()) return;
    WriteFileAtomic(fileName, bytes, ModeFor(fileName, mode));
}

}  // namespace zt
