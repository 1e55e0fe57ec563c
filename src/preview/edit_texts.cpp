/*
 * Builds the fixed interface texts of the editors and of the edit monitor for an interface
 * language. Each For() starts from empty strings and fills them from Chinese or English literals,
 * so a text it does not set stays empty. The two structs follow different rules: TEditTexts knows
 * only Chinese and English, while TEditMonitorTexts treats every language other than Chinese as
 * English.
 */
#include "preview/edit_texts.h"

namespace zt {

// Chinese and English fill every editor text. Any other language leaves all texts empty except the
// four edit commands below, and HSL_NONE leaves even those empty.
TEditTexts TEditTexts::For(THS_Language lang) {
    TEditTexts t;
    if (lang == HSL_CN) {
        t.WLS_Hint = "提示";
        t.WLS_InWriteAudit = "文件正在进行修改审核，不能上传！";
        t.WLS_Audit = "成功修改文件， 但该文件需要审核才能生效。";
        // The text ends in "-- " and serves as a prefix to whatever is written after it.
        t.WLS_UplaodError2 = "上传错误，文件另存到 -- ";
        t.WLS_DownloadOK = "下载成功!";
        t.WLS_Edit = "修改";
        t.WLS_CancelEdit = "确认取消编辑？";
        t.WLS_UpladeOver = "修改成功！";
        t.WLS_PrintPreview = "打印预览";
        t.WLS_PrintPreviewCancel = "取消打印预览";
        t.Save = "保存并上传文件";
        t.Cancel = "取消修改";
        t.Find = "查找";
        t.Print = "打印";
        t.FontName = "字体";
        t.FontSize = "字号";
        t.More = "更多";
        t.EditorName = "文本";
        t.StatusOpening = "正在用 LibreOffice 打开文档，请稍候...";
        t.StatusEditing = "文档已在 LibreOffice 中打开。编辑完成后，点击“保存并上传文件”。";
        t.StatusSavedInOffice = "已在 LibreOffice 中保存。点击“保存并上传文件”上传到服务器。";
        t.StatusClosedInOffice =
            "文档已在 LibreOffice 中关闭。点击“保存并上传文件”上传已保存的内容，或点击“取消修改”。";
        t.StatusUploadFailed = "上传失败，文档已关闭，修改已另存。";
        t.StatusOpenFailed = "LibreOffice 无法打开文档：";
        t.StatusDownloadFailed = "下载失败，没有打开文档。";
        // %1 marks where the encoding name goes.
        t.EncodingRefused = "文本中含有文件编码（%1）无法保存的字符，文件没有上传。";
    } else if (lang == HSL_ENG) {
        t.WLS_Hint = "Hint";
        t.WLS_InWriteAudit = "The file is in the audit process now and can not be uploaded!";
        t.WLS_Audit = "The file was modified, but the change takes effect only after approval.";
        t.WLS_UplaodError2 = "An error occurred while uploading, File saveas to -- ";
        t.WLS_DownloadOK = " Download successfully!";
        t.WLS_Edit = "Modify";
        t.WLS_CancelEdit = "Confirm cancel editing?";
        t.WLS_UpladeOver = "Modified successfully!";
        t.WLS_PrintPreview = "Print preview";
        t.WLS_PrintPreviewCancel = "Cancel preview";
        t.Save = "Save and upload";
        t.Cancel = "Cancel";
        t.Find = "Find";
        t.Print = "Print";
        t.FontName = "Font";
        t.FontSize = "Size";
        t.More = "More";
        t.EditorName = "Text";
        t.StatusOpening = "Opening the document in LibreOffice, please wait...";
        t.StatusEditing = "The document is open in LibreOffice. When you are done, click \"Save and upload\".";
        t.StatusSavedInOffice = "Saved in LibreOffice. Click \"Save and upload\" to put it on the server.";
        t.StatusClosedInOffice =
            "The document was closed in LibreOffice. Click \"Save and upload\" to upload what was saved, or "
            "\"Cancel\".";
        t.StatusUploadFailed = "The upload failed; the document is closed and the changes were saved aside.";
        t.StatusOpenFailed = "LibreOffice could not open the document: ";
        t.StatusDownloadFailed = "The download failed; no document is open.";
        t.EncodingRefused =
            "The text holds characters that the file's encoding (%1) cannot store. The file was not uploaded.";
    }
    // The edit commands keep their English captions for every language, Chinese included. The &
    // marks the access key, so Cu&t underlines the t.
    if (lang != HSL_NONE) {
        t.Cut = "Cu&t";
        t.Copy = "&Copy";
        t.Paste = "&Paste";
        t.Undo = "&Undo";
    }
    return t;
}

// Unlike TEditTexts::For, every language that is not Chinese gets the English texts, HSL_NONE
// included, so every monitor text is set.
TEditMonitorTexts TEditMonitorTexts::For(THS_Language lang) {
    TEditMonitorTexts t;
    // The approval notice follows a different rule: English only for HSL_ENG and Chinese for every
    // other language. A third language therefore sees this notice in Chinese beside the English
    // texts.
    t.WLS_Audit = lang == HSL_ENG ? "The file was modified, but the change takes effect only after approval."
                                  : "成功修改文件， 但该文件需要审核才能生效。";
    if (lang == HSL_CN) {
        t.WLS_UpdateOk = "成功修改文件";
        t.WLS_UplaodError2 = "上传错误，文件另存到 -- ";
        t.WLS_NoChange = "文件关闭，内容没有发生改变";
        t.WLS_CurrentFile = "当前文件: ";
        t.WLS_DownloadOK = "下载成功!";
        t.WLS_OpenOK = "成功打开";
        t.WLS_OpenFailed = "打开失败";
        t.WLS_Monitor = "文件在线编辑状态监控";
        t.WLS_FileTime = " 文件时间:";
        // The two-line hint comes as three texts: a title, then one text for each numbered line.
        t.HintTitle = "编辑提示：";
        t.Hint1 = "1：编辑当前打开的文档，完成编辑后保存文档。";
        t.Hint2 = "2：关闭编辑文档，系统会把当前编辑的文档保存到服务器。";
        t.ListCaption = "正在编辑的文件：";
        t.ColumnFile = "文件";
        t.ColumnState = "状态";
        t.StateEditing = "编辑中";
        t.StateUndecided = "未发现编辑程序";
        t.UploadNow = "立即上传";
        t.Release = "释放";
        // Quotes the captions of UploadNow and Release in each language, so a change to either
        // button text needs the same change here.
        t.Undecided = "没有发现打开此文件的程序，请选择“立即上传”或“释放”。";
        t.ConfirmRelease = "文件已经修改，释放后修改不会上传到服务器。确定释放吗？";
        t.AlreadyEditing = "文件正在编辑中";
        t.WLS_Hint = "提示";
        t.LogCaption = "状态记录：";
        t.GuideTitle = "编辑提示：";
        // GuideTips repeats Hint1 and Hint2 joined by CR LF CR LF, one blank line apart. A change
        // to either hint needs the same change here.
        t.GuideTips =
            "1：编辑当前打开的文档，完成编辑后保存文档。\r\n\r\n2：关闭编辑文档，系统会把当前编辑的文档保存到服务器。";
        t.GuideNoMore = "知道了，不再显示此提示窗口";
        t.GuideClose = "关闭";
    } else {
        // Several English monitor texts start or end with a space, unlike the Chinese ones. The
        // spaces are part of the text.
        t.WLS_UpdateOk = " Successfully modified the file ";
        t.WLS_UplaodError2 = "An error occurred while uploading, File saveas to -- ";
        t.WLS_NoChange = " The file is closed and unchanged ";
        t.WLS_CurrentFile = "Current file : ";
        t.WLS_DownloadOK = " Download successfully!";
        t.WLS_OpenOK = " Opened sccessfully ";
        t.WLS_OpenFailed = " Open failed ";
        t.WLS_Monitor = " Status monitor for file editing ";
        t.WLS_FileTime = " File time:";
        t.HintTitle = "Tips:";
        t.Hint1 = "1: You need save the currentlly open file after you finish editing.";
        t.Hint2 = "2: The currentlly open file will be automatically saved on server when you close it.";
        t.ListCaption = "Files being edited:";
        t.ColumnFile = "File";
        t.ColumnState = "State";
        t.StateEditing = "Editing";
        t.StateUndecided = "No program seen";
        t.UploadNow = "Upload now";
        t.Release = "Release";
        t.Undecided = " No program was seen using the file: choose \"Upload now\" or \"Release\".";
        t.ConfirmRelease = "The file has changed. Releasing it drops the changes without uploading them. Release it?";
        t.AlreadyEditing = " The file is being edited already";
        t.WLS_Hint = "Hint";
        t.LogCaption = "Status:";
        t.GuideTitle = "Tips:";
        t.GuideTips =
            "1: You need save the currentlly open file after you finish editing.\r\n\r\n2: The currentlly open file "
            "will be automatically saved on server when you close it.";
        t.GuideNoMore = "To show this guide no more";
        t.GuideClose = "Close";
    }
    return t;
}

}  // namespace zt
