#include "io/file_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <string>

namespace {

// Whether `resolved` (a resolved path) names something inside the folder
// whose resolved path is `folder`.
bool isInside(const std::string& resolved, const std::string& folder) {
    const bool endsInSeparator = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
    return resolved.size() > folder.size() && resolved.compare(0, folder.size(), folder) == 0 &&
           (endsInSeparator || resolved[folder.size()] == '/' || resolved[folder.size()] == '\\');
}

#ifdef _WIN32

// UTF-8 to UTF-16 for the wide calls; an empty result for bytes that are
// not UTF-8, which every call then refuses.
std::wstring wide(const char* path) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (n <= 1) return std::wstring();
    std::wstring text(static_cast<size_t>(n - 1), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, &text[0], n);
    return text;
}

FILE* createNew(const char* path) {
    const std::wstring name = wide(path);
    const int fd = _wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) _close(fd);
    return file;
}

bool renameNoReplace(const char* from, const char* to) {
    // Without MOVEFILE_REPLACE_EXISTING the move refuses a taken name.
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), 0)) return true;
    errno = GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
    return false;
}

void removeFile(const char* path) { _wremove(wide(path).c_str()); }

long long length(const char* path) {
    struct _stat64 info;
    return _wstat64(wide(path).c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

bool append(const char* path, const char* bytes, size_t size) {
    FILE* file = _wfopen(wide(path).c_str(), L"ab");
    if (file == nullptr) return false;
    const bool written = fwrite(bytes, 1, size, file) == size;
    return (fclose(file) == 0) && written;
}

bool replace(const char* from, const char* to) {
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    errno = EACCES;
    return false;
}

bool keepMode(FILE*, const char*) { return true; }

bool mayWrite(const char* path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

// Only a regular file: a device name (CON, COM1, ...) opens as one's
// handle, and is refused here before anything reads from it.
FILE* readingFile(const char* path) {
    FILE* file = _wfopen(wide(path).c_str(), L"rb");
    if (file == nullptr) return nullptr;
    struct _stat64 info;
    if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
        fclose(file);
        errno = EINVAL;
        return nullptr;
    }
    return file;
}

// The path of what an open handle is open on, as the file system names it
// (UTF-8, with the "\\?\" prefix), every link and junction on the way
// followed; false if it cannot be told.
bool finalPath(HANDLE handle, std::string& out) {
    std::wstring name(GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED), L'\0');
    const DWORD n = name.empty() ? 0 : GetFinalPathNameByHandleW(handle, &name[0], static_cast<DWORD>(name.size()),
                                                                  FILE_NAME_NORMALIZED);
    const int length = n > 0 && n < name.size() ? static_cast<int>(n) : 0;
    const int bytes = length > 0 ? WideCharToMultiByte(CP_UTF8, 0, name.c_str(), length, nullptr, 0, nullptr, nullptr) : 0;
    if (bytes <= 0) return false;
    out.assign(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name.c_str(), length, &out[0], bytes, nullptr, nullptr);
    return true;
}

bool resolved(const char* path, std::string& out) {
    // Opening no data (access 0) and folders too (backup semantics); links
    // and junctions are followed to what they lead to.
    const HANDLE handle = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ENOENT;
        return false;
    }
    const bool named = finalPath(handle, out);
    CloseHandle(handle);
    if (!named) errno = ENOENT;
    return named;
}

// The handle's own final path is where the opened file is, whatever a
// link on the way pointed at before or after: nothing to race.
FILE* insideFile(const char* path, const std::string& realFolder, std::string* ledTo) {
    const HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
        return nullptr;
    }
    // A device name (CON, COM1, ...) opens as its handle: only a file on a
    // disk is read.
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        errno = EINVAL;
        return nullptr;
    }
    std::string name;
    if (!finalPath(handle, name) || !isInside(name, realFolder)) {
        if (ledTo != nullptr) *ledTo = name;
        CloseHandle(handle);
        errno = EXDEV;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE* file = _fdopen(fd, "rb");
    if (file == nullptr) _close(fd);
    return file;
}

