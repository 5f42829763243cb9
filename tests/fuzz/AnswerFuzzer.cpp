// The program's parser of a reader's answer, fed arbitrary bytes: its first byte says which
// answer (a display bitmap, a working image, or an encoded file to save), the rest is the sealed
// memory file.
#include "protocol/BitmapMessage.h"
#include "protocol/BytesMessage.h"
#include "protocol/ImageMessage.h"

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MagickCoreGenesis(nullptr, MagickFalse);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const int fd = memfd_create("answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return 0;
    if (size > 1 && write(fd, data + 1, size - 1) != ssize_t(size - 1)) {
        close(fd);
        return 0;
    }
    // Mostly sealed, as a reader sends it; an unsealed one must be refused too.
    if ((data[0] & 0x80) == 0)
        fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
    lumora::Problem problem;
    std::vector<std::uint8_t> bytes;
    if (data[0] & 2)
        lumora::wire::ReadBytes(fd, bytes, problem);
    else if (data[0] & 1)
        lumora::wire::ReadImage(fd, problem);
    else
        lumora::wire::ReadBitmap(fd, problem);
    close(fd);
    return 0;
}
