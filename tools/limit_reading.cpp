/*
 * Puts into words how a limit's text and the integer read from it differ. The written text is
 * judged against that integer first, and a reading with nothing to explain goes back with both
 * fields empty. Otherwise the effect and the reason are built from the same verdict and sign.
 */
#include "tools/limit_reading.h"

#include "tools/check/integer_read.h"
#include "tools/check/limit_advice.h"
#include "tools/check/value_findings.h"
#include "tools/size_text.h"

LimitReading ReadingOfLimit(const FlowLimitKeys &keys, const std::string &written, int read, long long megabytes)
{
    LimitReading reading;
    if (megabytes > 0)
        return reading;
    IntegerReadVerdict verdict = JudgeIntegerRead(ReadIntegerText(written), read);
    // A negative number goes on even when it reads as written, since its effect still needs
    // telling.
    if ((verdict == ReadEmpty || verdict == ReadAsWritten) && read >= 0)
        return reading;
    // A positive number leaves the effect empty here; it gets its size in bytes at the end.
    reading.Effect = read == 0 || (read < 0 && !RefusesBelowZero()) ? std::string("no limit")
                     : read < 0                                     ? std::string("refuses every ") + keys.Covers + " command"
                                                                    : std::string();
    std::string shown = std::string(keys.ByteKey) + "=" + written;
    const char *how = verdict == ReadPast32Bits      ? " does not fit in 32 bits"
                      : verdict == ReadNotPlain      ? " is not a plain decimal number"
                      : verdict == ReadNegativeAsZero || verdict == ReadNegative ? " is negative"
                                                                                  : "";
    reading.Why = shown + how + "; the platform's integer read makes it " + std::to_string(read) +
                  (read < 0 ? std::string(", and the hook ") +
                                  (RefusesBelowZero() ? "refuses at a count above a limit below 0"
                                                      : "takes a limit below 0 as none")
                            : read == 0 ? std::string(", and a limit of 0 is none") : std::string());
    long long meant = 0;
    // The line to write is offered only when the text yields a size above 0 that differs from what
    // was read.
    if (MeantBytes(written, 1, &meant) && meant > 0 && meant != read)
        reading.Why += "; for " + std::to_string(meant) + " bytes write " + LimitLine(keys, meant, false);
    if (reading.Effect.empty())
        reading.Effect = "a limit of " + SizeWithBytes(read);
    return reading;
}
