// The batch tasks the file manager hands to the batch manager.
#include <gtest/gtest.h>

#include "files/ui/file_tasks.h"

namespace zt {
namespace {

TEST(FileTasks, FolderTasksCarryOwnerAndFolder) {
    TBatchTransport up = MakeFolderUploadTask(100001, 105, "Standards");
    EXPECT_EQ(up.TranStyle, TS_Upload);
    EXPECT_EQ(up.FF, FF_Folder);
    EXPECT_EQ(up.DestOwnerId, 100001);
    EXPECT_EQ(up.DestFolderId, 105);
    EXPECT_EQ(up.DestFolderName, "Standards");
    TBatchTransport down = MakeFolderDownloadTask(2, 0, "");
    EXPECT_EQ(down.TranStyle, TS_Download);
    EXPECT_EQ(down.FF, FF_Folder);
    EXPECT_EQ(down.SourceOwnerId, 2);
    EXPECT_EQ(down.SourceFolderId, 0);
}

}  // namespace
}  // namespace zt
