// Whole files read into memory, with room after them for the caller.
#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "base/bytes.h"

// The file's size, or the reason it has none to read by.
static read_result file_size(FILE *file, long max_size, long *size) {
    *size = -1;
    if (fseek(file, 0, SEEK_END) == 0) *size = ftell(file);
    if (*size < 0 || fseek(file, 0, SEEK_SET) != 0) return READ_BAD_SIZE;
    if (*size == 0) return READ_EMPTY;
    return *size > max_size ? READ_TOO_LARGE : READ_OK;
}

read_result read_whole_file(const char *path, long max_size, size_t spare, uint8_t **data,
                            size_t *n) {
    FILE *file = fopen(path, "rb");
    if (!file) return READ_CANNOT_OPEN;
    struct stat st;
    int error = fstat(fileno(file), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (error) {  // a folder is no file to read
        fclose(file);
        errno = error;
        return READ_CANNOT_OPEN;
    }
    long size;
    read_result sized = file_size(file, max_size, &size);
    if (sized != READ_OK) {
        fclose(file);
        return sized;
    }
    uint8_t *bytes = static_cast<uint8_t *>(malloc(static_cast<size_t>(size) + spare));
    if (!bytes) {
        fclose(file);
        return READ_NO_MEMORY;
    }
    advise_huge_pages(bytes, static_cast<size_t>(size) + spare);
    *n = fread(bytes, 1, static_cast<size_t>(size), file);
    fclose(file);
    *data = bytes;
    return READ_OK;
}
