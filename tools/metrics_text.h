// The Prometheus text exposition format, version 0.0.4, as windows_exporter's
// textfile collector and a scrape read it. Free of any platform call.
#ifndef TAVIKCTL_METRICS_TEXT_H
#define TAVIKCTL_METRICS_TEXT_H

#include <string>
#include <utility>
#include <vector>

// [a-zA-Z_:][a-zA-Z0-9_:]*
bool IsMetricName(const std::string &name);
// [a-zA-Z_][a-zA-Z0-9_]*, and not "__" first: those names are Prometheus's own.
bool IsLabelName(const std::string &name);

// A label value between its quotes: \ " and line feed escaped.
std::string EscapeLabelValue(const std::string &value);
// A HELP text: \ and line feed escaped (a quote stands as it is).
std::string EscapeHelp(const std::string &text);

// A sample value: a count exactly, in all its digits (a parser reads it as
// a float64, which holds every count up to 2^53 exactly); a double in the
// fewest digits that read back as the same double; NaN, +Inf and -Inf as
// the format spells them.
std::string SampleValue(long long value);
std::string SampleValue(double value);

using MetricLabels = std::vector<std::pair<std::string, std::string>>;

// The families in the order they are begun, each with # HELP and # TYPE
// before its samples. A family begun twice, a sample outside a family or a
// name the format does not allow is a fault of the caller: it is left out,
// and Faults() names it, so that the output always parses.
class MetricsText {
public:
    void Begin(const std::string &name, const char *type, const std::string &help);
    void Sample(const MetricLabels &labels, long long value);
    void Sample(const MetricLabels &labels, double value);
    void Sample(long long value) { Sample(MetricLabels{}, value); }
    void Sample(double value) { Sample(MetricLabels{}, value); }

    const std::string &Text() const { return text_; }
    const std::vector<std::string> &Faults() const { return faults_; }

private:
    void Add(const MetricLabels &labels, const std::string &value);
    std::string text_;
    std::string current_;  // empty when no family is open
    std::vector<std::string> begun_;
    std::vector<std::string> faults_;
};

#endif
