// The gateway and the capture protocol, driven by the shared case tables.

#include <gtest/gtest.h>

#include "case_runner.h"
#include "mex_api.h"

namespace {

void runTable(const char* file, std::vector<std::string> (*run)(MexFunction, const CaseRow&)) {
    const std::vector<CaseRow> rows = readCaseTable(std::string(KORVANEL_CASES_DIR) + "/" + file);
    // An empty table would run no case and pass, so fewer than 10 rows is fatal here.
    ASSERT_GE(rows.size(), 10u) << "case table " << file << " not found or nearly empty";
    for (const CaseRow& row : rows) {
        for (const std::string& failure : run(mexFunction, row)) {
            // Non-fatal, so the remaining failures and rows are still reported, each under its
            // row's first field.
            ADD_FAILURE() << row[0] << ": " << failure;
        }
    }
}

// Rows run in file order against one mexFunction, so reordering the table changes the call
// sequence.
TEST(Gateway, SharedGatewayCasesInOrder) { runTable("gateway_cases.txt", runGatewayCase); }

TEST(Gateway, SharedCaptureCases) { runTable("capture_cases.txt", runCaptureCase); }

TEST(Gateway, SharedFaultCases) { runTable("fault_cases.txt", runFaultCase); }

}  // namespace
