/*
 * Works out which limits a user has from two key texts, turns names into identities and back,
 * ranks users by share or volume, and turns the parsed lines of the users file into findings. The
 * functions keep no state between calls and work on what the caller passes in; the one read from
 * outside goes through the ReadValue callback in the facts. ResolveUserLimits and CheckUsersFile
 * leave the parsing of a value to the shared limit readers, so this code adds the choice of source
 * and the wording. The ranking rests on NearestShare and FlowSum, with the identity as the last
 * tie-break.
 */
#include "tools/user_quota.h"
#include "base/fixed_text.h"

#include <cstdio>

#include <algorithm>
#include <map>

#include "tools/check/limit_advice.h"
#include "tools/size_text.h"

namespace {

// Strips spaces and tabs, no other blanks. An all-blank text has to return early, since substr
// from npos would throw.
std::string Trimmed(const std::string &text)
{
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return "";
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// Splits at every comma and keeps empty members, so an index here is the member's position in the
// value: "10,,5" gives "10", "" and "5". The result has at least one member, "" for an empty
// value.
std::vector<std::string> Members(const std::string &value)
{
    std::vector<std::string> members;
    size_t at = 0;
    for (;;) {
        size_t comma = value.find(',', at);
        members.push_back(Trimmed(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
        if (comma == std::string::npos)
            return members;
        at = comma + 1;
    }
}

// Indexed together with FlowLimitTable and UserLimitsRead::Ignored in CheckUsersFile, so the order
// has to stay the same in all three.
const char *const MemberNames[UserLimitMembers] = {"total", "upload", "download"};

// The member in megabytes as its writer plainly meant it, or "" when the
// text says no one amount.
std::string MeantMegabytes(const std::string &member)
{
    long long bytes = 0;
    if (!MeantBytes(member, BytesPerMegabyte, &bytes) || bytes < 0)
        return "";
    // The file counts whole megabytes: the nearest, but never 0 for a limit.
    long long megabytes = (bytes + BytesPerMegabyte / 2) / BytesPerMegabyte;
    // With half a megabyte added before the division, 1.5 MB becomes 2 and 0.2 MB becomes 0. The
    // latter is raised to 1, because a written 0 would lift the limit; an amount of exactly 0
    // stays 0.
    return std::to_string(megabytes == 0 && bytes > 0 ? 1 : megabytes);
}

std::string Quote(const std::string &text)
{
    return "\"" + text + "\"";
}

std::string Joined(const std::vector<std::string> &members)
{
    std::string text;
    for (size_t i = 0; i < members.size(); i++)
        text += (i ? ", " : "") + members[i];
    return text;
}

}  // namespace

namespace {

// Borrowed pointers to the caller's two strings, used during the one ReadLimitsOfUserWith call.
struct KnownTexts {
    const std::string *Own, *Any;
};

// Stands in for the profile read: the key "*" is answered with Any and every other key with Own. A
// text longer than the buffer is cut to fit and stays terminated.
void ReadKnownText(void *context, const char *key, char *value, size_t size)
{
    const KnownTexts *texts = static_cast<const KnownTexts *>(context);
    const std::string &text = std::string(key) == AnyUserKey ? *texts->Any : *texts->Own;
    std::snprintf(value, size, "%s", text.c_str());
}

}  // namespace

ResolvedUserLimits ResolveUserLimits(const std::string &name, const std::string &ownText, const std::string &anyText)
{
    ResolvedUserLimits resolved;
    KnownTexts texts = {&ownText, &anyText};
    char value[TextBufferSize];
    UserLimitsKey from =
        ReadLimitsOfUserWith(name.c_str(), name.size(), ReadKnownText, &texts, value, sizeof value, &resolved.Read);
    // A fresh object, so that nothing the reader may have put in Read goes out with a source of
    // None.
    if (from == UserLimitsFromNoKey)
        return ResolvedUserLimits();
    resolved.Source = from == UserLimitsFromOwnKey ? UserLimitSource::OwnKey : UserLimitSource::AnyKey;
    resolved.Key = from == UserLimitsFromOwnKey ? name : AnyUserKey;
    resolved.Text = value;
    // Key and Text stay filled here, which tells a key that sets no limit from no key at all,
    // where both are empty.
    if (!resolved.Read.Any)
        resolved.Source = UserLimitSource::None;
    return resolved;
}

// Any id other than TotalLimit and UploadLimit gets the download limit, so a new id needs its own
// case here.
long long UserLimitOf(const FlowLimits &limits, FlowLimitId id)
{
    return id == TotalLimit ? limits.Total : id == UploadLimit ? limits.Upload : limits.Download;
}

std::string UserLimitsText(const FlowLimits &limits)
{
    std::string text;
    for (const FlowLimitKeys &keys : FlowLimitTable) {
        long long limit = UserLimitOf(limits, keys.Id);
        if (limit > 0)
            text += (text.empty() ? "" : ", ") + std::string(keys.Name) + " " + DecimalSize(limit);
    }
    return text.empty() ? "none" : text;
}

std::string UserRefusalReply(const std::string &userBlockMsg, const HookSettingsData &settings, FlowRefusal by)
{
    if (by == RefuseNone)
        return "";
    // One message serves whichever of the user's limits refused; the reply of the single limit is
    // looked up when this one is empty.
    if (!userBlockMsg.empty())
        return userBlockMsg;
    // The cast needs each FlowRefusal value other than RefuseNone to equal the FlowLimitId of its
    // limit, which is why RefuseNone has to return before it.
    return RefusalReplyOf(&settings, (FlowLimitId)by);
}

std::string NameOfIdentity(const std::string &identity)
{
    std::string name;
    for (size_t i = 0; i < identity.size(); i++) {
        auto hex = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        // Both digits must be present and valid; otherwise the % is copied as it stands, so "a%4"
        // comes back unchanged. "%2C" gives 2 * 16 + 12 = 44, a comma.
        if (identity[i] == '%' && i + 2 < identity.size() && hex(identity[i + 1]) >= 0 && hex(identity[i + 2]) >= 0) {
            char byte = (char)(hex(identity[i + 1]) * 16 + hex(identity[i + 2]));
            if (byte)  // "%00" is the empty name's
                name += byte;
            // Skips the two digits; the loop's own step passes the %.
            i += 2;
        } else {
            name += identity[i];
        }
    }
    return name;
}

// An empty result means that there is no identity, whether the name is too long or
// BuildUserIdentity failed. CheckUsersFile tests for it before it uses the identity as a map key.
std::string IdentityOf(const std::string &name)
{
    if (name.size() >= UserNameRoom)
        return "";
    char identity[UserIdentitySize];
    if (!BuildUserIdentity(name.c_str(), name.size(), identity, sizeof identity))
        return "";
    return identity;
}

double NearestShare(const UserUsage &user)
{
    // Below the share of a user who has a limit and a count of 0, so users without limits sort
    // after that one too.
    double share = -1;
    long long total = FlowSum(user.Upload, user.Download);
    for (const FlowLimitKeys &keys : FlowLimitTable) {
        long long limit = UserLimitOf(user.Limits, keys.Id);
        long long count = keys.Id == TotalLimit ? total : keys.Id == UploadLimit ? user.Upload : user.Download;
        // Also keeps a limit of 0 out of the division. With 30 up, 50 down, a total limit of 100
        // and a download limit of 60, the shares are 0.80 and 0.83, and 0.83 is returned.
        if (limit > 0)
            share = std::max(share, (double)count / (double)limit);
    }
    return share;
}

void SortByVolume(std::vector<UserUsage> *users)
{
    std::stable_sort(users->begin(), users->end(), [](const UserUsage &a, const UserUsage &b) {
        long long x = FlowSum(a.Upload, a.Download), y = FlowSum(b.Upload, b.Download);
        return x != y ? x > y : a.Identity < b.Identity;
    });
}

void SortByNearestLimit(std::vector<UserUsage> *users)
{
    // Each share is worked out once and kept beside its user, not again in every comparison.
    std::vector<std::pair<double, UserUsage>> keyed;
    for (const UserUsage &user : *users)
        keyed.push_back({NearestShare(user), user});
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        // Equal shares fall through to the volume and then the identity, among users with limits
        // as well as among those at -1.
        if (a.first != b.first)
            return a.first > b.first;
        long long x = FlowSum(a.second.Upload, a.second.Download), y = FlowSum(b.second.Upload, b.second.Download);
        return x != y ? x > y : a.second.Identity < b.second.Identity;
    });
    for (size_t i = 0; i < keyed.size(); i++)
        (*users)[i] = keyed[i].second;
}

std::vector<UsersFileEntry> UsersFileEntries(const std::vector<IniLine> &lines)
{
    std::vector<UsersFileEntry> entries;
    int firstHeader = 0;
    for (const IniLine &line : lines) {
        if (line.Kind == SectionLine && !firstHeader && SameName(line.Section, UsersSection))
            firstHeader = line.Number;
        if (line.Kind != EntryLine || !firstHeader || line.SectionStart != firstHeader)
            continue;
        // The first entry of a name wins; later ones that SameName matches are dropped with their
        // values.
        bool seen = false;
        for (const UsersFileEntry &entry : entries)
            seen = seen || SameName(entry.Key, line.Name);
        if (!seen)
            entries.push_back({line.Name, line.Number, line.Value});
    }
    return entries;
}

// Two passes: the first finds the ruling [Users] header, the second judges each line against it.
// The tests of the second run from the coarsest to the finest, and each one that reports moves on
// to the next line, so a line gets one finding at most and later tests can rely on the earlier
// ones.
void CheckUsersFile(const UsersFileFacts &facts, Findings *findings)
{
    int firstHeader = 0;
    for (const IniLine &line : facts.Lines)
        if (line.Kind == SectionLine && SameName(line.Section, UsersSection)) {
            if (!firstHeader)
                firstHeader = line.Number;
            else
                findings->warn(line.Number, std::string("a second [") + UsersSection +
                                                "]: the profile read looks only in the first (line " +
                                                std::to_string(firstHeader) + "), so no key under it is read");
        }
    if (!firstHeader)
        findings->warn(0, std::string("there is no [") + UsersSection +
                              "] section, so no user has a limit of their own; put the users under [" + UsersSection +
                              "], one line each: NAME=TOTAL, UPLOAD, DOWNLOAD in MB");

    // The first line of each key, and the identity each name is counted under.
    std::map<std::string, const IniLine *> byKey;       // the key folded as the profile read folds it
    // Both maps point into facts.Lines, which must not change while they are in use.
    std::map<std::string, const IniLine *> byIdentity;
    for (const IniLine &line : facts.Lines) {
        // Without the test of firstHeader, a line whose SectionStart is 0 would pass as a user's
        // line in a file that has no [Users].
        bool inUsers = firstHeader && line.SectionStart == firstHeader;
        if (line.Kind == UnclosedSectionLine) {
            findings->warn(line.Number, "a section header without its ]: the lines under it belong to no section "
                                        "the hook reads");
            continue;
        }
        if (line.Kind == NoEqualsLine) {
            findings->warn(line.Number, Quote(line.Name) + " has no =, so it sets no user's limit",
                           inUsers && !line.Name.empty() ? line.Name + "=MEGABYTES" : "");
            continue;
        }
        if (line.Kind != EntryLine)
            continue;
        if (!inUsers) {
            findings->warn(line.Number, Quote(line.Name) + " is never read: " +
                                            (line.Section.empty() ? std::string("it is above the first section")
                                                                  : "it is in [" + line.Section + "]") +
                                            ", and the hook reads users from [" + UsersSection + "] alone");
            continue;
        }
        // Folds A to Z alone and leaves other bytes as they are. Names that the platform folds
        // further are caught below, where the value read is compared with the line's.
        std::string folded = line.Name;
        for (char &c : folded)
            if (c >= 'A' && c <= 'Z')
                c = (char)(c - 'A' + 'a');
        auto earlier = byKey.find(folded);
        if (earlier != byKey.end()) {
            const IniLine *first = earlier->second;
            if (first->Name == line.Name)
                findings->warn(line.Number, line.Name + " is listed again here, and the hook uses the line " +
                                                std::to_string(first->Number) + ": " + Quote(first->Value));
            else
                findings->warn(line.Number,
                               line.Name + " and " + first->Name + " (line " + std::to_string(first->Number) +
                                   ") are one user: names are counted without letter case (as " +
                                   IdentityOf(line.Name) + "), and the hook uses the line " +
                                   std::to_string(first->Number) + ": " + Quote(first->Value));
            continue;
        }
        // Entered before the name is judged, so a later repeat of an unusable key is still
        // reported against this first line.
        byKey[folded] = &line;

        // "*" is no user's name, so it skips the name, length and identity tests, and its empty
        // identity stays out of byIdentity.
        bool anyKey = line.Name == AnyUserKey;
        if (!anyKey && !UserNameCanBeKey(line.Name.c_str(), line.Name.size())) {
            findings->warn(line.Number, Quote(line.Name) +
                                            " can never be a user's key (a name that holds = or ; or a control "
                                            "byte, starts with [ or is blank at an end): that user gets the * limit");
            continue;
        }
        std::string identity = anyKey ? "" : IdentityOf(line.Name);
        if (!anyKey && identity.empty()) {
            findings->warn(line.Number, Quote(line.Name) + " is longer than a user name can be (" +
                                            std::to_string(UserNameRoom - 1) + " bytes), so no login has it");
            continue;
        }
        if (!anyKey) {
            // Catches names that differ as folded keys but build the same identity, and so would
            // share one count.
            auto same = byIdentity.find(identity);
            if (same != byIdentity.end()) {
                findings->warn(line.Number, line.Name + " and " + same->second->Name + " (line " +
                                                std::to_string(same->second->Number) + ") are one user, " + identity +
                                                ", with one count: give them one line");
                continue;
            }
            byIdentity[identity] = &line;
        }

        // What the hook's read of the key returns: another line's value
        // when the platform folds names differently.
        std::string read = facts.ReadValue ? facts.ReadValue(facts.Context, line.Name) : line.Value;
        // Stops here because the member checks would otherwise blame this line for another line's
        // text. Without a ReadValue callback the two are equal and the test passes.
        if (read != line.Value) {
            findings->warn(line.Number, "the profile read of " + line.Name + " returns " + Quote(read) +
                                            ", not this line's " + Quote(line.Value) +
                                            ": another line with a name of the same letters rules");
            continue;
        }
        if (read.empty()) {
            findings->note(line.Number, line.Name + " is empty, which the hook reads as no key: " +
                                            (anyKey ? std::string("nobody gets a limit from it")
                                                    : line.Name + " gets the * limit, if there is one"));
            continue;
        }
        UserLimitsRead limits;
        // The value is parsed twice: ReadUserLimits says what takes effect, Members keeps the
        // wording to quote. Both must number the members alike for Ignored[i] to belong to
        // members[i].
        ReadUserLimits(read.c_str(), &limits);
        std::vector<std::string> members = Members(read);
        // The line to suggest starts as the first three members as written, or fewer if there are
        // fewer, and ignored ones are replaced below. The literal 3 has to follow
        // UserLimitMembers, here and where the surplus is quoted.
        std::vector<std::string> meant(members.begin(), members.begin() + std::min<size_t>(members.size(), 3));
        std::vector<std::string> problems;
        // Cleared by a single member without a clear amount: the finding then carries no advice,
        // since a suggested line has to be complete. For "1000, 5x, 0" with just the second
        // ignored and MeantMegabytes giving 5, the advice is 1000, 5, 0.
        bool cure = true;
        for (int i = 0; i < UserLimitMembers && i < (int)members.size(); i++) {
            if (!limits.Ignored[i])
                continue;
            // What the reader made of the member in spite of ignoring part of it, so the message
            // can name the limit in force.
            long long bytes = UserLimitOf(limits.Limits, FlowLimitTable[i].Id);
            std::string reads = bytes > 0 ? "reads as " + std::to_string(bytes / BytesPerMegabyte) + " MB"
                                          : std::string("sets no limit");
            std::string megabytes = MeantMegabytes(members[i]);
            if (megabytes.empty())
                cure = false;
            else
                meant[i] = megabytes;
            problems.push_back("the " + std::string(MemberNames[i]) + " member " + Quote(members[i]) +
                               " is not a plain number of megabytes and " + reads);
        }
        // Surplus members do not clear cure: meant never held them, so the advice is the same line
        // without them.
        if (members.size() > UserLimitMembers)
            problems.push_back("a value has three members at most (TOTAL, UPLOAD, DOWNLOAD), and " +
                               Quote(Joined(std::vector<std::string>(members.begin() + 3, members.end()))) +
                               " after them is ignored");
        if (!problems.empty()) {
            std::string text = line.Name + " = " + Quote(read) + ": ";
            for (size_t i = 0; i < problems.size(); i++)
                text += (i ? "; " : "") + problems[i];
            findings->warn(line.Number, text, cure ? "write " + line.Name + "=" + Joined(meant) + " instead" : "");
        } else if (!limits.Any) {
            // Reached just for a well-formed value, where setting no limit is a legitimate choice
            // and so a note, not a warning.
            findings->note(line.Number, line.Name + " = " + Quote(read) + " sets no limit: " +
                                            (anyKey ? std::string("users without a key of their own have none")
                                                    : line.Name + " has none, and the * limit is not read for " +
                                                          line.Name));
        }
    }
}
