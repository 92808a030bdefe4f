// Writing files: positioned writes, and an output made all or nothing (a
// nameless file beside its target, named and renamed over it once
// complete; or, for a FIFO or a device, written to it once complete).
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

// Writes len bytes of data at offset pos of fd: true when every write
// succeeded (errno tells why one did not).
bool file_pwrite(int fd, const uint8_t *data, size_t len, size_t pos);

// A new file of no name (it vanishes when closed) in $TMPDIR, else /tmp,
// open for reading and writing: its descriptor, or -1.
int open_private_file(void);

// What an output path names, links followed.
enum output_kind {
    OUTPUT_FILE,     // a regular file, or nothing yet: replaced by a new file
    OUTPUT_STREAM,   // a FIFO, a character device or a caller's descriptor:
                     // written in order, once the output is complete
    OUTPUT_REFUSED,  // a directory, a socket or a block device
};

// An output being made.  fd is the file that the output is built in
// (readable, writable, seekable): for OUTPUT_FILE the new file beside the
// target, nameless until output_commit where the file system allows it;
// for OUTPUT_STREAM a private file, copied to the stream by output_commit.
// Whatever is not committed is removed on the way out.
struct output_file {
    output_kind kind = OUTPUT_FILE;
    int fd = -1;
    int stream = -1;            // a caller's descriptor (OUTPUT_STREAM), not ours to close
    char *target = nullptr;     // the path written, links resolved
    char *temp = nullptr;       // the new file's name, once it has one
    bool unnamed = false;       // fd has no name yet (O_TMPFILE)
    bool durable = false;       // fsync the file before the rename, the folder after
    bool exists = false;        // the target exists; `existing` is its status
    struct stat existing = {};
    const char *refused_kind = nullptr;  // what the target is, when refused
    int error = 0;              // errno of the last failure
    ~output_file();
};

// Finds what path names (links followed): the kind, the resolved target
// and its status.  False when that cannot be told (error says why), or the
// target is a folder or cannot be written; OUTPUT_REFUSED with
// refused_kind for any other kind of file.
bool output_resolve(output_file *o, const char *path);
// Takes a caller's open descriptor as the output (OUTPUT_STREAM).
void output_use_descriptor(output_file *o, int fd);
// Makes the file that the output is built in (o->fd): false with error.
bool output_open(output_file *o);
// Gives the complete output its place: the new file named and renamed over
// the target, or the private file written to the stream.  False with
// error when that fails (the target is then as it was, or, for a stream,
// written in part).
bool output_commit(output_file *o);

// Result of write_output_file.
enum write_result { WRITE_OK = 0, WRITE_CANNOT_CREATE = -1, WRITE_FAILED = -2 };

// Replaces the file at path with n bytes, all or nothing: they go to a new
// file beside it, which replaces path once every byte is written.  On
// failure path is untouched.
write_result write_output_file(const char *path, const uint8_t *data, size_t n);
