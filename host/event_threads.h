// Runs work on several server threads at once, as a busy server calls the
// hook. Every thread is started, and so has passed its DLL attach (which
// reloads the settings), before any of them begins: the work overlaps as
// much as it can, and no reload falls in the middle of it.
#pragma once

#include <functional>

void RunOnThreads(int count, const std::function<void(int index)> &work);
