// Finds an answering load-balance server by the administrator's search settings and holds the
// session for the questions that follow. Also starts and stops the socket library.
#pragma once

#include "lbquery/lbproto.h"
#include "lbquery/lbreport.h"
#include "platform/base/base.h"

class CServerLocator {
public:
    CServerLocator();
    ~CServerLocator();
    CServerLocator(const CServerLocator&) = delete;
    CServerLocator& operator=(const CServerLocator&) = delete;

    // One search; each server it asks is reported to pReport (Querying) when one is given.
    // TRUE: m_pSession is open and m_strResult tells who answered.
    BOOL Locate(ILbReport* pReport);

    CString m_strResult;    // "a.b.c.d responded." (the query server) after a success
    BOOL m_bWinsockStarted; // the socket library was started by this object
    LB_SESSION* m_pSession; // owned; null when there is none

private:
    BOOL LocateBroadcastAddress(ILbReport* pReport);
    BOOL LocatePreferred(ILbReport* pReport);
};
