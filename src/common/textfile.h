// Text files with byte-order-mark detection, and atomic file writes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

namespace zt {

// Largest part of a file that LoadTextFile reads.
constexpr uint64_t kMaxTextFileBytes = 64ull * 1024 * 1024;

// Text of a file: empty when it does not exist, is empty or cannot be read; at most the first
// 64 MiB are read. UTF-8 with BOM and UTF-16LE with BOM are decoded; anything else is ANSI (no
// sniffing).
std::string LoadTextFile(const std::string& fileName);

// Reads count bytes (0: the rest of the stream) and decodes them: below 5 bytes as ANSI; otherwise
// EF BB BF starts UTF-8, FF FE starts UTF-16LE, and anything else is UTF-8 when sniff is set and
// IsUtf8Bytes holds, else ANSI. A stream shorter than count gives what it holds.
std::string ReadStreamText(std::istream& stream, bool sniff, uint64_t count);

// True unless a byte breaks the UTF-8 lead/continuation pattern (lead bytes C0-DF take one, E0-EF
// two continuation bytes; F0-FF and stray continuation bytes are refused). A sequence cut short by
// the end of the data counts as valid.
bool IsUtf8Bytes(const void* data, size_t length);
inline bool IsUtf8Bytes(std::string_view bytes) { return IsUtf8Bytes(bytes.data(), bytes.size()); }

// FF FE + UTF-16LE code units of text, replacing the file atomically. An empty text writes nothing.
// Throws std::system_error on a file-system error. A new file gets mode (an existing one keeps its).
void SaveUnicodeTextFile(const std::string& fileName, std::string_view text, mode_t mode = 0644);
// The bytes as they are, with the same rules.
void SaveAnsiTextFile(const std::string& fileName, std::string_view bytes, mode_t mode = 0644);

// Writes bytes to a temporary file beside path, sets mode, flushes it to disk and renames it over
// path, so that a reader sees the old or the new content, never a part. Throws std::system_error;
// the temporary file is removed on failure.
void WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode = 0644);

// Reads a whole file as bytes (at most maxBytes); false when it cannot be opened.
bool ReadFileBytes(const std::string& path, std::string& out, uint64_t maxBytes = kMaxTextFileBytes);

}  // namespace zt
