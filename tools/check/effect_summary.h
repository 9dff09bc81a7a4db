// What a settings file does, in one line, before check goes key by key:
// "limits: total 30.0 MB, upload 10.0 MB, download 20.0 MB; warn at 80%;
// 1 excepted range; reset each day; log on".
#ifndef TAVIKCTL_CHECK_EFFECT_SUMMARY_H
#define TAVIKCTL_CHECK_EFFECT_SUMMARY_H

#include <string>
#include <vector>

#include "settings/settings_schema.h"

// The settings as the hook read them, and the exception entries it walks.
std::string EffectSummary(const HookSettingsData &settings, const std::vector<std::string> &excepted);

// "1st", "22nd", ... for a day of the month.
std::string Ordinal(int day);

#endif
