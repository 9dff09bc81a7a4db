// The hook's fixture with the clock and zone fixed before each test, for
// the tests that count, reset and compare stamps at a known moment.
#pragma once

#include "hook_fixture.h"

class FixedClockTest : public HookTest {
protected:
    void SetUp() override
    {
        HookTest::SetUp();
        if (HasFatalFailure())
            return;
        FixTime();
    }
};
