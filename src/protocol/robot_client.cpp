/*
 * Implements the server commands. Each one builds a body of tagged fields, mostly led by the
 * user's encrypt tag, sends it as one framed exchange and reads back the reply type and text.
 * There are two paths. Tcp_GetText, from the base class, never throws and leaves empty text on
 * failure. PostFramed lets errors propagate and retries a failed kept connection once. Results
 * come back as the reply's TranType, as a code parsed from the reply text, or as values cut from
 * tagged fields. OpenFileChannel starts a file transfer under a different identifier line, and the
 * factories build a configured client.
 */
#include "protocol/robot_client.h"

#include <stdexcept>
#include <string_view>

#include "common/cipher.h"
#include "common/clientconfig.h"
#include "common/hashes.h"
#include "common/strutil.h"
#include "common/tagtext.h"
#include "common/unicode.h"
#include "protocol/result_codes.h"

namespace zt {

namespace {

std::string Dec(int64_t v) { return std::to_string(v); }
// Produces the "True" and "False" spellings used in boolean fields of request bodies.
const char* BoolText(bool v) { return v ? "True" : "False"; }

// Values of the fields "[Type<i>]" for every i in one pass over the text, so that a long reply with
// a large "Count" costs linear time. Same rules as GetTagValue: the first "[TypeN]" (any letter
// case) opens, the first "[/TypeN]" after it closes, the value is trimmed.
std::vector<int32_t> ReadTypeArray(const std::string& text, int64_t count) {
    std::vector<int32_t> out;
    // A count of zero or less gives an empty array without scanning the text.
    if (count <= 0) return out;
    // Each field takes at least 15 characters ("[Type0]x[/Type0]"); more elements than that
    // cannot be present, so the array never exceeds what the reply could describe.
    const int64_t limit = static_cast<int64_t>(text.size() / 15) + 1;
    // For example, a 100-character reply gives a limit of 100/15 + 1 = 7, so a "Count" of 1000 is
    // cut to 7 elements.
    if (count > limit) count = limit;
    // open holds the index just past an opening tag's "]". close holds the position of the "[" of
    // its closing tag.
    std::vector<size_t> open(static_cast<size_t>(count), std::string::npos);
    std::vector<size_t> close(static_cast<size_t>(count), std::string::npos);
    // Positions of "[/TypeN]" are kept per N only when they come after its opening.
    for (size_t p = text.find('['); p != std::string::npos; p = text.find('[', p + 1)) {
        size_t q = p + 1;
        bool closing = q < text.size() && text[q] == '/';
        if (closing) ++q;
        // With fewer than 5 characters after "[" or "[/", there is no room for "type" plus one
        // more character. Every later "[" has even less room, so the scan stops here.
        if (text.size() - q < 5) break;
        if (AsciiLower(std::string_view(text).substr(q, 4)) != "type") continue;
        q += 4;
        size_t d = q;
        while (d < text.size() && text[d] >= '0' && text[d] <= '9' && d - q < 12) ++d;
        // A tag needs at least one digit followed directly by "]", so "[Type]" and "[Type1x]" are
        // skipped.
        if (d == q || d >= text.size() || text[d] != ']') continue;
        std::string digits = text.substr(q, d - q);
        if (digits.size() > 1 && digits[0] == '0') continue;  // "Type01" is not "Type1"
        int64_t n = StrToInt64Def(digits, -1);
        // Indices outside 0 to count−1 are ignored, including those cut off by the limit above.
        if (n < 0 || n >= count) continue;
        auto i = static_cast<size_t>(n);
        if (!closing) {
            // Only the first opening tag of an index counts; later duplicates do not move it.
            if (open[i] == std::string::npos) open[i] = d + 1;
        } else if (open[i] != std::string::npos && close[i] == std::string::npos && p >= open[i]) {
            close[i] = p;
        }
    }
    out.reserve(static_cast<size_t>(count));
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
        // A missing or unparsable element becomes 1. For example, "[Type0] 5 [/Type0]" gives 5
        // after trimming, and an absent Type1 gives 1.
        int32_t v = 1;
        if (open[i] != std::string::npos && close[i] != std::string::npos) {
            v = StrToIntDef(TrimControl(std::string_view(text).substr(open[i], close[i] - open[i])), 1);
        }
        out.push_back(v);
    }
    return out;
}

}  // namespace

