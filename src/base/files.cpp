// Whole files read into memory, with room after them for the caller.
#include "base/files.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "base/bytes.h"

read_result read_whole_file(const char *path, long max_size, size_t spare, uint8_t **data,
                            size_t *n) {
    FILE *file = fopen(path, "rb");
    if (!file) return READ_CANNOT_OPEN;
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {  // a folder is no file to read
        fclose(file);
        return READ_CANNOT_OPEN;
    }
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    if (size < 1 || size > max_size || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        return READ_BAD_SIZE;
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
