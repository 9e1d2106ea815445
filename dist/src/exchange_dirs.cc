// exchange-dirs: swaps two directories of one file system in a single
// step, so that a reader of either path sees the old tree or the new one
// whole and never neither. Used to put a staged configuration in place:
//   exchange-dirs STAGED LIVE
// Afterwards LIVE holds what STAGED held and STAGED the previous LIVE.
// Exit 0 on success; 1 with the reason on standard error otherwise (the
// two paths are then as they were).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: exchange-dirs STAGED LIVE\n");
        return 1;
    }
    // Through syscall(): the C library of the oldest supported platform has
    // no wrapper for renameat2.
    if (syscall(SYS_renameat2, AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
        std::fprintf(stderr, "exchange-dirs: cannot exchange %s and %s: %s\n", argv[1], argv[2],
                     std::strerror(errno));
        return 1;
    }
    return 0;
}
