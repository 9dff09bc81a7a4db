#include "accounting/reached_notices.h"

#include <windows.h>

// Indexed by FlowRefusal; set means the reached notice of that limit has
// been emitted since the notices were last forgotten.
static LONG volatile ReachedNotices[4];

bool TakeReachedNotice(FlowRefusal by)
{
    return InterlockedExchange(&ReachedNotices[by], 1) == 0;
}

void ForgetReachedNotices()
{
    InterlockedExchange(&ReachedNotices[RefuseByTotal], 0);
    InterlockedExchange(&ReachedNotices[RefuseByDownload], 0);
    InterlockedExchange(&ReachedNotices[RefuseByUpload], 0);
}
