/*
 * Measures how far apart two names are and picks from a list the one nearest to a written name.
 * ClosestName runs NameDistance on each candidate and keeps the smallest distance that also passes
 * its test of likeness.
 */
#include "tools/check/name_suggestions.h"

#include <algorithm>

#include "tools/ini_lines.h"

namespace {

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

}  // namespace

int NameDistance(const std::string &a, const std::string &b)
{
    std::vector<int> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++)
        row[j] = (int)j;
    for (size_t i = 1; i <= a.size(); i++) {
        int diagonal = row[0];
        row[0] = (int)i;
        for (size_t j = 1; j <= b.size(); j++) {
            int above = row[j];
            // Here row[j] still holds the cost for i - 1, row[j - 1] already the one for i, and
            // diagonal the old row[j - 1].
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string ClosestName(const std::string &name, const std::vector<std::string> &known)
{
    std::string best;
    int bestDistance = 1 << 30;
    for (const std::string &candidate : known) {
        int distance = NameDistance(name, candidate);
        size_t shorter = std::min(name.size(), candidate.size());
        bool starts = shorter >= 4 && SameName(name.substr(0, shorter), candidate.substr(0, shorter));
        // "LogFileName" is 4 edits from "LogFile" and 4 * 3 > 7, so only starts lets it in; on a
        // tie the earlier candidate stays.
        bool close = distance <= 2 || (size_t)distance * 3 <= candidate.size();
        if ((close || starts) && distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}
