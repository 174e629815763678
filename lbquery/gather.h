// The gathering worker: every group the load-balance servers offer and, from servers of
// version 2 or more, each group's published applications, flattened into one LB_ENTRY list.
#pragma once

#include <memory>

#include "lbquery/lbentry.h"
#include "lbquery/lbreport.h"
#include "lbquery/locator.h"
#include "platform/base/base.h"

// The load-balance state of an application object (the manager's and the wizard's each hold
// one): the locator whose session the workers question, and the gathered list. The array is one
// malloc'ed block; a new gathering replaces it and destruction frees it. The worker writes the
// array and count; other threads read them only after the worker's Done.
//
// An owner that may end while a worker still runs (a program closed during a search) holds its
// state through a shared pointer; each worker then holds a share for as long as it runs.
struct LB_APP_STATE : std::enable_shared_from_this<LB_APP_STATE> {
    LB_APP_STATE() = default;
    ~LB_APP_STATE();
    LB_APP_STATE(const LB_APP_STATE&) = delete;
    LB_APP_STATE& operator=(const LB_APP_STATE&) = delete;

    CServerLocator m_locator;
    LB_ENTRY* m_pEntries = nullptr;
    int m_nEntries = 0;
    // Manager: protocol code of the connection being edited (1, 2 or 4), set before a
    // gathering; groups sharing no bit with it are left out. The wizard does not use it.
    DWORD m_dwProtocol = 0;
};

// What the gathering dialog gives its worker: hold one as a member, fill it, and pass its
// address as the thread argument.
struct LB_GATHER_REQUEST {
    std::shared_ptr<ILbReport> pReport;   // the progress and the end; null: nobody is told
    std::shared_ptr<LB_APP_STATE> pState; // the application's locator and list
};

// A worker's share of *pState: a share of its owner's when a shared pointer owns the state,
// else a pointer that owns nothing (that owner must then outlive the worker). Null for null.
std::shared_ptr<LB_APP_STATE> LbShareState(LB_APP_STATE* pState);
// The same share, pointing at the state's locator (what the best-host worker uses).
std::shared_ptr<CServerLocator> LbShareLocator(LB_APP_STATE* pState);

// Manager result codes (Done's, the wParam of WM_LB_GATHER_DONE): 0 gathered (the list may be empty),
// 1 nothing gathered (no server, the group list failed or was empty, or no memory).
// Wizard codes: 0 at least one group, 1 no server, 2 the group list failed, 3 no group or no
// memory.
#define LB_GATHER_OK 0
#define LB_GATHER_NO_SERVER 1
#define LB_GATHER_LIST_FAILED 2
#define LB_GATHER_NO_GROUPS 3

// Manager's worker: resets the list first, filters by m_dwProtocol, reports the answering
// server, lost datagrams and its result code. pParam is an LB_GATHER_REQUEST. Returns 0 or 1
// (failure).
UINT LbGatherThread(LPVOID pParam);

// Wizard's worker: keeps the previous list when it fails before replacing it, lists every
// group; reports as the manager's.
UINT LbWizardGatherThread(LPVOID pParam);
