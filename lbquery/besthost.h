// The best-host worker: which host of a group takes the next session, and what it starts.
#pragma once

#include <memory>

#include "lbquery/kiosk.h"
#include "lbquery/lbreport.h"
#include "platform/base/base.h"

class CServerLocator;

// Inputs and outputs of LbBestHostThread. The window that starts the worker holds one (as a
// member; pass its address as the thread argument), fills the inputs before the start and reads
// the outputs only after the worker's Done: the worker writes every output first.
struct LB_HOST_REQUEST {
    // in
    // Told the result (Done); in ordinary mode also the progress. Null: nobody is told.
    std::shared_ptr<ILbReport> pReport;
    DWORD dwProtocol = 0;       // 1 RDP, 2 ICA, 4 X
    CString strGroup;           // the connection's Parent Group, else its Load Balance Group
    WCHAR szUserName[256] = {}; // ordinary mode only; kiosk mode always sends an empty name
    BOOL bKiosk = FALSE;        // the manager's Kiosk setting: silent, endless retries
    // Ordinary mode: the application's locator, shared so that it lasts while the worker runs.
    std::shared_ptr<CServerLocator> pLocator;
    // out
    DWORD dwHost = 0;          // best host, network order
    WCHAR szProgram[256] = {}; // empty when the servers prescribe none
    WCHAR szWorkDir[256] = {}; // empty when none
};

// Thread procedure; pParam is an LB_HOST_REQUEST. Returns 0 after success, 1 after failure.
// Ordinary mode: one search with progress and one best-host exchange. Kiosk mode: pauses and
// retries with a fresh locator each time until a host is found (it has no other end).
UINT LbBestHostThread(LPVOID pParam);

// Reads the adapter's hardware address (LANLinkage, else Bind, then NetworkAddress) and gives
// its seed; 0 when any step cannot be read.
DWORD LbReadHardwareAddressSeed();
