/* Values kLanes at a time, in the vector types of GCC and clang (every
 * build of the module compiles them; where AVX2 is not chosen they run on
 * SSE2): each lane gives what the same arithmetic gives its value alone,
 * to the bit.  The types ask only for an element's alignment, so that no
 * wider alignment is asked of a stack that may not give it (the 64-bit
 * Windows one). */
#ifndef KORVANEL_FRAMES_LANES_H
#define KORVANEL_FRAMES_LANES_H

constexpr int kLanes = 4;
typedef double DoubleLanes __attribute__((vector_size(kLanes * sizeof(double)), aligned(alignof(double))));
/* A comparison of DoubleLanes: all ones in a lane where it holds. */
typedef long long MaskLanes __attribute__((vector_size(kLanes * sizeof(long long)), aligned(alignof(long long))));
typedef float FloatLanes __attribute__((vector_size(kLanes * sizeof(float)), aligned(alignof(float))));
typedef int IntLanes __attribute__((vector_size(kLanes * sizeof(int)), aligned(alignof(int))));

#endif