// IsSSL goes to the protected base constructor, which fixes TLS for every connection the client
// opens.
TRobotTcpClient::TRobotTcpClient(bool IsSSL) : TPipeTcpClient(IsSSL) {}

TRobotTcpClient::~TRobotTcpClient() = default;

void TRobotTcpClient::SetUserEncryptId(const std::string& Value) {
    FUserEncryptId = Value;
    // The tag is built once here, because FUserEncryptStr starts most request bodies.
    // EncryptCodeTag builds the same field again from FUserEncryptId on each call.
    FUserEncryptStr = TagField("EncryptCode", Value);
}

// Returns empty text for a code with no message, or when FLanguage is neither 1 nor 2.
std::string TRobotTcpClient::GetDesc(uint8_t Code) const { return ResultCodeText(Code, FLanguage); }

void TRobotTcpClient::EnsureConnected() {
    // Connects only when no connection is open. An open connection is used as it is, without
    // Connect's source lookup.
    if (!Connected()) Connect();
}

std::string TRobotTcpClient::LanguageTag() const { return TagField("language", Dec(FLanguage)); }

std::string TRobotTcpClient::EncryptCodeTag() const { return TagField("EncryptCode", FUserEncryptId); }

uint8_t TRobotTcpClient::TextToCode(const std::string& Text) {
    // Only the low byte is kept: "300" gives 300 & 0xFF = 44, and text that is not a number gives
    // 0.
    return static_cast<uint8_t>(StrToIntDef(Text, 0) & 0xFF);
}

uint8_t TRobotTcpClient::PostFramed(uint8_t Number, const std::string& Body, std::string& Text, bool AsText) {
    if (AsText) {
        // In text mode the reply is decoded piece by piece as it arrives, so RecStream stays
        // empty.
        Text.clear();
        return PostFramed(Number, Body, [&Text](std::string_view piece) { Text += piece; });
    }
    SetTranType(Number);
    // The type is cleared first, so after an exchange that throws, ReceiveHead does not show an
    // earlier reply's type.
    ReceiveHead.TranType = 0;
    ExchangeWithRetry(Body, [this] { Exchange(); });
    Text = StreamToText(FReceiveStream);
    return ReceiveHead.TranType;
}

uint8_t TRobotTcpClient::PostFramed(uint8_t Number, const std::string& Body,
                                    const std::function<void(std::string_view)>& onText) {
    SetTranType(Number);
    ReceiveHead.TranType = 0;
    ExchangeWithRetry(Body, [this, &onText] { ExchangeText(onText); });
    return ReceiveHead.TranType;
}

void TRobotTcpClient::ExchangeWithRetry(const std::string& Body, const std::function<void()>& exchange) {
    // A kept connection that failed before any answer is replaced by a new one once (no answer
    // byte was passed on, so the exchange starts over cleanly).
    for (int attempt = 0;; ++attempt) {
        // The body is encoded again on every attempt, because SendFrame clears FSendStream.
        TextToStream(Body, FSendStream);
        try {
            EnsureConnected();
            exchange();
            break;
        } catch (...) {
            // Disconnect marks a kept connection that had no answer yet as failed. Only that case,
            // and only on the first attempt, is retried; any other error is rethrown after the
            // connection is closed.
            Disconnect();
            if (attempt == 0 && KeptConnectionFailed()) continue;
            throw;
        }
    }
    // The connection is closed after a successful exchange too.
    Disconnect();
}

