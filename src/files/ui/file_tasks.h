// Batch tasks that the file manager hands to the batch manager: a folder upload into, or a folder
// download from, the current server folder.
#pragma once

#include <cstdint>
#include <string>

#include "batch/batch_transport.h"

namespace zt {

TBatchTransport MakeFolderUploadTask(int32_t ownerId, int64_t folderId, const std::string& folderName);
TBatchTransport MakeFolderDownloadTask(int32_t ownerId, int64_t folderId, const std::string& folderName);

}  // namespace zt
