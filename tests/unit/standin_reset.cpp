// Every unit test starts from the same stand-ins: no arrays, no error, no
// open stream, whatever the tests before it did (and however often the
// suite repeats in one process).

#include <gtest/gtest.h>

#include "recording_host.h"
#include "recording_sdk.h"

namespace {

class ResetStandins : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        hostResetArrays();
        hostResetSession();
        sdkResetAll();
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetStandins);
    return true;
}();

}  // namespace