long long lengthOf(FILE* file) {
    struct _stat64 info;
    return _fstat64(_fileno(file), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

PathKind kindOf(const char* path) {
    struct _stat64 info;
    if (_wstat64(wide(path).c_str(), &info) != 0) return PathKind::missing;
    if ((info.st_mode & _S_IFMT) == _S_IFDIR) return PathKind::folder;
    return (info.st_mode & _S_IFMT) == _S_IFREG ? PathKind::file : PathKind::other;
}

bool cutBack(const char* path, long long size) {
    const int fd = _wopen(wide(path).c_str(), _O_WRONLY | _O_BINARY);
    if (fd < 0) return false;
    const bool cut = _chsize_s(fd, size) == 0;
    _close(fd);
    return cut;
}

#else

FILE* createNew(const char* path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) close(fd);
    return file;
}

bool renameNoReplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    // Linux: one call that refuses a taken name; file systems without it
    // say EINVAL and take the link below.
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    // A hard link fails with EEXIST when the name is taken, atomically; the
    // partial name goes after.
    if (link(from, to) != 0) return false;
    unlink(from);
    return true;
}

void removeFile(const char* path) { unlink(path); }

long long length(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

bool append(const char* path, const char* bytes, size_t size) {
    const int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const int saved = errno;
    const bool closed = close(fd) == 0;
    if (done < size) errno = saved != 0 ? saved : ENOSPC;
    return done == size && closed;
}

bool cutBack(const char* path, long long size) { return truncate(path, static_cast<off_t>(size)) == 0; }

bool replace(const char* from, const char* to) { return rename(from, to) == 0; }

bool keepMode(FILE* made, const char* target) {
    struct stat info;
    if (stat(target, &info) != 0) return false;
    // The owner too where this process may give it (root replacing another
    // user's file); otherwise the file stays this process's own.
    if (fchown(fileno(made), info.st_uid, info.st_gid) != 0) errno = 0;
    return fchmod(fileno(made), info.st_mode & 07777) == 0;
}

// Opening for writing asks the file system itself (modes, ACLs, a
// read-only mount); without O_TRUNC it changes nothing, and O_NONBLOCK
// keeps a FIFO from holding the call.
bool mayWrite(const char* path) {
    const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// O_NONBLOCK keeps a FIFO without a writer from holding the open; it and
// anything else but a regular file is refused before a read could wait on
// it, and the file then reads as any other.
int openNonBlocking(const char* path) { return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }

// The file open at `fd` (from openNonBlocking) as a stream if it is a
// regular file; otherwise closed, EINVAL.
FILE* regularFile(int fd) {
    struct stat info;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) close(fd);
    return file;
}

FILE* readingFile(const char* path) {
    const int fd = openNonBlocking(path);
    return fd < 0 ? nullptr : regularFile(fd);
}

bool resolved(const char* path, std::string& out) {
    char* name = realpath(path, nullptr);
    if (name == nullptr) return false;
    out = name;
    free(name);
    return true;
}

// The path resolved after the open may differ from the one the open
// followed (a link swapped in between): the opened file must be the very
// file (device and inode) at the resolved path, which is inside.
FILE* insideFile(const char* path, const std::string& realFolder, std::string* ledTo) {
    const int fd = openNonBlocking(path);
    if (fd < 0) return nullptr;
    struct stat opened, named;
    std::string name;
    if (!resolved(path, name)) {
        close(fd);
        errno = ENOENT;
        return nullptr;
    }
    const bool inside = isInside(name, realFolder);
    if (!inside || fstat(fd, &opened) != 0 || stat(name.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        if (ledTo != nullptr) *ledTo = inside ? std::string() : name;
        close(fd);
        errno = EXDEV;
        return nullptr;
    }
    return regularFile(fd);
}

long long lengthOf(FILE* file) {
    struct stat info;
    return fstat(fileno(file), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

PathKind kindOf(const char* path) {
    struct stat info;
    if (stat(path, &info) != 0) return PathKind::missing;
    if (S_ISDIR(info.st_mode)) return PathKind::folder;
    return S_ISREG(info.st_mode) ? PathKind::file : PathKind::other;
}

#endif

const FileCalls kSystem = {createNew, renameNoReplace, removeFile, length, append, cutBack, replace, keepMode, mayWrite};

}  // namespace

const FileCalls& systemFileCalls() { return kSystem; }

FILE* openForReading(const char* path) { return readingFile(path); }

FILE* openInsideFolder(const char* path, const std::string& realFolder, std::string* ledTo) {
    return insideFile(path, realFolder, ledTo);
}

long long openedLength(FILE* file) { return lengthOf(file); }

bool resolvedPath(const char* path, std::string& out) { return resolved(path, out); }

PathKind pathKind(const char* path) { return kindOf(path); }
