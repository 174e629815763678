// How a load-balance worker tells the one who started it what it does. The worker calls these on
// its own thread; the window side implements them (lbquery/dialogs turns each into the message
// its dialog handles), a command-line caller passes none. A worker may outlive the window that
// started it, so it holds its report through a shared pointer.
#pragma once

#include "platform/base/types.h"

class ILbReport {
public:
    virtual ~ILbReport() = default;

    // The search asks pszServer (empty for the local subnet's broadcast); pszLabel is the line's
    // label, null for a preferred server's entry. The texts last only for the call, which
    // returns once the report has been shown.
    virtual void Querying(const WCHAR* pszServer, const WCHAR* pszLabel) = 0;
    // "a.b.c.d responded.": the text lives in the locator until its next search.
    virtual void Responded(const WCHAR* pszResult) = 0;
    // nLost datagrams of the servers' answers never came: the list may lack entries.
    virtual void Incomplete(LONG nLost) = 0;
    // The last report: a gathering's LB_GATHER_ code, the best host's 0 (found) or 1 (none).
    // Every output of the request has been written before.
    virtual void Done(UINT nResult) = 0;
};
