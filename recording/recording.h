/* One frame pair into a recording in the TUM RGB-D layout: rgb/<t>.png,
 * depth/<t>.png and a line in each of rgb.txt, depth.txt and
 * associations.txt, the compiled core behind korvanel_record. */
#ifndef KORVANEL_RECORDING_RECORDING_H
#define KORVANEL_RECORDING_RECORDING_H

#include <stddef.h>

/* Depth PNG units: 5000 per metre, 5 per millimetre. */
constexpr double kDepthUnitsPerMillimetre = 5;

/* Adds the pair at time `stamp` (seconds; named with six decimals) to the
 * recording in `folder`, whose rgb/ and depth/ folders and three index
 * files exist: colour as korvanel(2) returns it, depthOnColour as
 * korvanel_align returns it (upright millimetres; 0 no reading).  Each
 * image is written aside (the two at once, on two threads joined before it
 * returns) and renamed into place once every byte is out;
 * the index lines go in only then, so the index never names a missing
 * image.  Blocks while it writes.  On any failure it undoes what it did
 * (images removed, index files cut back to their length before) and
 * returns false with a reason in `reason`. */
bool recordFramePair(const char* folder, double stamp, const double* colour, const double* depthOnColour,
                     char* reason, size_t reasonSize);

#endif
