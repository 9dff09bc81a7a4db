// What check has to say about a settings file: warnings (the file will not
// do what it seems to say) and notes (right, but easily misread), each with
// its line and, where one line plainly says what was meant, that line.
#ifndef TAVIKCTL_CHECK_FINDINGS_H
#define TAVIKCTL_CHECK_FINDINGS_H

#include <string>
#include <vector>

struct Finding {
    int Line;  // 0: the file as a whole
    bool Warning;
    std::string Text;
    std::string Cure;  // what to write instead, "" when no one line says it
};

class Findings {
public:
    void warn(int line, const std::string &text, const std::string &cure = "")
    {
        all_.push_back({line, true, text, cure});
    }
    void note(int line, const std::string &text, const std::string &cure = "")
    {
        all_.push_back({line, false, text, cure});
    }

    // By line, the file as a whole first; findings of one line keep their order.
    std::vector<Finding> sorted() const;
    int warnings() const;

private:
    std::vector<Finding> all_;
};

// "line 4: warning: TEXT", and the cure under it.
std::string FormatFinding(const Finding &finding);
// "No warnings.", "1 warning.", "3 warnings."
std::string WarningCount(int warnings);

#endif
