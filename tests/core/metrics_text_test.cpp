/*
 * Checks the writing of metrics in the Prometheus text format. The rules for names, escapes and
 * numbers are tested alone first, then through MetricsText, which puts them together. There Begin
 * opens a family with its HELP and TYPE lines, and Sample adds a line to the open family. A call
 * that breaks a rule leaves the text as it was and is counted in Faults, so the order of the calls
 * decides which samples are kept.
 */
#include "tools/metrics_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

TEST(MetricsNames, WhatTheFormatAllows)
{
    struct {
        const char *Name;
        bool Metric, Label;
    } const cases[] = {
        {"tavikhook_limit_bytes", true, true},
        {"_leading_underscore", true, true},
        {"a1", true, true},
        {"job:rate5m", true, false},  // colons are for recording rules, never labels
        {"__reserved", true, false},
        {"1starts_with_digit", false, false},
        {"has-dash", false, false},
        {"has space", false, false},
        {"", false, false},
        {"caf\xc3\xa9", false, false},
    };
    // Both checks run on each name because a valid metric name may still be refused as a label.
    // The last name holds UTF-8 bytes above 0x7f, which are negative where char is signed; only
    // ASCII letters may pass.
    for (const auto &c : cases) {
        EXPECT_EQ(IsMetricName(c.Name), c.Metric) << c.Name;
        EXPECT_EQ(IsLabelName(c.Name), c.Label) << c.Name;
    }
}

TEST(MetricsEscaping, LabelValuesAndHelp)
{
    struct {
        // Label values stand between quotes, so a quote in them is escaped; help text has no
        // quotes around it and keeps its own. Line feeds must go from both, since they would end
        // the line. Backslashes have to be doubled before or together with the line feeds: done
        // afterwards, the backslash of a new \n would be doubled too.
        const char *Text, *Label, *Help;
    } const cases[] = {
        {"plain farm", "plain farm", "plain farm"},
        {"a\\b", "a\\\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\"", "say \"hi\""},
        {"two\nlines", "two\\nlines", "two\\nlines"},
        {"\\n", "\\\\n", "\\\\n"},  // a backslash and an n stay two characters
        {"tab\tand\rCR", "tab\tand\rCR", "tab\tand\rCR"},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(EscapeLabelValue(c.Text), c.Label) << c.Text;
        EXPECT_EQ(EscapeHelp(c.Text), c.Help) << c.Text;
    }
}

TEST(MetricsValues, NumberForms)
{
    struct {
        // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992, so whole
        // numbers must not pass through one.
        long long Value;
        const char *Text;
    } const counts[] = {
        {0, "0"},
        {-1, "-1"},
        {2147483647LL, "2147483647"},
        {4294967296LL, "4294967296"},
        {9007199254740993LL, "9007199254740993"},  // past a double's exact range: all digits still
        {std::numeric_limits<long long>::max(), "9223372036854775807"},
        {std::numeric_limits<long long>::min(), "-9223372036854775808"},
    };
    for (const auto &c : counts)
        EXPECT_EQ(SampleValue(c.Value), c.Text);

    struct {
        // Seventeen digits are enough for any double, but would show 0.1 as 0.10000000000000001.
        // The expected texts are the shortest that read back as the same value.
        double Value;
        const char *Text;
    } const doubles[] = {
        {0.0, "0"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {1e-7, "1e-07"},
        {1.25e20, "1.25e+20"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
    };
    // The results are compared as text, which also works for NaN, a value that is not equal to
    // itself.
    for (const auto &c : doubles)
        EXPECT_EQ(SampleValue(c.Value), c.Text) << c.Text;
    // Fewest digits, yet the same double read back.
    for (double value : {2.0 / 3, 1e300, 5e-324, 0.1 + 0.2, 123456789.125})
        EXPECT_EQ(std::strtod(SampleValue(value).c_str(), nullptr), value);
}

TEST(MetricsText, HelpAndTypeBeforeTheSamples)
{
    MetricsText text;
    text.Begin("tavikhook_limit_bytes", "gauge", "The limit in bytes; 0 is none.\nSee \\docs.");
    text.Sample({{"limit", "total"}}, 30000000LL);
    text.Sample({{"limit", "upload"}, {"note", "a \"b\"\n"}}, 0.25);
    text.Begin("tavikhook_up", "gauge", "One.");
    text.Sample(1LL);
    EXPECT_EQ(text.Text(),
              "# HELP tavikhook_limit_bytes The limit in bytes; 0 is none.\\nSee \\\\docs.\n"
              "# TYPE tavikhook_limit_bytes gauge\n"
              "tavikhook_limit_bytes{limit=\"total\"} 30000000\n"
              "tavikhook_limit_bytes{limit=\"upload\",note=\"a \\\"b\\\"\\n\"} 0.25\n"
              "# HELP tavikhook_up One.\n"
              "# TYPE tavikhook_up gauge\n"
              "tavikhook_up 1\n");
    EXPECT_TRUE(text.Faults().empty());
}

TEST(MetricsText, FaultsAreLeftOutAndNamed)
{
    MetricsText text;
    text.Sample(1LL);                               // before any family
    text.Begin("bad-name", "gauge", "x");           // no such name
    text.Sample(2LL);                               // belongs to the refused family
    text.Begin("tavikhook_a", "gauge", "A.");
    text.Sample({{"__name__", "x"}}, 3LL);          // a reserved label
    text.Sample({{"l", "1"}, {"l", "2"}}, 4LL);     // a label twice
    // The refused Begin also closes the family that was open. The sample after it is therefore a
    // fault too, and does not end up under the first tavikhook_a.
    text.Begin("tavikhook_a", "gauge", "again");    // a family twice
    text.Sample(5LL);
    text.Begin("tavikhook_b", "gaugeish", "B.");    // no such type
    // The one valid family keeps its two header lines although both of its samples were refused.
    EXPECT_EQ(text.Text(), "# HELP tavikhook_a A.\n# TYPE tavikhook_a gauge\n");
    // Nine calls were made and only the first Begin of tavikhook_a is valid, which leaves eight
    // faults.
    EXPECT_EQ(text.Faults().size(), 8u);
}

}  // namespace
