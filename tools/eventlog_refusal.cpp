/*
 * Words a registry refusal in one of two ways: access denied names the remedy and the command to
 * repeat, while other errors carry the system's own text.
 */
#include "tools/eventlog_refusal.h"

std::string RegistryRefusalText(const RegistryRefusal &refusal)
{
    if (refusal.AccessDenied)
        return "tavikctl: " + refusal.Doing + " the event source needs an administrator: " + refusal.Key +
               " cannot be " + refusal.What + " (access denied).\nOpen a command prompt with \"Run as administrator\" "
               "and run it there: " + refusal.Again + "\n";
    return "tavikctl: " + refusal.Doing + " the event source failed: " + refusal.Key + " cannot be " + refusal.What +
           ": " + refusal.SystemText + "\n";
}
