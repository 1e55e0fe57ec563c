/*
 * Builds the table of user-visible preview texts for one language in a single pass. HSL_CN fills
 * the fields with Chinese text. Every other language, HSL_NONE included, gets the English set,
 * which differs for HSL_NONE only in Downloading. Callers read the fields from the returned value,
 * as TViewCopy::OpenDownloaded does with OpenFailed.
 */
#include "preview/preview_texts.h"

namespace zt {

TPreviewTexts TPreviewTexts::For(THS_Language lang) {
    TPreviewTexts t;
    // Only HSL_CN selects the Chinese branch; any other value takes the else branch.
    const bool cn = lang == HSL_CN;
    if (cn) {
        t.WLS_Hint = "提示";
        t.WLS_CancelPrint = "文档预览状态锁定打印，关闭此预览窗口后再打印！";
        t.WLS_NeedWPS = "需要本地安装WPS！";
        t.WLS_Need2007 = "需要本地安装Office 2007以上版本！";
        t.WLS_Not_Complete = "office 安装不完整，不能预览和修改文件;";
        // Lists three numbered ways out, separated by CR LF, while the English counterpart is a
        // single sentence.
        t.WLS_NeedXP =
            "预览失败，选择以下解决方法的其中一个：\r\n1：本地已安装Office XP以上版本(注意：简版不可以)。\r\n2：安装WPS2013及以上"
            "版本，同时打开“WPS Office工具”->“配置工具”->点击“高级”->选中“WPS Office 兼容第三方系统和软件”，保存设置。\r\n3"
            "：服务器端启用HTML5预览模式。";
        t.WLS_RunAsAdmin =
            "文件预览控件注册失败，以管理员身份运行IE(只需要运行一次)或者到首页重新下载安装文档预览控件！";
        t.WLS_ClearClipboard = "当前文档预览窗口关闭了系统剪切板。 关闭文档预览窗口， 即可使用剪切板。";
        t.HintCaption = "提示";
        t.Downloading = "正在获取数据，请稍候...";
        t.LoadingObject = "加载预览对象，请稍等...";
        // Lines are separated by CR LF, as in the other multi-line texts.
        t.EngineeringNotice =
            "工程图预览请安装--\r\n\r\nSolidWorks eDrawings Viewer(免费软件)，支持AutoCAD, SolidWorks, Pro/ENGINEER "
            "等文件格式. \r\n\r\nAutoVue(付费软件)，支持超过 400 种以上的2D/3D文件格式.";
        t.OpenFailed = "打开文件失败";
        t.VirtualPrinterRefused = "本机存在虚拟打印机，系统禁止打印此文档！";
        t.VirtualPrinterCaption = "提示";
        t.NoPrinter = "本机没有安装打印机，无法打印此文档！";
        t.NeedPdfReader = "需要本地安装Adobe Reader 5以上版本或者福昕阅读器(Foxit Reader)6.0以上版本！";
        t.NeedVisio = "需要本地安装 Microsoft Office Visio 2003以上版本";
        t.NeedProject = "需要本地安装 Microsoft Office Project 2003以上版本";
        t.NeedSursen = "需要本地安装书生阅读器(SursenReader)7.2以上版本";
        t.NeedCeb = "需要本地安装方正的Apabi Reader";
        t.NeedCaj = "需要本地安装同方知网CAJViewer 7.1以上版本！";
        t.NeedCaxa = "请先安装CAXA电子图板预览控件";
        t.NeedGwd = "清软英泰CAD MDS7以上版本";
        t.PclNotice = "此打印文件不是PostScript格式(例如PCL)，本机没有可以显示它的程序。";
        t.WayOut = "用其他程序打开只读副本";
        t.DocName = "文件名：";
        t.DocSize = "大小：";
        t.DocVersion = "版本：";
        t.CurrentVersion = "当前版本";
        t.Converting = "正在转换文档，请稍候...";
        t.Cancel = "取消";
        t.Cancelled = "已取消转换。";
        t.ConvertFailed = "无法显示此文档：";
        t.Contents = "目录";
        t.WLS_NoDP = "没有文件下载权限!";
        // The two-character date and CC labels are padded with spaces to the width of the
        // three-character labels beside them.
        t.WLS_Date = "时  间：";
        t.WLS_To = "收件人：";
        t.WLS_From = "发件人：";
        t.CopyLine = "抄  送：";
        t.WLS_Attachment = "附件：";
        t.Print = "打印";
        t.RotateLeft = "向左旋转";
        t.RotateRight = "向右旋转";
        t.FitWidth = "适合宽度";
        t.FitHeight = "适合高度";
        t.FirstPage = "第一页";
        t.NextPage = "下一页";
        // Chinese has text both before and after the page number, while the English PageAfter is
        // empty.
        t.PageBefore = "第";
        t.PageAfter = "页";
        t.ZoomOut = "缩小";
        t.ZoomIn = "放大";
        t.Zoom = "缩放";
    } else {
        t.WLS_Hint = "hint";
        t.WLS_CancelPrint = "forbid  print!";
        t.WLS_NeedWPS = "Need to install the WPS!";
        t.WLS_Need2007 = "Need to install Office 2007 or later!";
        t.WLS_Not_Complete = "office installation is incomplete, you can not preview the file!";
        t.WLS_NeedXP = "Need to install Office XP or later!";
        t.WLS_RunAsAdmin = "No permission to access files, run Internet Explorer as administrator.";
        t.WLS_ClearClipboard =
            "Document preview window is closed the system clipboard.\r\nClose the document preview window, you can "
            "use the clipboard.";
        t.HintCaption = "Hint";
        // HSL_NONE gets an empty Downloading text; every other non-Chinese language gets the
        // English one.
        t.Downloading = lang == HSL_NONE ? "" : "Downloading Data, please wait...";
        t.LoadingObject = "Downloading object, please wait ...";
        t.EngineeringNotice =
            "Please install to review engineering drawing. \r\nSolidWorks eDrawings Viewer, it is free software, "
            "Supported file formats: AutoCAD file, SolidWorks file, Pro/ENGINEER file.\r\nAutoVue -- it is paid "
            "software, Support more than 400 more than the 2D/3D file formats. ";
        t.OpenFailed = "Failed to open the file";
        t.VirtualPrinterRefused = "Print function is forbidden because there is virtual printer in the local computer.";
        t.VirtualPrinterCaption = "Hint";
        t.NoPrinter = "No printer is installed on this computer, so the document cannot be printed.";
        t.NeedPdfReader = "Need to install Adobe Reader 5 or later!";
        t.NeedVisio = "Requires local installation of Microsoft Office Visio 2003 or later";
        t.NeedProject = "Local installation of Microsoft Office Project 2003 or later";
        // These four notices keep the same Chinese text in the English set.
        t.NeedSursen = "需要本地安装书生阅读器(SursenReader)7.2以上版本";
        t.NeedCeb = "需要本地安装方正的Apabi Reader";
        t.NeedCaj = "需要本地安装同方知网CAJViewer 7.1以上版本！";
        t.NeedCaxa = "Need CaxaView ActiveX";
        t.NeedGwd = "清软英泰CAD MDS7以上版本";
        t.PclNotice = "This print file is not PostScript (PCL, for example); nothing on this computer can show it.";
        t.WayOut = "Open a read-only copy with another program";
        t.DocName = "Name:";
        t.DocSize = "Size:";
        t.DocVersion = "Version:";
        t.CurrentVersion = "current";
        t.Converting = "Converting the document, please wait...";
        t.Cancel = "Cancel";
        t.Cancelled = "The conversion was cancelled.";
        // Both versions end in a colon, the English one followed by a space.
        t.ConvertFailed = "The document cannot be shown: ";
        t.Contents = "Contents";
        t.WLS_NoDP = "There is no file download permissions!";
        t.WLS_Date = "Date:";
        t.WLS_To = "To:";
        t.WLS_From = "From:";
        t.CopyLine = "CC:";
        t.WLS_Attachment = "Attachment:";
        t.Print = "Print";
        t.RotateLeft = "Rotate left";
        t.RotateRight = "Rotate right";
        t.FitWidth = "Fit width";
        t.FitHeight = "Fit height";
        t.FirstPage = "First page";
        t.NextPage = "Next page";
        t.PageBefore = "Page";
        // Empty, so the English page label has text only before the number.
        t.PageAfter = "";
        t.ZoomOut = "Zoom out";
        t.ZoomIn = "Zoom in";
        t.Zoom = "Zoom";
    }
    return t;
}

}  // namespace zt
