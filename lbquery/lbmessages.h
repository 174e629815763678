// Messages between the load-balance workers, their windows and the manager's session window.
#pragma once

#include "platform/ui/winuser.h"

#define WM_MANAGER_END (WM_USER + 0xBB8)       // start worker to session window: end the program
#define WM_LB_GATHER_DONE (WM_USER + 0xBB9)    // wParam: the gathering result code
#define WM_LB_QUERYING (WM_USER + 0xBBA)       // wParam: server text; lParam: label text or null
#define WM_LB_HOST_DONE (WM_USER + 0xBBB)      // wParam: 0 host found, 1 none
#define WM_LB_RESPONDED (WM_USER + 0xBBC)      // wParam: "a.b.c.d responded."
#define WM_LB_INCOMPLETE (WM_USER + 0xBBD)     // wParam: datagrams of the answers that were lost
#define WM_CONNECTING_DONE (WM_USER + 0x7B)    // connecting dialog's thread to the dialog
#define WM_OCTET_NEXT (WM_USER + 0xC8)         // octet field to its dialog: next octet
#define WM_SERVER_LIST_DELETE (WM_USER + 0xC9) // server list box to its dialog: remove selection
