// The name a person most likely meant when the hook does not know the one
// written: a section or key with a typo, a name cut short or run on.
#ifndef TAVIKCTL_CHECK_NAME_SUGGESTIONS_H
#define TAVIKCTL_CHECK_NAME_SUGGESTIONS_H

#include <string>
#include <vector>

// Edits (insert, delete, replace) between two names, ignoring ASCII case as
// the profile read does.
int NameDistance(const std::string &a, const std::string &b);

// The known name closest to name: a typo or two away, or one of the two the
// start of the other ("LogFileName"); "" when none is close.
std::string ClosestName(const std::string &name, const std::vector<std::string> &known);

#endif
