// Inside the window layer: the table of live windows and the bridge to Qt. Not for the system's
// code.
#pragma once

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/resources.h"
#include "platform/ui/ui.h"

class QEventLoop;
class QTimer;
class QPainter;

namespace qrm::ui {

enum class Kind { Window, Dialog, Button, Edit, Static, Combo, List, Tab, Progress, MessageBox };

// One live window of this program. Only the user-interface thread reads or changes an entry;
// other threads only ask whether a handle is alive.
struct Win {
    HWND hwnd = nullptr;
    CWnd* wnd = nullptr;         // the object whose message map runs
    std::unique_ptr<CWnd> owned; // the default object of a control nobody bound
    QPointer<QWidget> widget;
    Kind kind = Kind::Window;
    DWORD style = 0, exStyle = 0;
    int id = 0;
    HWND parent = nullptr;
    HWND owner = nullptr; // a top-level window's owner: destroying it destroys this window
    std::u16string className;
    std::vector<HWND> children; // creation order = tab order
    std::map<UINT_PTR, QTimer*> timers;
    bool topmost = false;
    bool shownOnce = false;
    int limit = 0x7FFFFFFE; // edit: EM_LIMITTEXT
    WCHAR highHalf = 0;     // a sent WM_CHAR's first half, waiting for its second
    bool silent = false;    // a change made by the program, not the user: no notification
    int rangeMin = 0, rangeMax = 100, step = 10; // progress
    UINT dialogId = 0;
    int defId = 0; // dialog: DM_SETDEFID, 0 = by style
    // Messages being dispatched to the window: its entry and objects outlive them, so a
    // handler that destroys the window returns through live objects.
    int dispatching = 0;
    CWnd* ncDestroy = nullptr;                  // PostNcDestroy, once the dispatch unwinds
    std::vector<std::unique_ptr<CWnd>> retired; // default objects replaced during a dispatch
};

bool OnUiThread();
// Runs f on the user-interface thread and returns its result; blocks the caller when it is
// another thread. Without an application f runs on the calling thread.
void RunOnUiImpl(const std::function<void()>& f);
template <typename F> auto RunOnUi(F&& f) -> decltype(f()) {
    if constexpr (std::is_void_v<decltype(f())>) {
        RunOnUiImpl(f);
    } else {
        decltype(f()) result{};
        RunOnUiImpl([&] { result = f(); });
        return result;
    }
}

HWND Register(std::unique_ptr<Win> win);
// Takes the window out of the table and ends its modal loop. The entry comes back for FreeEntry,
// unless a message is being dispatched to it: then it goes once that dispatch unwinds.
std::unique_ptr<Win> Unregister(HWND hwnd);
// Frees an entry, then runs its pending PostNcDestroy.
void FreeEntry(std::unique_ptr<Win> dead);
// Called from ~CWnd: a PostNcDestroy still pending for the object is dropped.
void ForgetObject(CWnd* wnd);
Win* Lookup(HWND hwnd);              // user-interface thread; null when dead or foreign
Win* LookupWidget(const QWidget* w); // the window a widget (or its inner part) belongs to
bool Alive(HWND hwnd);               // any thread
std::vector<HWND> TopLevelWindows(); // ours, in creation order
bool IsForeign(HWND hwnd);
HWND ForeignHandle(uint32_t xid);
uint32_t ForeignXid(HWND hwnd);
bool ForeignExists(HWND hwnd);
bool ForeignClose(HWND hwnd);

// Runs the window's WindowProc if it is still alive; 0 otherwise.
LRESULT Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// WM_COMMAND / WM_NOTIFY from a control to its parent.
void NotifyParent(Win* control, UINT code);
LRESULT NotifyParentNm(Win* control, UINT code);
// A combo box whose drop-down list is open.
bool ListOpen(const Win* w);
// ... or was open when the key being handled began: the list keeps that key.
bool ListHasKey(const Win* w);
// A control's group (WS_GROUP runs of siblings), in creation order.
std::vector<HWND> GroupOf(Win* control);
// The window class's own behaviour, reached through CWnd::DefWindowProc.
LRESULT DefProc(Win* win, UINT message, WPARAM wParam, LPARAM lParam);

// Creating windows.
HWND CreateControl(const ControlTemplate& t, Win* parent, const QFont& font, int baseX, int baseY);
QWidget* CreateWindowWidget(Win* win, QWidget* parent);
void SetupTopLevel(Win* win);
void DestroyTree(HWND hwnd);

// Modal loops: PostQuitMessage ends every loop on the stack.
bool QuitPending();
int QuitCode();
void ResetQuit(); // tests: forget a quit so the next test can run loops
// The loop's exit code; -1 on quit or when the modal window is destroyed (which ends its loop).
int RunLoop(QWidget* modalWindow, QEventLoop** current);
void ExitLoops(int code);
QWidget* ForemostWindow();
void BringToFront(QWidget* w);
// Raises a widget; top-level windows only where the platform can (offscreen cannot).
void Raise(QWidget* w);

// The Qt input being turned into messages: DefWindowProc hands it to Qt.
struct PendingInput {
    QWidget* receiver = nullptr;
    QEvent* event = nullptr;
    HWND hwnd = nullptr;
    UINT message = 0;            // the stage being dispatched: WM_KEYDOWN, then WM_CHAR
    WCHAR ch = 0;                // the character the key types, 0 for none
    WCHAR low = 0;               // its second half when it lies outside the BMP (ch the first)
    bool lowStage = false;       // WM_CHAR of the second half is being dispatched
    bool highDefault = false;    // the first half's WM_CHAR went to the default
    bool keyDownDefault = false; // WM_KEYDOWN went to the default: WM_CHAR follows
    bool delivered = false;
};
PendingInput* CurrentInput();
bool DeliverPending(Win* win, UINT message);
// Hands an event to a widget's own behaviour for the window owner (Qt's handling of it stops
// at that window's widgets).
void SendBypass(QWidget* receiver, QEvent* event, HWND owner);
// The modifiers of the key being handled.
Qt::KeyboardModifiers KeyModifiers();
void InstallInputFilter();
// Focus moves become WM_KILLFOCUS and WM_SETFOCUS for the controls they leave and reach.
void InstallFocusNotices();
// A top-level window that loses the X focus and gets it back at once still gets WM_ACTIVATE.
void InstallActivationWatch();
UINT VirtualKeyFromQt(int key);
int QtKeyFromVirtualKey(UINT vk);

// Painting
struct DcData {
    QPainter* painter = nullptr;
    QWidget* widget = nullptr;
    bool ownsPainter = false;
    int bkMode = OPAQUE;
};
DcData* DcFromHandle(HDC hdc);
HDC NewDc(QWidget* widget, QPainter* painter, bool ownsPainter);
void FreeDc(HDC hdc);
void DispatchPaint(Win* win, QPainter* painter);

// Dialog units of a font, as the device computes them.
void BaseUnits(const QFont& font, int* baseX, int* baseY);
QFont DialogFont(const std::string& name, int pointSize);

// Text helpers
QString ToQ(const WCHAR* text);
QString ToQ(const std::u16string& text);
std::u16string FromQ(const QString& text);
QString StripMnemonic(const QString& text);

// Where a person's key goes now: an open drop-down list, else the focused control (else the
// focus of fallback's window, else fallback).
QWidget* KeyReceiver(QWidget* fallback);

// Automation and screenshots (automation.cpp)
void StartAutomationIfConfigured();
void NoteShown(QWidget* topLevel, UINT dialogId);
bool SaveWindowPicture(QWidget* w, const std::string& path);

} // namespace qrm::ui