int32_t TRobotTcpClient::OpenFileChannel(int32_t SubCommand, const std::string& RequestText,
                                         const std::string& FollowUp) {
    EnsureConnected();
    TTcpConnection& c = Connection();
    c.SetReadTimeout(ReadTimeout());
    // The opening is written in one WriteAll: the identifier line, CRLF, the sub-command as 4
    // bytes big-endian, the hex-encoded request text, CRLF, then FollowUp unchanged. The
    // connection stays open, and the caller goes on with the transfer after the returned integer.
    std::string opening = kFileIdLine;
    opening += "\r\n";
    opening += Int32BE(SubCommand);
    opening += EncodeHexName(RequestText);
    opening += "\r\n";
    opening += FollowUp;
    c.WriteAll(opening);
    AwaitAnswer();
    return c.ReadInt32BE();
}

// ---- session and server status ----

uint8_t TRobotTcpClient::Login(const std::string& Name, const std::string& PassWord, int32_t& UserId2,
                               std::string& UserName, std::string& UserId, const std::string& BindingPort,
                               const std::string& BindingIp, const std::string& Mac) {
    const std::string body = TagField("Name", Name) + TagField("PassWord", PassWord) + TagField("Mac", Mac) +
                             TagField("BindingIp", BindingIp) + TagField("BindingPort", BindingPort);
    std::string reply;
    // Sent through Tcp_GetText, so no error escapes. Transact resets the reply type, so a failed
    // exchange returns 0.
    Tcp_GetText(CMD_Login, body, reply);
    const uint8_t type = ReceiveHead.TranType;
    // Type 'V' fills the user fields, with UserId2 set to 0 when the field is missing or not a
    // number. For 'R' and 'X' the reply text becomes the error, and any other type leaves the
    // outputs unchanged.
    if (type == 'V') {
        UserName = GetTagValue(reply, "UserName");
        UserId = GetTagValue(reply, "UserId");
        UserId2 = StrToIntDef(GetTagValue(reply, "UserId2"), 0);
    } else if (type == 'R' || type == 'X') {
        FErrorTxt = reply;
    }
    return type;
}

uint8_t TRobotTcpClient::GetUserMsg(const std::string& ServerHost, std::string& Text) {
    Text.clear();
    try {
        return PostFramed(CMD_GetUserMsg, FUserEncryptStr + TagField("url", ServerHost) + LanguageTag(), Text);
    } catch (const std::exception& e) {
        FErrorTxt = e.what();
        Text.clear();
        return 0;
    }
}

int TRobotTcpClient::GetMsgSpace() {
    std::string reply;
    Tcp_GetText(CMD_GetMsgSpace, std::string(), reply);
    // 60 is used when the field is missing, including after a failed exchange, which leaves the
    // reply empty.
    return StrToIntDef(GetTagValue(reply, "Space"), 60);
}

// ---- organisation and folders ----

uint8_t TRobotTcpClient::GetOrgStructure(std::string& Text, uint8_t TranStyle) {
    std::string body = TagField("userinfo", FUserEncryptStr) + LanguageTag();
    // The TranStyle field is added only for TS_DataImport; any other style sends the same body as
    // the default.
    if (TranStyle == TS_DataImport) body += TagField("TranStyle", Dec(TS_DataImport));
    return PostFramed(CMD_GetOrgStructure, body, Text);
}

uint8_t TRobotTcpClient::GetOwnerFolders(int32_t Ownerid, std::string& Text) {
    // Only FreeInt is set, so FreeInt2 keeps whatever value the previous command on this object
    // left.
    SendHead.FreeInt = Ownerid;
    return PostFramed(CMD_GetOwnerFolders, FUserEncryptStr, Text);
}

uint8_t TRobotTcpClient::GetSubFolders(int32_t Ownerid, int32_t FolderId, std::string& Text) {
    SendHead.FreeInt = Ownerid;
    SendHead.FreeInt2 = FolderId;
    uint8_t type = PostFramed(CMD_GetSubFolders, FUserEncryptStr, Text);
    // Only a reply of type 'P' has its control characters trimmed.
    if (type == 'P') Text = TrimControl(Text);
    return type;
}

uint8_t TRobotTcpClient::LoadFolderFiles(int32_t Ownerid, std::string& Text, int64_t FolderId) {
    return PostFramed(CMD_LoadFolderFiles,
                      FUserEncryptStr + TagField("FolderId", Dec(FolderId)) + TagField("OwnerId", Dec(Ownerid)), Text);
}

