// A load-balance worker's reports to the window that started it, as the messages of
// lbquery/lbmessages.h: what its dialog (or the kiosk wait) handles.
#pragma once

#include <memory>

#include "lbquery/lbmessages.h"
#include "lbquery/lbreport.h"
#include "platform/base/types.h"

// The worker's kind decides the numbers: the wizard's gathering dialog takes the answering
// server under WM_LB_HOST_DONE's number, and the best-host worker waits until its window has
// shown who answered.
enum class LbReportKind { Gather, WizardGather, BestHost };

// Querying and the best host's Responded are sent (the worker waits for the window), the rest
// posted. A window that has gone meanwhile gets nothing, and the worker goes on. Null for a
// null window.
std::shared_ptr<ILbReport> LbReportToWindow(HWND hWnd, LbReportKind kind);
