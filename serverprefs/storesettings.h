// What the two server search dialogs store on OK: each dialog's values all or none, in one
// registry transaction, and the message that says they could not be stored.
#pragma once

#include "platform/base/arrays.h"
#include "platform/ui/ui.h"

// BroadcastAddress, LocalSubnetBroadcast and UsePreferredServerList. ERROR_SUCCESS, or the
// first failure's code with nothing changed.
DWORD StoreSearchSettings(const CString& strAddress, BOOL bBroadcast, BOOL bPreferred);

// PreferredServers replaced by the list; with at least one server also AutoReorder. An empty
// list deletes PreferredServers and leaves AutoReorder as it is. ERROR_SUCCESS, or the first
// failure's code with nothing changed.
DWORD StorePreferredServers(const CStringArray& arrServers, BOOL bAutoReorder);

// "Failed Registry Operation" with the code, owned by the dialog; the dialog stays open.
void ShowStoreFailure(CWnd* pDlg, DWORD dwError);