void TRobotTcpClient::GetFolderFilesText(int32_t Ownerid, int64_t FolderId, bool IsIncludeSize, std::string& Text) {
    std::string body =
        EncryptCodeTag() + TagField("OwnerId", Dec(Ownerid)) + "[FolderId]" + Dec(FolderId) + "[/FolderID]";
    // The size flag is sent only when it is requested; otherwise the field is left out entirely.
    if (IsIncludeSize) body += "[IsIncludeSize]True[/IsIncludeSize]";
    Tcp_GetText(CMD_GetFolderFilesText, body, Text);
}

void TRobotTcpClient::CreateFolderTree(int32_t Ownerid, int64_t FolderId, const std::string& Folders) {
    std::string reply;
    // The reply is discarded, and a failure shows only in GetLastError.
    Tcp_GetText(CMD_CreateFolderTree,
                EncryptCodeTag() + TagField("OwnerId", Dec(Ownerid)) + TagField("FolderId", Dec(FolderId)) +
                    TagField("Folder", Folders),
                reply);
}

void TRobotTcpClient::GetServerPath(bool IsFolder, std::string& Text, int64_t FileKey) {
    Tcp_GetText(CMD_GetServerPath,
                FUserEncryptStr + TagField("FileKey", Dec(FileKey)) + TagField("IsFolder", BoolText(IsFolder)), Text);
}

int64_t TRobotTcpClient::GetUserSpecificFolderID(int32_t Ownerid) {
    std::string reply;
    // The owner goes in the header integers, not in the body. A failed exchange or non-numeric
    // reply gives 0.
    Tcp_GetText(CMD_GetUserSpecificFolderID, Ownerid, 0, reply);
    return StrToInt64Def(reply, 0);
}

uint8_t TRobotTcpClient::CreateFolder(int32_t Ownerid, int32_t FatherFolderId, int64_t& NewFolderId,
                                      const std::string& FolderName) {
    std::string reply;
    uint8_t type = PostFramed(CMD_CreateFolder,
                              FUserEncryptStr + TagField("Ownerid", Dec(Ownerid)) +
                                  TagField("FatherFolderId", Dec(FatherFolderId)) + TagField("FolderName", FolderName),
                              reply);
    // A reply that is not a number, including the empty text left by a failure, gives NewFolderId
    // 0.
    NewFolderId = StrToInt64Def(reply, 0);
    return type;
}

uint8_t TRobotTcpClient::GetFoldersDesc(int32_t Ownerid, std::string& Text) {
    return PostFramed(CMD_GetFoldersDesc, FUserEncryptStr + TagField("OwnerId", Dec(Ownerid)), Text);
}

uint8_t TRobotTcpClient::GetFolderList(int32_t Ownerid, std::string& Text, int64_t FolderId) {
    return PostFramed(CMD_GetFolderList,
                      FUserEncryptStr + TagField("OwnerId", Dec(Ownerid)) + TagField("FolderId", Dec(FolderId)), Text);
}

uint8_t TRobotTcpClient::GetFileList(int32_t Ownerid, std::string& Text, int64_t FolderId) {
    return PostFramed(CMD_GetFileList,
                      FUserEncryptStr + TagField("OwnerId", Dec(Ownerid)) + TagField("FolderId", Dec(FolderId)), Text);
}

void TRobotTcpClient::RefreshFolder(int32_t Ownerid, int64_t FolderId) {
    std::string reply;
    Tcp_GetText(CMD_RefreshFolder, TagField("OwnerId", Dec(Ownerid)) + TagField("FolderId", Dec(FolderId)), reply);
}

uint8_t TRobotTcpClient::DeleteFolder(int32_t Ownerid, int64_t FolderId) {
    std::string reply;
    Tcp_GetText(CMD_DeleteFolder,
                EncryptCodeTag() + TagField("OwnerId", Dec(Ownerid)) + TagField("FolderId", Dec(FolderId)), reply);
    // The result code is parsed from the reply text, so a failed exchange gives 0.
    return TextToCode(reply);
}

