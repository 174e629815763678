// Small pieces the editor's units share: the open-failure message, focusing a field, the list's
// selection, the sheet's Apply.
#pragma once

#include "platform/base/base.h"
#include "platform/ui/ui.h"

class CTabPage;

// "Failed To Query Registry Information" with the status the open returned.
void ShowOpenKeyFailure(LONG nStatus);

// Selects the field's whole text, scrolls the caret into view and focuses it.
void FocusWholeText(CEdit& edit);

// The text of the list's selected item; empty when nothing is selected.
CString SelectedText(const CComboBox& list);

// The page's sheet enables (TRUE) or disables (FALSE) Apply.
void SheetModified(CTabPage* pPage, BOOL bModified);
