/*
 * Checks the sentence printed when the registry refuses a change to the event source, in its two
 * forms: a denial that tells how to run the command again with more rights, and a plain failure
 * that passes on the system's text.
 */
#include "tools/eventlog_refusal.h"

#include <gtest/gtest.h>

namespace {

const char Key[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\TavikHook";

// Access denied is a want of elevation: said as such, with the very command
// to run again; any other error is the system's own text.
TEST(EventLogRefusal, AccessDeniedSaysHowToRunItAsAnAdministrator)
{
    const struct {
        // Its values are the action, the key, the word after "cannot be", the denied flag, the
        // system's text and the command. With the flag false the command is left out, so "unused"
        // must not show up in the third text.
        RegistryRefusal Refusal;
        std::string Text;
    } cases[] = {
        {{"registering", Key, "created", true, "Access denied", "tavikctl eventlog install --dll \"C:\\S\\TavikHook.dll\""},
         std::string("tavikctl: registering the event source needs an administrator: ") + Key +
             " cannot be created (access denied).\nOpen a command prompt with \"Run as administrator\" and run it "
             "there: tavikctl eventlog install --dll \"C:\\S\\TavikHook.dll\"\n"},
        {{"removing", Key, "removed", true, "Access denied", "tavikctl eventlog uninstall"},
         std::string("tavikctl: removing the event source needs an administrator: ") + Key +
             " cannot be removed (access denied).\nOpen a command prompt with \"Run as administrator\" and run it "
             "there: tavikctl eventlog uninstall\n"},
        {{"registering", Key, "written", false, "The system cannot find the path specified", "unused"},
         std::string("tavikctl: registering the event source failed: ") + Key +
             " cannot be written: The system cannot find the path specified\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RegistryRefusalText(c.Refusal), c.Text);
}

}  // namespace
