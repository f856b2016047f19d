// Runs the shared tables of behaviour cases against a mexFunction through the
// recording host and the recording runtime.  Every host that can script the
// runtime (the unit tests, the Windows test host) drives the same tables with
// this code; each returned string is one mismatch.
#ifndef KORVANEL_TESTS_CASE_RUNNER_H
#define KORVANEL_TESTS_CASE_RUNNER_H

#include <string>
#include <vector>

#include "case_inputs.h"
#include "recording_host.h"

std::vector<std::string> runGatewayCase(MexFunction fn, const CaseRow& row);
std::vector<std::string> runCaptureCase(MexFunction fn, const CaseRow& row);
std::vector<std::string> runFaultCase(MexFunction fn, const CaseRow& row);
// A row of frame_info_cases.txt: the module `fn`, then korvanel_frameinfo_core `frameInfo`.
std::vector<std::string> runFrameInfoCase(MexFunction fn, MexFunction frameInfo, const CaseRow& row);

// The values a full pattern frame converts to: depth element k, colour element i.
double expectedDepth(int k, unsigned frameNumber);
double expectedColour(int i, unsigned frameNumber);

#endif
