// A Windows test host: loads the built module as MATLAB does (LoadLibrary by
// file name, mexFunction by name) beside the stand-in host and SDK DLLs, and
// runs one shared case table through it.
//   wine_host.exe MODULE TABLE (gateway_cases|capture_cases|fault_cases)
//   wine_host.exe MODULE TABLE frame_info_cases FRAMEINFO_CORE

#include <stdio.h>
#include <string.h>

#include "case_runner.h"
#include "load_module.h"

int main(int argc, char** argv) {
    const bool frameInfo = argc == 5 && strcmp(argv[3], "frame_info_cases") == 0;
    if (argc != 4 && !frameInfo) {
        fprintf(stderr, "usage: %s MODULE TABLE gateway_cases|capture_cases|fault_cases\n", argv[0]);
        return 2;
    }
    const MexFunction fn = loadMexFunction(argv[1]);
    if (fn == nullptr) return 2;
    static MexFunction core = nullptr;
    if (frameInfo && (core = loadMexFunction(argv[4])) == nullptr) return 2;
    auto run = frameInfo ? +[](MexFunction f, const CaseRow& row) -> std::vector<std::string> { return runFrameInfoCase(f, core, row); }
               : strcmp(argv[3], "gateway_cases") == 0   ? runGatewayCase
               : strcmp(argv[3], "capture_cases") == 0 ? runCaptureCase
               : strcmp(argv[3], "fault_cases") == 0   ? runFaultCase
                                                       : nullptr;
    if (run == nullptr) {
        fprintf(stderr, "unknown table kind %s\n", argv[3]);
        return 2;
    }
    const std::vector<CaseRow> rows = readCaseTable(argv[2]);
    if (rows.empty()) {
        fprintf(stderr, "no cases in %s\n", argv[2]);
        return 2;
    }
    int failed = 0;
    for (const CaseRow& row : rows) {
        const std::vector<std::string> failures = run(fn, row);
        for (const std::string& f : failures) printf("FAIL %s: %s\n", row[0].c_str(), f.c_str());
        failed += failures.empty() ? 0 : 1;
    }
    printf("%d passed, %d failed\n", static_cast<int>(rows.size()) - failed, failed);
    return failed == 0 ? 0 : 1;
}