// ---- documents ----

uint8_t TRobotTcpClient::DeleteFile(int32_t Ownerid, int64_t FileKey) {
    std::string reply;
    Tcp_GetText(CMD_DeleteFile,
                EncryptCodeTag() + TagField("OwnerId", Dec(Ownerid)) + TagField("FileKey", Dec(FileKey)), reply);
    return TextToCode(reply);
}

uint8_t TRobotTcpClient::GetFileName(std::string& Text, int64_t FileKey) {
    return PostFramed(CMD_GetFileName, FUserEncryptStr + TagField("Key", Dec(FileKey)), Text);
}

uint8_t TRobotTcpClient::RetrieveFileDesc(std::string& Text, int64_t FileKey) {
    return PostFramed(CMD_RetrieveFileDesc, FUserEncryptStr + TagField("filekey", Dec(FileKey)), Text);
}

uint8_t TRobotTcpClient::UpdateFileDesc(const std::string& Text, int64_t FileKey) {
    std::string reply;
    return PostFramed(CMD_UpdateFileDesc, FUserEncryptStr + TagField("filekey", Dec(FileKey)) + TagField("desc", Text),
                      reply);
}

void TRobotTcpClient::UpdateFileExtInfo(const std::string& FieldAndValue, std::string& Text, int64_t FileKey) {
    // Unlike the other commands, the key passes through EncryptText with argument 3 before it is
    // tagged.
    Tcp_GetText(CMD_UpdateFileExtInfo,
                FUserEncryptStr + TagField("Key", EncryptText(Dec(FileKey), 3)) + TagField("ExtInfo", FieldAndValue),
                Text);
}

void TRobotTcpClient::RecordOperation(int64_t FileKey, int32_t Opr) {
    std::string reply;
    Tcp_GetText(CMD_RecordOperation, EncryptCodeTag() + TagField("Filekey", Dec(FileKey)) + TagField("Opr", Dec(Opr)),
                reply);
}

uint8_t TRobotTcpClient::GetResourceInfo(std::string& Text, int64_t FileKey) {
    return PostFramed(CMD_GetResourceInfo, FUserEncryptStr + TagField("Key", Dec(FileKey)), Text);
}

uint8_t TRobotTcpClient::GetFilePrtList(const std::string& Cond, std::string& Text) {
    return PostFramed(CMD_GetFilePrtList, FUserEncryptStr + Cond + LanguageTag(), Text);
}

// ---- locks, versions and download checks ----

uint8_t TRobotTcpClient::LockFile(int64_t FileKey) {
    std::string reply;
    Tcp_GetText(CMD_LockFile, FUserEncryptStr + TagField("FileKey", Dec(FileKey)), reply);
    uint8_t code = TextToCode(reply);
    // Any code other than 1 overwrites FErrorTxt with its message, which is empty for codes that
    // have none.
    if (code != 1) FErrorTxt = GetDesc(code);
    return code;
}

uint8_t TRobotTcpClient::UnLockFile(bool IsCancel, int64_t FileKey) {
    std::string reply;
    Tcp_GetText(CMD_UnLockFile,
                FUserEncryptStr + TagField("FileKey", Dec(FileKey)) + TagField("IsCancel", BoolText(IsCancel)), reply);
    uint8_t code = TextToCode(reply);
    if (code != 1) FErrorTxt = GetDesc(code);
    return code;
}

void TRobotTcpClient::GetLastModifyTime(TDateTime& Time, int64_t FileKey) {
    std::string reply;
    Tcp_GetText(CMD_GetLastModifyTime, FUserEncryptStr + TagField("FileKey", Dec(FileKey)), reply);
    int64_t ticks = 0;
    // A reply that does not parse as an integer is raised as a TTransferError of kind Other,
    // quoting the reply.
    if (!TryStrToInt64(reply, ticks)) {
        throw TTransferError(TTransferErrorKind::Other, "'" + reply + "' is not a valid integer value");
    }
    Time = TicksToDateTime(ticks);
}

