/*
 * Loads the hook, fires one connect at a fixed clock and compares the whole log.
 */
#include "hook_fixture.h"

TEST_F(HookTest, ConnectLineReachesTheLog)
{
    WriteLoggingIni();
    LoadHook();
    FixTime();
    EXPECT_EQ(Fire(Event(EventConnect, 42)), HookContinue);
    EXPECT_EQ(LogBytes(), "[5]  Tue 05Mar02 09:05:07 - (000042) Connected to 192.0.2.10 (Local address 192.0.2.1)\r\n");
}
