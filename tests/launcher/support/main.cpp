// The Windows test executables' entry: a self case when the command line asks for one,
// else every test, each starting from the launcher's state as a fresh process has it.
#include <gtest/gtest.h>

#include "self_case.hpp"

extern "C" {
#include "driver/run_state.h"
#include "support/system_calls.h"
}

namespace {

// The launcher keeps its state and its table of system calls in globals, and tests run
// its steps in this process: without a reset, a test would see the calls an earlier one
// replaced, a cached path or a directory it still held.
class fresh_launcher_state : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo &) override
    {
        // The table first: the reset closes held handles through it.
        restore_system_calls();
        reset_run_state();
    }
};

}  // namespace

int main(int argc, char **argv)
{
    if (std::optional<int> status = run_requested_self_case(argc, argv))
        return *status;
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new fresh_launcher_state);
    return RUN_ALL_TESTS();
}
