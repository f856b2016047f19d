/* The few file-system calls the helpers' writers make, as a table, so that a
 * caller (a test among them) can stand another in.  Paths are UTF-8; on
 * Windows they go to the wide (UTF-16) calls, so that any name the file
 * system takes will do. */
#ifndef KORVANEL_FRAMES_FILE_CALLS_H
#define KORVANEL_FRAMES_FILE_CALLS_H

#include <stddef.h>
#include <stdio.h>

#include <string>

struct FileCalls {
    /* A new file opened for binary writing, created with the mode the
     * umask allows (0666 masked); null, with errno set, if anything (a
     * symlink among them) is at that name already or it cannot be made.
     * The caller closes it with fclose. */
    FILE* (*createNew)(const char* path);
    /* Renames `from` to `to` unless something is at `to`: never replaces.
     * False, with errno set, on failure (EEXIST when `to` is taken). */
    bool (*renameNoReplace)(const char* from, const char* to);
    /* Removes a file; quiet if it is not there. */
    void (*removeFile)(const char* path);
    /* The file's length in bytes, -1 if it cannot be read. */
    long long (*length)(const char* path);
    /* Appends `size` bytes to an existing file; false, with errno set, if
     * it cannot be opened or any byte fails to reach it. */
    bool (*append)(const char* path, const char* bytes, size_t size);
    /* Cuts an existing file back to `length` bytes; false on failure. */
    bool (*cutBack)(const char* path, long long length);
    /* Renames `from` over `to`, replacing a file there in one step; false,
     * with errno set, on failure. */
    bool (*replace)(const char* from, const char* to);
    /* Gives the open file `made` the permission bits (and, where the
     * caller may, the owner) of the file at `target`; false, with errno
     * set, if they cannot be given (on Windows, which keeps no such bits,
     * always true). */
    bool (*keepMode)(FILE* made, const char* target);
    /* Whether the existing file at `path` may be written by this process
     * (its owner has not protected it); does not change it. */
    bool (*mayWrite)(const char* path);
};

/* The system's own calls.  Does not block beyond the calls themselves. */
const FileCalls& systemFileCalls();

/* An existing regular file opened for binary reading (the caller fcloses
 * it), or null with errno set: anything else at the path (a FIFO, a
 * device, a folder) is refused without waiting on it (EINVAL).  Does not
 * block beyond the open itself. */
FILE* openForReading(const char* path);

/* As openForReading, but only a file that is inside the folder whose
 * resolved path (resolvedPath) is `realFolder` as it is opened: the file
 * opened is checked, not the path once looked at, so that a link made or
 * changed on the way while it opens cannot lead elsewhere (on POSIX hosts
 * its device and inode against those of the path it resolves to, on
 * Windows the final path of the opened handle).  Links that stay inside
 * are followed.  Null with errno set; EXDEV where the file is outside the
 * folder, `ledTo` (if not null) then naming where it is.  Does not block
 * beyond the calls themselves. */
FILE* openInsideFolder(const char* path, const std::string& realFolder, std::string* ledTo);

/* The length in bytes of an open file, -1 if it cannot be told. */
long long openedLength(FILE* file);

/* The path with every link, ".." and "." resolved, as the file system
 * names what is there (on Windows its final path, with the "\\?\"
 * prefix); false, with errno set, if nothing is there or it cannot be
 * resolved.  Does not block beyond the calls themselves. */
bool resolvedPath(const char* path, std::string& resolved);

/* What is at a path. */
enum class PathKind { missing, file, folder, other };
PathKind pathKind(const char* path);

#endif
