// The questions a web command asks before it acts on the user's behalf: which files a check-in
// would upload or a cancel would release, which clipboard files would go to which server folder.
// Any web page can send a command, so nothing moves before the user says yes. The answers "Don't
// ask again for this server" of check-in and cancel are kept per server in "web_consent.ini" in the
// configuration folder. The dialog that shows a question is thin (TWebActions::Confirm).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zt {

struct TWebConsentTexts {
    std::string Caption, CheckIn, CancelCheckOut, ClipboardUpload, Destination, DontAskAgain, Yes, No, FileList,
        NotCheckedOut;
    // Chinese for HSL_CN, English for any other value.
    static TWebConsentTexts For(int language);
};

// One question: its text above a list of items, an optional "don't ask again" box, two buttons.
struct TConsentQuestion {
    int Code = 0;  // the web command asking
    std::string Caption;
    std::string Text;
    std::vector<std::string> Items;
    std::string ListName;      // the list's accessible name
    std::string RememberText;  // "" when the question offers no "don't ask again"
    std::string YesText, NoText;
};

// One file on the clipboard: its path and size in bytes (-1 when it cannot be read).
struct TClipboardFileInfo {
    std::string Path;
    int64_t Size = -1;
};

// "12.3 KB" style sizes of the lists (bytes below 1 KiB, then KB, MB, GB with one decimal).
std::string ConsentSizeText(int64_t bytes);

class TWebConsent {
public:
    // clientPath: the configuration folder (with or without a final "/"); serverId: the server the
    // session talks to ("host:port"); answers are remembered for it alone.
    TWebConsent(int language, std::string clientPath, std::string serverId);

    // Check-in (20) and cancel of check-outs (19): each document by its name, with the local file
    // that a check-in would upload (from the check-out record) or the note that it is not checked
    // out here. Offers "don't ask again".
    TConsentQuestion CheckInQuestion(const std::vector<std::string>& keys, const std::vector<std::string>& names) const;
    TConsentQuestion CancelCheckOutQuestion(const std::vector<std::string>& keys,
                                            const std::vector<std::string>& names) const;
    // Clipboard upload (22): each file's name and size, and the destination folder.
    TConsentQuestion ClipboardUploadQuestion(const std::vector<TClipboardFileInfo>& files, int32_t ownerId,
                                             int32_t folderId) const;

    // Whether the user chose "don't ask again" for this code on this server (codes 19 and 20 only).
    bool Remembered(int code) const;
    // Stores that choice; false when it cannot be stored (or the code offers none).
    bool Remember(int code) const;

    const TWebConsentTexts& Texts() const { return T; }
    const std::string& RecordFile() const { return FFile; }

private:
    std::vector<std::string> DocumentItems(const std::vector<std::string>& keys,
                                           const std::vector<std::string>& names) const;

    TWebConsentTexts T;
    std::string FClientPath;
    std::string FServerId;
    std::string FFile;
};

}  // namespace zt
