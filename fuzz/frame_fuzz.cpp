// Fuzzes the reply-frame reader: any byte sequence either yields frames or a TTransferError, never a
// crash, a hang or an allocation beyond the bytes supplied.
#include <cstddef>
#include <cstdint>

#include "protocol/frame.h"
#include "protocol/transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zt::TMemoryReader in(data, size);
    try {
        for (int i = 0; i < 8 && in.Remaining() > 0; ++i) {
            zt::TFrame f = zt::ReadFrame(in, 1 << 20);
            if (f.Body.size() > size) __builtin_trap();
            (void)zt::BodyToText(f.Body);
        }
    } catch (const zt::TTransferError&) {
    }
    return 0;
}
