/*
 * Stores each block's totals in atomics that other threads read, then calls the window's hook on
 * the transferring thread.
 */
#include "protocol/transfer_progress.h"

namespace zt {

void TTransferProgress::Reset() {
    Break.store(0);
    FFileSize.store(0);
    FFileDone.store(0);
    FEnded.store(false);
}

void TTransferProgress::Block(int64_t all, int64_t done) {
    FFileSize.store(all);
    FFileDone.store(done);
    // A block after End starts a new file, so the ended mark is cleared again.
    FEnded.store(false);
    if (OnBlock) OnBlock(all, done);
}

void TTransferProgress::End(int64_t all, int64_t done) {
    FFileSize.store(all);
    FFileDone.store(done);
    FEnded.store(true);
    if (OnEnd) OnEnd(all, done);
}

}  // namespace zt