int32_t TRobotTcpClient::IsInWriteAudit(int64_t FileKey) {
    std::string reply;
    // The reply type is ignored. Only the reply text counts, and it becomes 0 when it is not a
    // number.
    PostFramed(CMD_IsInWriteAudit, FUserEncryptStr + TagField("Key", Dec(FileKey)), reply);
    return StrToIntDef(reply, 0);
}

void TRobotTcpClient::GetNewVer(int32_t Ownerid, bool IsIncludeSub, std::string& Text, const std::string& Cond,
                                int64_t FolderId) {
    Tcp_GetText(CMD_GetNewVer,
                FUserEncryptStr + TagField("OwnerId", Dec(Ownerid)) + "[FolderId]" + Dec(FolderId) + "[/FolderID]" +
                    TagField("IsIncludeSub", BoolText(IsIncludeSub)) + Cond,
                Text);
}

uint8_t TRobotTcpClient::CanDownloadFile(int64_t FileKey) {
    std::string reply;
    PostFramed(CMD_CanDownloadFile, FUserEncryptStr + TagField("fileKey", Dec(FileKey)) + LanguageTag(), reply);
    uint8_t code = TextToCode(reply);
    // 10 is the table's "Downloading is enabled"; any other code puts its message into FErrorTxt.
    if (code != 10) FErrorTxt = GetDesc(code);
    return code;
}

void TRobotTcpClient::CompareServerFile(int64_t FileKey, const std::string& LocDT, int64_t LocSize, std::string& Text) {
    Tcp_GetText(CMD_CompareServerFile,
                FUserEncryptStr + TagField("fileKey", Dec(FileKey)) + TagField("locDT", LocDT) +
                    TagField("locSize", Dec(LocSize)),
                Text);
}

// ---- upload limits, batch lists and notices ----

int32_t TRobotTcpClient::GetMaxFileSize() {
    // Only the reply header matters here: its FreeInt is the limit, and 200 is returned when the
    // exchange failed.
    if (!Tcp_Post(CMD_GetFileType, 0, 0)) return 200;
    return ReceiveHead.FreeInt;
}

void TRobotTcpClient::GetFileType(std::vector<int32_t>& Types) {
    // Both header integers are zeroed because PostFramed sends SendHead unchanged.
    SendHead.FreeInt = 0;
    SendHead.FreeInt2 = 0;
    std::string reply;
    PostFramed(CMD_GetFileType, std::string(), reply);
    // The element count comes from the reply's own "Count" field, which ReadTypeArray caps by the
    // reply length.
    Types = ReadTypeArray(reply, StrToInt64Def(GetTagValue(reply, "Count"), 0));
}

void TRobotTcpClient::GetUploadLimit(std::array<int32_t, 2>& Limits) {
    std::string reply;
    Tcp_GetText(CMD_GetUploadLimit, 0, 0, reply);
    // A missing field gives 0 in either slot.
    Limits[0] = StrToIntDef(GetTagValue(reply, "UploadLimitB"), 0);
    Limits[1] = StrToIntDef(GetTagValue(reply, "UploadLimitT"), 0);
}

uint8_t TRobotTcpClient::GetDownloadFiles(const std::string& CondText, std::string& FileTxt, std::string& ErrorTxt,
                                          std::string& FolderInfo, std::string& FileSummary) {
    FileTxt.clear();
    const uint8_t type = GetDownloadFiles(
        CondText,
        [&FileTxt](std::string_view line) {
            // Each file line is followed by CRLF. The trim afterwards removes the final CRLF and
            // any other outer control characters.
            FileTxt += line;
            FileTxt += "\r\n";
        },
        ErrorTxt, FolderInfo, FileSummary);
    FileTxt = TrimControl(FileTxt);
    return type;
}

