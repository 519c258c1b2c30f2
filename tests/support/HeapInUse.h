#pragma once

// The bytes the process has allocated and not yet freed, as the C library
// counts them (all arenas and the large blocks it maps on their own). Tests
// compare two readings to learn how much a piece of work holds at once;
// unlike the resident size this does not depend on what the kernel keeps.

#include <QtGlobal>

#include <malloc.h>

namespace testing_support {

inline qint64 heapBytesInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks) + qint64(info.hblkhd);
}

} // namespace testing_support
