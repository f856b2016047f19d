#include "io/whole_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>

namespace {

// How many taken names to step over before giving up on the folder.
constexpr int kNameTries = 16;

// Writes why the write failed (with the system's word for `error`, if any)
// into `reason`; false, for the caller to return.
bool failBecause(char* reason, size_t reasonSize, const char* what, int error = 0) {
    if (error != 0) {
        snprintf(reason, reasonSize, "%s (%s)", what, strerror(error));
    } else {
        snprintf(reason, reasonSize, "%s", what);
    }
    return false;
}

// The folder part of a path, with its separator ("" for a bare name).
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

namespace {

// A buffer held whole, given as one part.
struct HeldBytes {
    const uint8_t* bytes;
    size_t left;
};

size_t fromHeld(void* source, const uint8_t** bytes) {
    HeldBytes& held = *static_cast<HeldBytes*>(source);
    const size_t n = held.left;
    *bytes = held.bytes;
    held.left = 0;
    return n;
}

}  // namespace

bool writeWholeFile(const char* path, const uint8_t* bytes, size_t size, const FileCalls& files, char* reason,
                    size_t reasonSize) {
    HeldBytes held = {bytes, size};
    return writeWholeFileFrom(path, static_cast<long long>(size), fromHeld, &held, files, reason, reasonSize);
}

bool writeWholeFileFrom(const char* path, long long size, FileBytesFrom next, void* source, const FileCalls& files,
                        char* reason, size_t reasonSize) {
    const PathKind kind = pathKind(path);
    if (kind == PathKind::folder) return failBecause(reason, reasonSize, "it is a folder");
    if (kind == PathKind::other)
        return failBecause(reason, reasonSize, "it is there and is not a plain file; it was left as it was");
    const bool replacing = kind == PathKind::file;
    if (replacing && !files.mayWrite(path)) {
        return failBecause(reason, reasonSize, "it is there and may not be written (write-protected?); it was left as it was");
    }
    // Short, whatever the target's length, so that a name near the file
    // system's limit is not refused for the temporary one.
    std::random_device random;
    std::string partial;
    FILE* file = nullptr;
    for (int k = 0; k < kNameTries && file == nullptr; ++k) {
        char name[32];
        snprintf(name, sizeof name, ".korvanel-%08x", static_cast<unsigned>(random()));
        partial = folderOf(path) + name;
        errno = 0;
        file = files.createNew(partial.c_str());
        if (file == nullptr && errno != EEXIST) break;
    }
    if (file == nullptr) return failBecause(reason, reasonSize, "cannot create a file in its folder", errno);
    errno = 0;
    bool written = true;
    long long given = 0;
    while (written) {
        const uint8_t* part = nullptr;
        const size_t n = next(source, &part);
        if (n == 0) break;
        given += static_cast<long long>(n);
        written = given <= size && fwrite(part, 1, n, file) == n;
    }
    written = written && given == size;
    written = fflush(file) == 0 && written;
    int error = errno;
    const bool moded = !replacing || files.keepMode(file, path);
    if (!moded && error == 0) error = errno;
    written = fclose(file) == 0 && written;
    // fwrite's count and fclose's status can miss a flush that failed: the
    // file itself is measured.
    if (!written || files.length(partial.c_str()) != size) {
        files.removeFile(partial.c_str());
        return failBecause(reason, reasonSize,
                   replacing ? "the write stopped short (disk full?); the file was left as it was"
                             : "the write stopped short (disk full?); nothing was left under that name",
                   error);
    }
    if (!moded) {
        files.removeFile(partial.c_str());
        return failBecause(reason, reasonSize, "cannot give the new file the mode of the one it replaces", error);
    }
    if (!files.replace(partial.c_str(), path)) {
        error = errno;
        files.removeFile(partial.c_str());
        return failBecause(reason, reasonSize, "cannot put the file in place", error);
    }
    return true;
}
