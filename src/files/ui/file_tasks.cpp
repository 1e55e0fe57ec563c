/*
 * Builds folder batch tasks: each starts from InitBatchTransport's defaults, then sets the
 * direction and the folder kind, filling the destination fields for an upload and the source
 * fields for a download.
 */
#include "files/ui/file_tasks.h"

namespace zt {

TBatchTransport MakeFolderUploadTask(int32_t ownerId, int64_t folderId, const std::string& folderName) {
    TBatchTransport t;
    InitBatchTransport(t);
    t.TranStyle = TS_Upload;
    t.FF = FF_Folder;
    t.DestOwnerId = ownerId;
    t.DestFolderId = folderId;
    t.DestFolderName = folderName;
    return t;
}

TBatchTransport MakeFolderDownloadTask(int32_t ownerId, int64_t folderId, const std::string& folderName) {
    TBatchTransport t;
    InitBatchTransport(t);
    t.TranStyle = TS_Download;
    t.FF = FF_Folder;
    t.SourceOwnerId = ownerId;
    t.SourceFolderId = folderId;
    t.SourceFolderName = folderName;
    return t;
}

}  // namespace zt
