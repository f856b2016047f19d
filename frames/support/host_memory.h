/* What memory the host can give this process. */
#ifndef KORVANEL_FRAMES_HOST_MEMORY_H
#define KORVANEL_FRAMES_HOST_MEMORY_H

/* The bytes this process could still take: the smaller of its free
 * address space (a limit set on it, or a 32-bit process's 2 GB, less what
 * it has mapped) and the host's physical memory.  Asks the system; does
 * not block; 0 where neither is known. */
double hostMemoryBytes();

#endif
