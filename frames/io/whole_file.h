/* A file written whole or not at all, for the helpers' writers (PLY files,
 * a recording's JSON files): what the hosts' own fopen and fwrite cannot
 * promise. */
#ifndef KORVANEL_FRAMES_WHOLE_FILE_H
#define KORVANEL_FRAMES_WHOLE_FILE_H

#include <stddef.h>
#include <stdint.h>

#include "io/file_calls.h"

/* Writes `size` bytes to `path` (UTF-8): into a new file beside it, made
 * exclusively with the mode the umask allows (0666 masked), measured, given
 * the mode of the file it replaces, if any, and then renamed over `path` in
 * one step.  A file at `path` that this process may not write (its owner
 * protected it) is left alone, as is a folder.  Blocks while it writes.
 * False with a reason in `reason` on any failure, leaving `path` as it was
 * and nothing else behind.  `files` is systemFileCalls() but in tests. */
bool writeWholeFile(const char* path, const uint8_t* bytes, size_t size, const FileCalls& files, char* reason,
                    size_t reasonSize);

/* The next bytes of a file written in parts: `bytes` pointed at them (the
 * source's own, kept until its next call) and how many they are; 0 once
 * all are given (or to stop the write). */
typedef size_t (*FileBytesFrom)(void* source, const uint8_t** bytes);

/* As writeWholeFile, the `size` bytes taken part by part from `next`
 * (called with `source` until it gives 0), for a file larger than one
 * should hold twice in memory.  A source that gives more or fewer than
 * `size` fails the write. */
bool writeWholeFileFrom(const char* path, long long size, FileBytesFrom next, void* source, const FileCalls& files,
                        char* reason, size_t reasonSize);

#endif
