// Result codes of file operations and transfers (0 to 127) and their messages in Chinese and English.
#pragma once

#include <cstdint>
#include <string>

namespace zt {

// Codes with a fixed meaning for callers.
inline constexpr uint8_t RC_Unknown = 0;
inline constexpr uint8_t RC_Done = 1;            // lock, unlock or delete done (no text)
inline constexpr uint8_t RC_NetError = 2;        // transfer failed on the connection
inline constexpr uint8_t RC_CanUpload = 3;       // upload accepted, data phase follows
inline constexpr uint8_t RC_CanDownload = 10;    // download allowed, data phase follows
inline constexpr uint8_t RC_LocalWrite = 11;     // local file could not be written
inline constexpr uint8_t RC_LocalOpen = 12;      // local file could not be opened
inline constexpr uint8_t RC_Unchanged = 16;      // content unchanged
inline constexpr uint8_t RC_ServerStatusFailed = 20;  // failure value of GetServerStatus
inline constexpr uint8_t RC_PendingApproval = 29;     // stored, waits for change approval
inline constexpr uint8_t RC_ServerOlder = 52;    // server file older than the local one
inline constexpr uint8_t RC_UploadErrorLine = 100;    // upload refused, a hex-wrapped error line follows
inline constexpr uint8_t RC_BatchQuickFail = 101;     // batch upload failed with 2 right after its start
inline constexpr uint8_t RC_OtherError = 127;    // transfer error of an unrecognised kind

// Writes the message of code (its low 7 bits are used) in language (2 Chinese, 1 English) into
// text. For a code without a message or another language, text is left as it is.
void ResultCodeText(uint8_t code, int language, std::string& text);
// The message, or empty text.
std::string ResultCodeText(uint8_t code, int language);

}  // namespace zt
