/*
 * Builds metrics text one family at a time: Begin checks a family and writes its two header lines,
 * and both Sample overloads format their value and pass it to Add, which writes under the family
 * last begun. A refused Begin leaves no family open, so samples after it are dropped, each with
 * its own fault, until a Begin succeeds.
 */
#include "tools/metrics_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool NameOf(const std::string &name, bool colons)
{
    if (name.empty())
        return false;
    for (size_t i = 0; i < name.size(); i++) {
        char c = name[i];
        // A digit is allowed from the second character on: "a1" passes, "1a" does not.
        if (!(IsLetter(c) || (colons && c == ':') || (i > 0 && IsDigit(c))))
            return false;
    }
    return true;
}

std::string Escaped(const std::string &text, bool quotes)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' && quotes)
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

}  // namespace

bool IsMetricName(const std::string &name)
{
    return NameOf(name, true);
}

bool IsLabelName(const std::string &name)
{
    // A lone "_" passes, since compare then sees one character against two.
    return NameOf(name, false) && name.compare(0, 2, "__") != 0;
}

std::string EscapeLabelValue(const std::string &value)
{
    return Escaped(value, true);
}

std::string EscapeHelp(const std::string &text)
{
    return Escaped(text, false);
}

std::string SampleValue(long long value)
{
    return std::to_string(value);
}

std::string SampleValue(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    char text[40];
    // Seventeen significant digits bring back any double, so the loop ends with an exact text at
    // the latest there. 1234.0 prints as 1e+03, 1.2e+03 and 1.23e+03 before four digits give 1234.
    for (int digits = 1; digits <= 17; digits++) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value)
            break;
    }
    return text;
}

void MetricsText::Begin(const std::string &name, const char *type, const std::string &help)
{
    current_.clear();
    static const char *const types[] = {"counter", "gauge", "histogram", "summary", "untyped"};
    // begun_ keeps accepted names only, so a name refused for its type can still be begun later.
    if (!IsMetricName(name) || std::find(begun_.begin(), begun_.end(), name) != begun_.end() ||
        std::none_of(std::begin(types), std::end(types), [&](const char *known) { return std::string(known) == type; })) {
        faults_.push_back("family " + name);
        return;
    }
    begun_.push_back(name);
    current_ = name;
    text_ += "# HELP " + name + " " + EscapeHelp(help) + "\n# TYPE " + name + " " + type + "\n";
}

void MetricsText::Sample(const MetricLabels &labels, long long value)
{
    Add(labels, SampleValue(value));
}

void MetricsText::Sample(const MetricLabels &labels, double value)
{
    Add(labels, SampleValue(value));
}

void MetricsText::Add(const MetricLabels &labels, const std::string &value)
{
    if (current_.empty()) {
        faults_.push_back("a sample outside a family");
        return;
    }
    // Built apart from text_, so that a bad label further on leaves no half-written line behind.
    std::string line = current_;
    for (size_t i = 0; i < labels.size(); i++) {
        bool repeated = false;
        for (size_t j = 0; j < i; j++)
            repeated = repeated || labels[j].first == labels[i].first;
        if (!IsLabelName(labels[i].first) || repeated) {
            faults_.push_back("label " + labels[i].first + " of " + current_);
            return;
        }
        line += (i ? "," : "{") + labels[i].first + "=\"" + EscapeLabelValue(labels[i].second) + "\"";
    }
    text_ += line + (labels.empty() ? " " : "} ") + value + "\n";
}
