/*
 * Pairs each result code with a Chinese and an English message in a fixed table. ResultCodeText
 * finds the entry by a linear scan on the code's low 7 bits and writes the message for language 2
 * (Chinese) or 1 (English). A code missing from the table, such as 1, 9 or 26, leaves the caller's
 * text untouched, so a string that already has content keeps it.
 */
#include "protocol/result_codes.h"

namespace zt {

namespace {

// One table entry: a code, its Chinese message and its English message. The strings are literals,
// so the table owns no memory.
struct TCodeText {
    uint8_t code;
    const char* cn;
    const char* en;
};

// The codes are unique and ascending, but the lookup does not depend on their order.
constexpr TCodeText kTexts[] = {
    {0, "未知错误", "Unknown error"},
    {2, "链接超时", "Connection timed out"},
    {3, "可以上传", "Uploading is enabled"},
    {4, "文件重复", "Duplicate files are found."},
    {5, "用户被禁用", "The user account is disabled."},
    {6, "用户空间不足", "Out of space"},
    {7, "不是合法的用户编号", "This is not the legal user code."},
    {8, "此文件已经不存在", "The file doesn't exist."},
    {10, "可以下载", "Downloading is enabled."},
    {11, "创建文件错误", "Error in creating file"},
    {12, "打开文件错误", "Error in opening file"},
    {13, "没有权限", "No privilege"},
    {14, "文件已锁定", "The file has been locked."},
    {15, "文件是旧版本", "This is old vision."},
    {16, "文件内容没有变化", "There is no change in content."},
    {17, "没有签出该文件", "The file has not been checked out."},
    {18, "文件夹不存在", "The folder doesn't exist."},
    {19, "存在锁定文件", "There is a locked file."},
    {20, "存在相同的文件夹或者找不到父文件夹", "There is duplicate folder or no father folder."},
    {21, "无效数据或者服务器保存数据错误", "Invalid data or create file error"},
    {22, "不能给自己授权", "You cannot grant permission to yourself."},
    {23, "错误的搜索条件", "Wrong search criteria"},
    {24, "文件未通过上传审核，不能使用", "The file is disabled without audit approval for uploading."},
    {25, "文件已删除", "The file is deleted."},
    {27, "该文件需要审核才能下载，已为您提交审核申请",
     "An application has been submitted because audit approval is required to download the file."},
    {28, "该文件需要审核才能预览，已为您提交审核申请",
     "An application has been submitted because audit approval is required to review the file."},
    {29, "该文件需要通过修改审核才能修改成功，已经发起审核流程",
     "An application has been submitted because audit approval is required to edit the file."},
    {30, "该文件正在进行修改审核", "The file is in the process of Edit audit."},
    {31, "该文件夹下存在相同名称的文件并且已归档",
     "Presence of the same name files already exists in the folder and archived"},
    {32, "存在归档文件", "There is a archived file."},
    {33, "文件已归档", "File has been archived."},
    {34, "文件大小超出允许上传的文件大小限制！", "File size exceeds the allowed upload file size limit!"},
    {35, "文件先签出后才能上传(签入)新版本！",
     "File is allowed to be uploaded (or checked in) only after it's been checked out.!"},
    {37, "没有创建文件夹权限", "No privilege of create folder"},
    {38, "没有相应的密级", "No relevent classificaion"},
    {39, "父文件夹为空", "Father folder is null"},
    {52, "服务器文件比本地文件旧", "Server files for the old version"},
    {53, "保存文件失败", "Save file error"},
    {55, "此文件和回收站内文件重复，文件已经从回收站恢复",
     "This file is duplicated with the files in the recycle, recovered from the recycle."},
    {60, "强制文件审核限制", "Document forcibly custom audit limited"},
    {61, "您下载文件的数量超出系统规定的数量，请联系管理员！",
     "The maximum number of downloaded files is exceeded. Please contact Administrator!"},
    {101, "服务器数端据错误或者网络错误", "Server data error or network error "},
};

}  // namespace

void ResultCodeText(uint8_t code, int language, std::string& text) {
    // Any language other than 1 or 2 returns at once, leaving text as it was even for a known
    // code.
    if (language != 1 && language != 2) return;
    // Only the low 7 bits are kept: 0x85 (133) is looked up as 5, while 101 stays 101.
    const uint8_t c = code & 0x7F;
    for (const auto& t : kTexts) {
        if (t.code == c) {
            text = language == 2 ? t.cn : t.en;
            return;
        }
    }
}

std::string ResultCodeText(uint8_t code, int language) {
    // The text starts empty, so an unknown code or language gives empty text.
    std::string text;
    ResultCodeText(code, language, text);
    return text;
}

}  // namespace zt
