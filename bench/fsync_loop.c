/*
 * The disk's limit for durable replacements of one small file: each round
 * writes a new temporary file, flushes it, renames it over the target and
 * flushes the target's directory, which is the least a configuration change
 * must do to survive a power cut. Prints the rounds per second.
 *
 * usage: fsync_loop TEMPDIR TARGET COUNT
 * TEMPDIR and TARGET must be on one file system, so that the rename is
 * atomic.
 */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int fail(const char* what, const char* path) {
    fprintf(stderr, "fsync_loop: %s '%s': %s\n", what, path, strerror(errno));
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: fsync_loop TEMPDIR TARGET COUNT\n");
        return 2;
    }
    const char *tempdir = argv[1], *target = argv[2];
    long count = strtol(argv[3], NULL, 10);
    if (count <= 0) {
        fprintf(stderr, "fsync_loop: COUNT must be positive\n");
        return 2;
    }

    char dir[4096];
    const char* slash = strrchr(target, '/');
    if (!slash) {
        strcpy(dir, ".");
    } else {
        size_t len = (size_t)(slash - target);
        if (len == 0) len = 1; /* the target lives in "/" */
        if (len >= sizeof dir) {
            fprintf(stderr, "fsync_loop: target path too long\n");
            return 2;
        }
        memcpy(dir, target, len);
        dir[len] = '\0';
    }

    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (long i = 0; i < count; i++) {
        char temp[4096], content[128];
        snprintf(temp, sizeof temp, "%s/fsync-loop.XXXXXX", tempdir);
        int fd = mkstemp(temp);
        if (fd < 0) return fail("cannot create", temp);
        /* About the size of one small configuration object's file. */
        int len = snprintf(content, sizeof content,
                           "max_rate_per_second\t%ld\nnote\tround%%20%ld\n", i + 1, i);
        if (write(fd, content, (size_t)len) != len) {
            unlink(temp);
            return fail("cannot write", temp);
        }
        if (fsync(fd) < 0) {
            unlink(temp);
            return fail("cannot flush", temp);
        }
        close(fd);
        if (rename(temp, target) < 0) {
            unlink(temp);
            return fail("cannot rename onto", target);
        }
        int dfd = open(dir, O_RDONLY | O_DIRECTORY);
        if (dfd < 0) return fail("cannot open", dir);
        if (fsync(dfd) < 0) return fail("cannot flush", dir);
        close(dfd);
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    double secs = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    unlink(target);
    printf("%.2f\n", (double)count / secs);
    return 0;
}