uint8_t TRobotTcpClient::GetDownloadFiles(const std::string& CondText,
                                          const std::function<void(std::string_view)>& OnFileLine,
                                          std::string& ErrorTxt, std::string& FolderInfo, std::string& FileSummary) {
    // The reply of a large folder is large (about 130 bytes a file): the file lines are handed out
    // as they arrive, and only the few other fields are kept.
    TTagLineReader reader("F", OnFileLine);
    const uint8_t type = PostFramed(CMD_GetDownloadFiles, CondText + FUserEncryptStr,
                                    [&reader](std::string_view piece) { reader.Add(piece); });
    // A cut-off file list throws even though the exchange itself succeeded, and the other outputs
    // are then left unset.
    if (!reader.Finish()) throw std::runtime_error("The file list of the reply is cut off");
    // These fields are read from the text the reader kept apart from the file lines.
    FileSummary = GetTagValue(reader.Rest(), "Summary");
    FolderInfo = GetTagValue(reader.Rest(), "FolderInfo");
    ErrorTxt = GetTagValue(reader.Rest(), "ErrorTxt");
    return type;
}

uint8_t TRobotTcpClient::SendFileMsg(int32_t Ownerid, const std::string& Text) {
    std::string reply;
    return PostFramed(CMD_SendFileMsg, FUserEncryptStr + TagField("OwnerId", Dec(Ownerid)) + TagField("Key", Text),
                      reply);
}

// ---- users, groups and logs ----

void TRobotTcpClient::GetUserGroup(std::string& Text) { Tcp_GetText(CMD_GetUserGroup, FUserEncryptStr, Text); }

uint8_t TRobotTcpClient::GetAllUsersList(std::string& Text) {
    return PostFramed(CMD_GetAllUsersList, FUserEncryptStr, Text);
}

uint8_t TRobotTcpClient::GetMyGroups(std::string& Text) { return PostFramed(CMD_GetMyGroups, FUserEncryptStr, Text); }

void TRobotTcpClient::GetServerFileNum(int32_t GroupID, std::string& Text) {
    Tcp_GetText(CMD_GetServerFileNum, TagField("GroupID", Dec(GroupID)), Text);
}

uint8_t TRobotTcpClient::GetLogs(const std::string& Cond, std::string& Text) {
    return PostFramed(CMD_GetLogs, FUserEncryptStr + Cond, Text);
}

// ---- generic access ----

uint8_t TRobotTcpClient::ApiPostText(uint8_t Number, const std::string& Body, std::string& Text) {
    return PostFramed(Number, Body, Text);
}

bool TRobotTcpClient::ApiConnectTest() {
    // Only the connect is tested: no frame is sent, and the connection is closed in every case.
    bool ok = false;
    try {
        Connect();
        ok = true;
    } catch (const std::exception& e) {
        FErrorTxt = e.what();
    }
    Disconnect();
    return ok;
}

std::unique_ptr<TRobotTcpClient> MakeRobotClient(const TRobotClientSettings& Settings) {
    // Only the read timeout is taken from the settings; the connect timeout keeps its default.
    auto client = std::make_unique<TRobotTcpClient>(Settings.IsSSL);
    client->SetHost(Settings.ServerHost);
    client->SetPort(Settings.ServerPort);
    client->SetUserEncryptId(Settings.EncryptUserID);
    client->SetLanguage(Settings.Language);
    client->SetReadTimeout(Settings.ReadTimeout);
    return client;
}

TRobotClientSettings RobotClientSettings(TClientConfigX& Config) {
    // ReadTimeout is not read from the config, so it keeps the value TRobotClientSettings starts
    // with.
    TRobotClientSettings s;
    s.ServerHost = Config.ServerHost();
    s.ServerPort = Config.ServerPort();
    s.IsSSL = Config.IsSSL();
    s.EncryptUserID = Config.EncryptUserID();
    s.Language = Config.SysLanguage();
    return s;
}

std::unique_ptr<TRobotTcpClient> MakeRobotClientFromConfig(TClientConfigX& Config) {
    return MakeRobotClient(RobotClientSettings(Config));
}

// Uses the program-wide configuration returned by ClientConfig().
std::unique_ptr<TRobotTcpClient> MakeRobotClientFromConfig() { return MakeRobotClientFromConfig(ClientConfig()); }

}  // namespace zt
