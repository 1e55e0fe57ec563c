/*
 * Builds the texts of the capture window and of the clipboard-files window. Each text is picked
 * from a Chinese and an English pair by whether the language is HSL_CN, and a few fields get one
 * fixed text whatever the language. Count fills in the two numbers of the clipboard window's
 * progress text.
 */
#include "capture/capture_texts.h"

namespace zt {

// Any language other than HSL_CN takes the English text of each pair.
TCaptureTexts::TCaptureTexts(THS_Language lang) {
    const bool cn = lang == HSL_CN;
    // The lambda returns the first text when cn and the second otherwise, as a std::string that is
    // then stored in the field.
    auto t = [cn](const char* c, const char* e) { return std::string(cn ? c : e); };
    Caption = t("上传", "Upload");
    ShowUI = t("扫描对话框", "With Dialog");
    SaveAs = t("另存为", "Save as");
    AddWatermark = t("添加水印", "Watermark");
    OrigPic = t("原始图像", "Original");
    NoFindTwain = t("没有发现扫描仪", "No scanner found");
    SelectedTwain = t("选择一个扫描仪", "Select a scanner");
    TwainInit = t("正在识别设备，请稍等...", "Opening the camera, please wait ...");
    NoImageFile = "没有扫描文件，请先扫描文件";
    Over = t("完成上传！", "Uploaded!");
    SaveUpload = t("保存并上传文件    ", "Save and upload");
    Cancel = t("取消  ", "Cancel");
    Acquire = t("  开始扫描  ", "Acquire");
    SourcePlaceholder = t("选择扫描仪...", "Select a scanner...");
    SizePlaceholder = t("选择尺寸...", "Select a size...");
    Hint = t("提示", "Hint");
    Pause = t("暂停", "Pause");
    TurnLeft = t("向左旋转", "Turn left");
    TurnRight = t("向右旋转", "Turn right");
    ActualSize = t("实际大小", "Actual size");
    FitWidth = t("适合宽度", "Fit width");
    FitHeight = t("适合高度", "Fit height");
    PrevPage = t("上一页", "Previous page");
    NextPage = t("下一页", "Next page");
    DlgCaption = t("上传扫描件", "Upload scanned documents");
    DlgName = t("文件名称： ", "File name: ");
    DlgFormat = t("文件格式为JPG", "JPG file format");
    DlgButton = t("上传", "Upload");
    DlgUploading = t("正在上传，请等待...", "Uploading,please wait...");
    EmptyName = t("请输入文件名称！", "Please input file name!");
    Error = t("错误：", "Error: ");
    Ok = t("上传成功", "Upload successful");
    ArchiveFailed = "错误，文件关联档案失败！";
    OptCaption = t("扫描设置", "Scan settings");
    OptSource = t("来源：", "Source:");
    OptMode = t("模式：", "Mode:");
    OptResolution = t("分辨率：", "Resolution:");
    OptOk = t("确定", "OK");
    OptCancel = t("取消", "Cancel");
}

// Same rule as the capture texts: Chinese only for HSL_CN, while Caption is one text in both
// languages.
TClipboardTexts::TClipboardTexts(THS_Language lang) {
    const bool cn = lang == HSL_CN;
    auto t = [cn](const char* c, const char* e) { return std::string(cn ? c : e); };
    Caption = "Upload Clipboard Files";
    Hint = t("提示", "Hint");
    UploadErr = t("上传失败，错误原因如下：", "Upload failed error: ");
    UploadOk = t("已成功上传", "Successfully upload");
    CurrentFile = t("当前文件：", "Current: ");
    ErrorNum = t("上传失败个数：", "Upload Failed number: ");
    // This desktop copies files in its file manager, not in the other system's explorer.
    NoFile = t("先在文件管理器中拷贝文件，然后此窗口粘贴上传文件",
               "Copy files in the file manager, then paste them in this window for being uploaded automatically ");
    NumDesc = t("共有文件%s个，已经完成%s个", "There are %s files, has completed %s");
    SizeIsZero = t("上传文件大小不能为0", "The size of uploaded file cannot be 0 !");
    LogGroup = t("日志", "Log");
}

// Replaces the first "%s" with all, then the next "%s" with done. For the English NumDesc,
// Count(5, 2) gives "There are 5 files, has completed 2". A missing placeholder is skipped. A
// number written in never contains "%s", so the second search cannot land inside the first number.
std::string TClipboardTexts::Count(size_t all, size_t done) const {
    std::string out = NumDesc;
    for (size_t v : {all, done}) {
        const size_t at = out.find("%s");
        if (at != std::string::npos) out.replace(at, 2, std::to_string(v));
    }
    return out;
}

}  // namespace zt
