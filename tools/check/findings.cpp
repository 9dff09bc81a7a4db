/*
 * Orders, counts and words the findings that warn() and note() collected; sorting works on a copy,
 * so the collected order stays as it was.
 */
#include "tools/check/findings.h"

#include <algorithm>

std::vector<Finding> Findings::sorted() const
{
    std::vector<Finding> sorted = all_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Finding &a, const Finding &b) { return a.Line < b.Line; });
    return sorted;
}

int Findings::warnings() const
{
    return (int)std::count_if(all_.begin(), all_.end(), [](const Finding &finding) { return finding.Warning; });
}

std::string FormatFinding(const Finding &finding)
{
    std::string where = finding.Line ? "line " + std::to_string(finding.Line) + ": " : std::string();
    std::string text = where + (finding.Warning ? "warning: " : "note: ") + finding.Text;
    // Under the text, where it is easy to copy.
    if (!finding.Cure.empty())
        text += "\n    " + finding.Cure;
    return text;
}

std::string WarningCount(int warnings)
{
    if (warnings == 0)
        return "No warnings.";
    return std::to_string(warnings) + (warnings == 1 ? " warning." : " warnings.");
}
