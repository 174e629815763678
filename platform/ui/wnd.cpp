// CWnd: message maps, window creation and destruction, and the window functions behind it.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "platform/ui/internal.h"
#if QRM_HAVE_X11
#include <xcb/xcb.h>

#include "platform/ui/x11/x11desktop.h"
#endif

namespace qrm::ui {
namespace {

// Counts the WM_ACTIVATE messages sent, so that a late check sees whether Qt reported a change.
unsigned g_activations = 0;

void SendActivate(Win* w, QWidget* widget, bool active) {
    ++g_activations;
    if (active)
        BringToFront(widget);
    Dispatch(w->hwnd, WM_ACTIVATE, active ? WA_ACTIVE : WA_INACTIVE, 0);
}

// The widget of a top-level window or dialog: Qt's window events become messages.
class WindowWidget : public QWidget {
public:
    explicit WindowWidget(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

protected:
    void paintEvent(QPaintEvent*) override {
        Win* w = LookupWidget(this);
        if (!w || w->widget != this)
            return;
        QPainter painter(this);
        DispatchPaint(w, &painter);
    }
    void closeEvent(QCloseEvent* e) override {
        e->ignore(); // the window decides through WM_CLOSE
        if (Win* w = LookupWidget(this); w && w->widget == this)
            Dispatch(w->hwnd, WM_CLOSE, 0, 0);
    }
    void moveEvent(QMoveEvent*) override {
        if (Win* w = Self())
            Dispatch(w->hwnd, WM_MOVE, 0, MAKELPARAM(x(), y()));
    }
    void resizeEvent(QResizeEvent*) override {
        if (Win* w = Self())
            Dispatch(w->hwnd, WM_SIZE, 0, MAKELPARAM(width(), height()));
    }
    void focusInEvent(QFocusEvent*) override {
        if (Win* w = Self())
            Dispatch(w->hwnd, WM_SETFOCUS, 0, 0);
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::WindowActivate || e->type() == QEvent::WindowDeactivate) {
            if (Win* w = Self(); w && isWindow())
                SendActivate(w, this, e->type() == QEvent::WindowActivate);
        } else if (e->type() == QEvent::Show && isWindow()) {
            if (Win* w = Self()) {
                BringToFront(this);
                if (!w->shownOnce) {
                    w->shownOnce = true;
                    NoteShown(this, w->dialogId);
                }
            }
        }
        return QWidget::event(e);
    }

private:
    // Gives null when no entry has this widget as its own, so events that arrive after the window
    // is gone are not dispatched.
    Win* Self() {
        Win* w = LookupWidget(this);
        return w && w->widget == this ? w : nullptr;
    }
};

// Width taken by the decorations: an outer width of 656 around a 640 wide widget gives 16.
// Children have no frame and give 0. SetWindowPos subtracts this to turn an outer size into a
// widget size.
int FrameWidth(QWidget* w) {
    return w->isWindow() ? w->frameGeometry().width() - w->width() : 0;
}
int FrameHeight(QWidget* w) {
    return w->isWindow() ? w->frameGeometry().height() - w->height() : 0;
}

void SetTopmost(Win* w, bool on) {
    if (w->topmost == on || !w->widget || !w->widget->isWindow()) {
        w->topmost = on;
        return;
    }
    w->topmost = on;
    bool visible = w->widget->isVisible();
    w->widget->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible)
        w->widget->show(); // changing flags hides a window
}

#if QRM_HAVE_X11
// Qt reports a window inactive only 400 ms after X took the focus from it, and a focus that
// comes back within that time cancels both reports. Another program's window held the focus
// meanwhile (a task switch there and back), which deactivates and activates the window as far
// as its messages go; the session window relies on that to bring the client forward.
class ActivationWatch : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        const uint8_t kind = e->response_type & 0x7f;
        if (kind != XCB_FOCUS_IN && kind != XCB_FOCUS_OUT)
            return false;
        // Focus out has the same layout. Pointer notices Qt ignores too; grabs (menus, another
        // program's key grab) move no activation.
        const auto* f = reinterpret_cast<const xcb_focus_in_event_t*>(e);
        if (f->detail == XCB_NOTIFY_DETAIL_POINTER || f->mode != XCB_NOTIFY_MODE_NORMAL)
            return false;
        QWidget* w = TopLevel(f->event);
        if (kind == XCB_FOCUS_OUT) {
            m_left = w && w->isActiveWindow() ? w : nullptr;
            m_serial = g_activations;
            return false;
        }
        QPointer<QWidget> back = std::exchange(m_left, nullptr);
        if (!back || back != w)
            return false;
        // After Qt has handled this event and delivered what it reports.
        QTimer::singleShot(0, back, [back, serial = m_serial] {
            Win* win = back ? LookupWidget(back) : nullptr;
            if (!win || win->widget != back || serial != g_activations || !back->isActiveWindow())
                return;
            HWND hwnd = win->hwnd;
            SendActivate(win, back, false);
            if ((win = Lookup(hwnd)) && win->widget == back)
                SendActivate(win, back, true);
        });
        return false;
    }

private:
    static QWidget* TopLevel(xcb_window_t id) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->internalWinId() == id) {
                Win* win = LookupWidget(w);
                return win && win->widget == w ? w : nullptr;
            }
        return nullptr;
    }

    QPointer<QWidget> m_left;
    unsigned m_serial = 0;
};
#endif

} // namespace

void InstallActivationWatch() {
#if QRM_HAVE_X11
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    static ActivationWatch watch;
    qApp->installNativeEventFilter(&watch);
#endif
}

// Builds the Qt widget from the entry's style bits. A style with WS_CHILD but no parent widget
// still gives a top-level window. The caller stores the returned widget in the entry; here just
// the topmost state is written back.
QWidget* CreateWindowWidget(Win* win, QWidget* parent) {
    Qt::WindowFlags flags;
    bool child = (win->style & WS_CHILD) && parent;
    if (!child) {
        // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so both must be present. A
        // window with WS_BORDER alone takes the frameless branch.
        if ((win->style & WS_CAPTION) == WS_CAPTION) {
            flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
            if (win->style & WS_SYSMENU)
                flags |= Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint;
        } else {
            flags = Qt::Window | Qt::FramelessWindowHint;
        }
        if (win->exStyle & WS_EX_TOPMOST) {
            flags |= Qt::WindowStaysOnTopHint;
            // Keeps the record in step with the flag, so that a later SetTopmost compares against
            // the real state.
            win->topmost = true;
        }
    }
    auto* w = new WindowWidget(parent, flags);
    // Clicks and tabbing do not move the focus to the bare window surface, which leaves it with
    // the control that has it.
    w->setFocusPolicy(Qt::NoFocus);
    return w;
}

// Our top-level windows carry the program's name (WM_CLASS: "quorvane", "Quorvane"), by which a
// task bar matches them to the program's desktop entry, their window class, by which our other
// programs find them, and their title on X11.
void SetupTopLevel(Win* win) {
#if QRM_HAVE_X11
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !win->widget)
        return;
    auto xid = static_cast<qrm::x11::WindowId>(win->widget->winId());
    auto& desktop = qrm::x11::X11Desktop::Default();
    QString program = QCoreApplication::applicationName();
    if (program.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        program.chop(4); // a bridge installed under its device name, mstsc.exe
    const QString instance = program.toLower();
    const QString cls = program.isEmpty() ? program : program.left(1).toUpper() + program.mid(1);
    desktop.SetClass(xid, instance.toStdString(), cls.toStdString());
    desktop.SetWindowClass(xid, ToUtf8(win->className));
    desktop.SetTitle(xid, win->widget->windowTitle().toStdString());
    desktop.SetPid(xid, static_cast<uint32_t>(QCoreApplication::applicationPid()));
#else
    (void)win;
#endif
}

// Takes a window down with all that hangs on it: owned top-level windows, then WM_DESTROY while
// the children still exist, then the children, and last the entry and widget. Message handlers run
// in between and may destroy any window, this one included, so the handle is looked up again after
// each such step and the rest is dropped if it has gone.
void DestroyTree(HWND hwnd) {
    if (!Lookup(hwnd))
        return;
    // Owned windows go first, as on the device (a modal dialog's loop ends with it).
    for (HWND h : TopLevelWindows())
        if (Win* o = Lookup(h); o && o->owner == hwnd)
            DestroyTree(h);
    Win* w = Lookup(hwnd);
    if (!w)
        return;
    Dispatch(hwnd, WM_DESTROY, 0, 0);
    if (!(w = Lookup(hwnd)))
        return;
    // Each child erases itself from the parent's list as it goes, so the loop walks a copy. It
    // runs backwards, taking the child added last first.
    std::vector<HWND> children = w->children;
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        DestroyTree(*it);
    if (!(w = Lookup(hwnd)))
        return;
    for (auto& [id, t] : w->timers) {
        // Stopped at once so that it cannot fire again, but deleted later, because the window may
        // be destroyed from within this timer's own signal.
        t->stop();
        t->deleteLater();
    }
    w->timers.clear();
    if (Win* p = Lookup(w->parent))
        std::erase(p->children, hwnd);
    // A QPointer turns null if Qt deletes the widget meanwhile, for instance along with its parent
    // widget.
    QPointer<QWidget> widget = w->widget;
    CWnd* wnd = w->wnd;
    // Tells an object that the entry holds itself from one that belongs to the program. The former
    // dies with the entry, so it is not noted in ncDestroy below.
    bool ownedObject = w->owned && w->owned.get() == wnd;
    // The object must lose its handle before it can be deleted, or its destructor would try to
    // destroy this window again.
    if (wnd)
        wnd->m_hWnd = nullptr;
    if (wnd && !ownedObject)
        w->ncDestroy = wnd;
    // The local pointer keeps the entry alive while the widget is hidden and unlinked, until
    // FreeEntry takes it over.
    std::unique_ptr<Win> dead = Unregister(hwnd);
    if (widget) {
        widget->hide();
        widget->setProperty("qrmHwnd", QVariant());
        widget->deleteLater(); // it may be on the call stack (a click that closes its dialog)
    }
    FreeEntry(std::move(dead));
}

LRESULT GenericProc(Win* win, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace qrm::ui

using namespace qrm::ui;

// ---- Message maps
const QrmMsgMap* CWnd::GetThisMessageMap() {
    // The root of each chain of maps: its one entry has a null pfn, which ends the search in a
    // map, and its null base function ends the chain.
    static const QrmMsgMapEntry entries[] = {{0, 0, 0, 0, nullptr}};
    static const QrmMsgMap map = {nullptr, &entries[0]};
    return &map;
}
const QrmMsgMap* CWnd::GetMessageMap() const {
    return GetThisMessageMap();
}

// Searches the given map and then its base maps, so an entry in a derived class hides one further
// down. Commands and notifications must also match the code and fall in the id range, both ends
// included: an entry for 100 to 105 takes id 103. For other messages code and id are ignored.
static const QrmMsgMapEntry* FindEntry(const QrmMsgMap* map, UINT message, UINT code, UINT id) {
    bool byId = message == WM_COMMAND || message == WM_NOTIFY;
    for (; map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const QrmMsgMapEntry* e = map->lpEntries; e->pfn; ++e) {
            if (e->nMessage != message)
                continue;
            if (!byId || (e->nCode == code && id >= e->nID && id <= e->nLastID))
                return e;
        }
    }
    return nullptr;
}

// The low word of wParam is the control id and the high word the notification code: 0x000103E8 is
// code 1 from control 1000. The handler's return value is dropped, and FALSE means that no entry
// matched.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    const QrmMsgMapEntry* e =
        FindEntry(GetMessageMap(), WM_COMMAND, HIWORD(wParam), LOWORD(wParam));
    if (!e)
        return FALSE;
    e->pfn(this, wParam, lParam);
    return TRUE;
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    auto* nm = reinterpret_cast<NMHDR*>(lParam);
    // The id and code to search for come from the header itself, so without one the notification
    // counts as unhandled.
    if (!nm)
        return FALSE;
    const QrmMsgMapEntry* e =
        FindEntry(GetMessageMap(), WM_NOTIFY, nm->code, static_cast<UINT>(nm->idFrom));
    if (!e)
        return FALSE;
    *pResult = e->pfn(this, wParam, lParam);
    return TRUE;
}

// Returns FALSE when no entry matched, which sends the message on to DefWindowProc. A handled
// WM_COMMAND leaves *pResult as it was, so WindowProc answers it with 0.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (message == WM_COMMAND)
        return OnCommand(wParam, lParam);
    if (message == WM_NOTIFY)
        return OnNotify(wParam, lParam, pResult);
    const QrmMsgMapEntry* e = FindEntry(GetMessageMap(), message, 0, 0);
    if (!e)
        return FALSE;
    *pResult = e->pfn(this, wParam, lParam);
    return TRUE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The message is kept on the stack for Default(). Handlers can send further messages to the
    // same window, so the outer one is saved and put back afterwards. That write touches the
    // object, which therefore has to outlive its running handler.
    CurrentMsg current{message, wParam, lParam};
    CurrentMsg* previous = m_pCurrentMsg;
    m_pCurrentMsg = &current;
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    m_pCurrentMsg = previous;
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // A handler may have destroyed the window before it asks for the default handling; the answer
    // is then 0.
    Win* w = Lookup(m_hWnd);
    return w ? DefProc(w, message, wParam, lParam) : 0;
}

// Lets a handler pass on the message it is working on with its original parameters. It goes
// straight to DefWindowProc and does not search the message map again. Outside WindowProc there is
// no current message and the result is 0.
LRESULT CWnd::Default() {
    if (!m_pCurrentMsg)
        return 0;
    return DefWindowProc(m_pCurrentMsg->message, m_pCurrentMsg->wParam, m_pCurrentMsg->lParam);
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}
void CWnd::DoDataExchange(CDataExchange*) {}

// ---- Objects and handles
const CWnd CWnd::wndTop(HWND_TOP);
// These objects carry special z-order values instead of real windows, so that CWnd::SetWindowPos
// can hand on their m_hWnd like that of a sibling.
const CWnd CWnd::wndBottom(HWND_BOTTOM);
const CWnd CWnd::wndTopMost(HWND_TOPMOST);
const CWnd CWnd::wndNoTopMost(HWND_NOTOPMOST);

CWnd::CWnd() = default;

CWnd::~CWnd() {
    HWND h = m_hWnd;
    if (!h && OnUiThread())
        ForgetObject(this);
    if (!h || IsForeign(h))
        return;
    RunOnUi([&] {
        Win* w = Lookup(h);
        if (!w)
            return;
        // Another object may have taken the window over; then it is left alone. Otherwise the link
        // is cut before DestroyTree, which must not note this object in ncDestroy or write to it,
        // as its derived parts are already gone.
        if (w->wnd == this) {
            w->wnd = nullptr;
            DestroyTree(h);
        }
    });
}

CWnd* CWnd::FromHandle(HWND hWnd) {
    return RunOnUi([&]() -> CWnd* {
        Win* w = Lookup(hWnd);
        return w ? w->wnd : nullptr;
    });
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle,
                    int x, int y, int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu,
                    LPVOID) {
    return RunOnUi([&]() -> BOOL {
        // An object stands for one window at a time, so a second creation fails until the first
        // window is destroyed or detached.
        if (m_hWnd)
            return FALSE;
        Win* parent = Lookup(hWndParent);
        auto win = std::make_unique<Win>();
        win->kind = Kind::Window;
        win->style = dwStyle;
        win->exStyle = dwExStyle;
        win->className = lpszClassName && *lpszClassName ? lpszClassName : u"QrmWindow";
        win->parent = parent ? parent->hwnd : nullptr;
        // For a child the menu argument carries the control id, as in the Windows API. Other
        // windows get id 0.
        win->id =
            (dwStyle & WS_CHILD) ? static_cast<int>(reinterpret_cast<intptr_t>(nIDorHMenu)) : 0;
        // A plain pointer: the entry does not own the object. The creator keeps it, and its
        // destructor takes the window down.
        win->wnd = this;
        QWidget* widget = CreateWindowWidget(win.get(), parent ? parent->widget.data() : nullptr);
        win->widget = widget;
        widget->setWindowTitle(ToQ(lpszWindowName));
        // Taken before the entry moves into Register, because SetupTopLevel still needs it
        // afterwards.
        Win* raw = win.get();
        // Registration comes before the widget is moved, sized and shown, so that the events
        // raised by these steps can find the window and reach this object.
        m_hWnd = Register(std::move(win));
        if (parent)
            parent->children.push_back(m_hWnd);
        if (widget->isWindow()) {
            widget->move(x, y);
            widget->resize(std::max(nWidth, 1), std::max(nHeight, 1));
            SetupTopLevel(raw);
        } else {
            widget->setGeometry(x, y, nWidth, nHeight);
        }
        widget->setEnabled(!(dwStyle & WS_DISABLED));
        // Showing comes last, so the window first appears with its place, size, title and enabled
        // state set.
        widget->setVisible((dwStyle & WS_VISIBLE) != 0);
        return TRUE;
    });
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle,
                    const RECT& rect, CWnd* pParentWnd, UINT nID, LPVOID lpParam) {
    // Edges become a position and a size: left 10 and right 110 give x 10 and width 100. The id
    // travels in the menu argument, where the other overload reads it.
    return CreateEx(dwExStyle, lpszClassName, lpszWindowName, dwStyle, rect.left, rect.top,
                    rect.right - rect.left, rect.bottom - rect.top,
                    pParentWnd ? pParentWnd->m_hWnd : nullptr,
                    reinterpret_cast<HMENU>(static_cast<uintptr_t>(nID)), lpParam);
}

BOOL CWnd::DestroyWindow() {
    return ::DestroyWindow(m_hWnd);
}

// Makes this object the one that receives the window's messages, in place of the object bound so
// far.
BOOL CWnd::SubclassWindow(HWND hWnd) {
    bool bound = false;
    BOOL ok = RunOnUi([&]() -> BOOL {
        Win* w = Lookup(hWnd);
        // An object that already has a window cannot take another. Asking again for the window it
        // is bound to still succeeds, but does not run PreSubclassWindow a second time.
        if (!w || m_hWnd)
            return w && w->wnd == this;
        // If the entry owns the old object, that ownership moves here, and the object is freed on
        // return unless it has to be parked in retired.
        std::unique_ptr<CWnd> previous;
        if (w->owned && w->owned.get() == w->wnd)
            previous = std::move(w->owned);
        // Must come before the old object is freed, since with a handle left its destructor would
        // go on to look for a window to destroy.
        if (w->wnd)
            w->wnd->m_hWnd = nullptr;
        w->wnd = this;
        m_hWnd = hWnd;
        bound = true;
        if (previous && w->dispatching)
            w->retired.push_back(std::move(previous)); // its WindowProc may be running
        return TRUE;
    });
    // Runs after the binding is complete, so an override can already use m_hWnd. It is called on
    // the caller's thread, outside RunOnUi.
    if (bound)
        PreSubclassWindow();
    return ok;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    HWND h = ::GetDlgItem(pParent ? pParent->m_hWnd : nullptr, static_cast<int>(nID));
    return h && SubclassWindow(h);
}

HWND CWnd::UnsubclassWindow() {
    return RunOnUi([&]() -> HWND {
        HWND h = m_hWnd;
        Win* w = Lookup(h);
        if (!w || w->wnd != this)
            return nullptr;
        // The window lives on and still needs an object, so a plain CWnd owned by the entry takes
        // this one's place. A later SubclassWindow takes it out again.
        w->owned = std::make_unique<CWnd>();
        w->owned->m_hWnd = h;
        w->wnd = w->owned.get();
        m_hWnd = nullptr;
        return h;
    });
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    // Dialog data is exchanged many times, but a control is bound just once; later passes stop
    // here.
    if (rControl.m_hWnd)
        return;
    HWND h = ::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, nIDC);
    if (!h || !rControl.SubclassWindow(h)) {
        std::fprintf(stderr, "qrm-ui: DDX_Control: dialog has no control %d\n", nIDC);
        pDX->Fail();
    }
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    // The flag gives the direction: true reads from the control into the variable, false writes
    // the variable to the control.
    if (pDX->m_bSaveAndValidate)
        pDX->m_pDlgWnd->GetDlgItemText(nIDC, value);
    else
        pDX->m_pDlgWnd->SetDlgItemText(nIDC, value);
}

void DDX_Check(CDataExchange* pDX, int nIDC, int& value) {
    HWND h = ::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, nIDC);
    if (pDX->m_bSaveAndValidate)
        value = static_cast<int>(SendMessageW(h, BM_GETCHECK, 0, 0));
    else
        SendMessageW(h, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

// One pass of DoDataExchange in the given direction. The result is FALSE if a step marked the
// exchange as failed, as DDX_Control does for a missing control.
BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return !dx.m_bFailed;
}

// ---- Member forms of the window functions
BOOL CWnd::ShowWindow(int nCmdShow) {
    return ::ShowWindow(m_hWnd, nCmdShow);
}
BOOL CWnd::EnableWindow(BOOL bEnable) {
    return ::EnableWindow(m_hWnd, bEnable);
}
BOOL CWnd::IsWindowEnabled() const {
    return ::IsWindowEnabled(m_hWnd);
}
BOOL CWnd::IsWindowVisible() const {
    return ::IsWindowVisible(m_hWnd);
}
void CWnd::MoveWindow(int x, int y, int w, int h, BOOL r) {
    ::MoveWindow(m_hWnd, x, y, w, h, r);
}
void CWnd::MoveWindow(LPCRECT p, BOOL r) {
    ::MoveWindow(m_hWnd, p->left, p->top, p->right - p->left, p->bottom - p->top, r);
}
BOOL CWnd::SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT nFlags) {
    // A null "after" means HWND_TOP, so the window is raised unless the flags contain
    // SWP_NOZORDER.
    return ::SetWindowPos(m_hWnd, after ? after->m_hWnd : HWND_TOP, x, y, cx, cy, nFlags);
}
void CWnd::GetWindowRect(LPRECT r) const {
    ::GetWindowRect(m_hWnd, r);
}
void CWnd::GetClientRect(LPRECT r) const {
    ::GetClientRect(m_hWnd, r);
}
void CWnd::ScreenToClient(LPRECT r) const {
    RunOnUi([&] {
        Win* w = Lookup(m_hWnd);
        if (!w || !w->widget)
            return;
        // The widget's origin on screen is the offset between the two systems. With the origin at
        // (100, 50), a screen rectangle starting at (130, 70) starts at (30, 20) here.
        // ClientToScreen adds the same offset back.
        QPoint o = w->widget->mapToGlobal(QPoint(0, 0));
        r->left -= o.x(), r->right -= o.x(), r->top -= o.y(), r->bottom -= o.y();
    });
}
void CWnd::ClientToScreen(LPRECT r) const {
    RunOnUi([&] {
        Win* w = Lookup(m_hWnd);
        if (!w || !w->widget)
            return;
        QPoint o = w->widget->mapToGlobal(QPoint(0, 0));
        r->left += o.x(), r->right += o.x(), r->top += o.y(), r->bottom += o.y();
    });
}
void CWnd::CenterWindow(CWnd* pAlternateOwner) {
    RunOnUi([&] {
        Win* w = Lookup(m_hWnd);
        if (!w || !w->widget)
            return;
        RECT me{}, area{};
        ::GetWindowRect(m_hWnd, &me);
        HWND owner = pAlternateOwner ? pAlternateOwner->m_hWnd : w->parent;
        // With no owner, or one whose rectangle cannot be read, the window is centred on the
        // screen.
        if (!owner || !::GetWindowRect(owner, &area)) {
            area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        }
        int width = me.right - me.left, height = me.bottom - me.top;
        // Half of the spare room goes on each side: in an area from 100 to 900 a window 300 wide
        // starts at 100 + (800 - 300) / 2 = 350. A window larger than the area gets a negative
        // offset and sticks out evenly.
        int x = area.left + (area.right - area.left - width) / 2;
        int y = area.top + (area.bottom - area.top - height) / 2;
        if (w->widget->isWindow()) {
            w->widget->move(x, y);
        } else {
            RECT r{x, y, x + width, y + height};
            CWnd* parent = GetParent();
            // Qt places a child relative to its parent, whereas x and y are screen positions up to
            // here.
            if (parent)
                parent->ScreenToClient(&r);
            w->widget->move(r.left, r.top);
        }
    });
}
void CWnd::SetWindowText(LPCWSTR s) {
    ::SetWindowTextW(m_hWnd, s);
}
int CWnd::GetWindowText(LPWSTR buf, int n) const {
    return ::GetWindowTextW(m_hWnd, buf, n);
}
void CWnd::GetWindowText(CString& s) const {
    // The length excludes the terminator while GetWindowTextW's limit includes it, hence len + 1.
    // ReleaseBuffer(-1) then takes the length from the text actually written.
    int len = ::GetWindowTextLengthW(m_hWnd);
    WCHAR* buf = s.GetBuffer(len);
    ::GetWindowTextW(m_hWnd, buf, len + 1);
    s.ReleaseBuffer(-1);
}
int CWnd::GetWindowTextLength() const {
    return ::GetWindowTextLengthW(m_hWnd);
}
void CWnd::SetDlgItemText(int nID, LPCWSTR s) {
    ::SetWindowTextW(::GetDlgItem(m_hWnd, nID), s);
}
int CWnd::GetDlgItemText(int nID, CString& s) const {
    HWND h = ::GetDlgItem(m_hWnd, nID);
    // A missing control clears the string, so the caller is not left with old text.
    if (!h) {
        s.Empty();
        return 0;
    }
    int len = ::GetWindowTextLengthW(h);
    WCHAR* buf = s.GetBuffer(len);
    ::GetWindowTextW(h, buf, len + 1);
    s.ReleaseBuffer(-1);
    return s.GetLength();
}
UINT CWnd::IsDlgButtonChecked(int nID) const {
    return static_cast<UINT>(SendMessageW(::GetDlgItem(m_hWnd, nID), BM_GETCHECK, 0, 0));
}
void CWnd::CheckDlgButton(int nID, UINT nCheck) {
    SendMessageW(::GetDlgItem(m_hWnd, nID), BM_SETCHECK, nCheck, 0);
}
// Sets every id from first to last, both included, and clears all but the chosen one. If check
// lies outside the range, the whole group ends up cleared.
void CWnd::CheckRadioButton(int first, int last, int check) {
    for (int id = first; id <= last; ++id)
        SendMessageW(::GetDlgItem(m_hWnd, id), BM_SETCHECK,
                     id == check ? BST_CHECKED : BST_UNCHECKED, 0);
}
CWnd* CWnd::SetFocus() {
    return FromHandle(::SetFocus(m_hWnd));
}
CWnd* CWnd::GetFocus() {
    return FromHandle(::GetFocus());
}
CWnd* CWnd::GetDlgItem(int nID) const {
    return FromHandle(::GetDlgItem(m_hWnd, nID));
}
int CWnd::GetDlgCtrlID() const {
    return ::GetDlgCtrlID(m_hWnd);
}
CWnd* CWnd::GetParent() const {
    return FromHandle(::GetParent(m_hWnd));
}
CWnd* CWnd::GetNextDlgTabItem(CWnd* pWndCtl, BOOL bPrevious) const {
    return FromHandle(::GetNextDlgTabItem(m_hWnd, pWndCtl ? pWndCtl->m_hWnd : nullptr, bPrevious));
}
DWORD CWnd::GetStyle() const {
    return static_cast<DWORD>(::GetWindowLongStyle(m_hWnd));
}
DWORD CWnd::GetExStyle() const {
    return RunOnUi([&]() -> DWORD {
        Win* w = Lookup(m_hWnd);
        return w ? w->exStyle : 0;
    });
}
BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT) {
    return RunOnUi([&]() -> BOOL {
        Win* w = Lookup(m_hWnd);
        if (!w)
            return FALSE;
        DWORD style = (w->style & ~dwRemove) | dwAdd;
        // A button's type sits in the low 16 bits, so these go to the control as BM_SETSTYLE. The
        // stored style then takes its high half from the new value and its low half from whatever
        // the message left there: adding 0x00010009 sends 9 and stores the 0x00010000 bit
        // directly.
        if (w->kind == Kind::Button) {
            SendMessageW(m_hWnd, BM_SETSTYLE, style & 0xFFFF, TRUE);
            w->style = (style & ~0xFFFFu) | (w->style & 0xFFFF);
        } else {
            w->style = style;
        }
        return TRUE;
    });
}
BOOL CWnd::ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT) {
    return RunOnUi([&]() -> BOOL {
        Win* w = Lookup(m_hWnd);
        if (!w)
            return FALSE;
        w->exStyle = (w->exStyle & ~dwRemove) | dwAdd;
        // The topmost bit also exists as a window flag, so it is carried over; SetTopmost does
        // nothing if it has not changed.
        SetTopmost(w, (w->exStyle & WS_EX_TOPMOST) != 0);
        return TRUE;
    });
}
void CWnd::UpdateWindow() {
    ::UpdateWindow(m_hWnd);
}
void CWnd::Invalidate(BOOL bErase) {
    ::InvalidateRect(m_hWnd, nullptr, bErase);
}
BOOL CWnd::SetForegroundWindow() {
    return ::SetForegroundWindow(m_hWnd);
}
CDC* CWnd::GetDC() {
    // The caller has to give the object back through ReleaseDC, which releases the handle and
    // deletes the object.
    auto* dc = new CDC;
    dc->m_hDC = ::GetDC(m_hWnd);
    return dc;
}
int CWnd::ReleaseDC(CDC* pDC) {
    if (!pDC)
        return 0;
    int r = ::ReleaseDC(m_hWnd, pDC->m_hDC);
    delete pDC;
    return r;
}
LRESULT CWnd::SendMessage(UINT m, WPARAM w, LPARAM l) {
    return ::SendMessageW(m_hWnd, m, w, l);
}
BOOL CWnd::PostMessage(UINT m, WPARAM w, LPARAM l) {
    return ::PostMessageW(m_hWnd, m, w, l);
}
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT ms, TIMERPROC f) {
    return ::SetTimer(m_hWnd, id, ms, f);
}
BOOL CWnd::KillTimer(UINT_PTR id) {
    return ::KillTimer(m_hWnd, id);
}
int CWnd::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type) {
    return ::MessageBoxW(m_hWnd, text, caption, type);
}
void CWnd::BeginWaitCursor() {
    SetWaitCursor(TRUE);
}
void CWnd::EndWaitCursor() {
    SetWaitCursor(FALSE);
}

// ---- Free window functions
// Runs f(window) on the user-interface thread for a live window of ours, else gives fallback.
template <typename R, typename F> static R WithWindow(HWND h, R fallback, F f) {
    return RunOnUi([&]() -> R {
        Win* w = Lookup(h);
        return w && w->widget ? f(w) : fallback;
    });
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
    if (IsForeign(hWnd)) {
#if QRM_HAVE_X11
        auto& d = qrm::x11::X11Desktop::Default();
        return nCmdShow == SW_HIDE ? d.Hide(ForeignXid(hWnd)) : d.Show(ForeignXid(hWnd));
#else
        return FALSE;
#endif
    }
    return RunOnUi([&]() -> BOOL {
        Win* w = Lookup(hWnd);
        if (!w || !w->widget)
            return FALSE;
        // isHidden() asks about the window's own state, so a shown child of a hidden parent counts
        // as visible in the result.
        BOOL wasVisible = !w->widget->isHidden();
        if (nCmdShow == SW_HIDE) {
            w->widget->hide();
            w->style &= ~WS_VISIBLE;
        } else {
            w->style |= WS_VISIBLE;
            if (w->widget->isWindow()) {
                if (nCmdShow == SW_SHOWMINIMIZED || nCmdShow == SW_MINIMIZE)
                    w->widget->showMinimized();
                else if (nCmdShow == SW_SHOWMAXIMIZED)
                    w->widget->showMaximized();
                else
                    w->widget->show();
                // The two no-activate modes show the window without raising it or taking the
                // activation from another one.
                if (nCmdShow != SW_SHOWNA && nCmdShow != SW_SHOWNOACTIVATE) {
                    Raise(w->widget);
                    w->widget->activateWindow();
                }
                BringToFront(w->widget);
            } else {
                w->widget->show();
            }
        }
        return wasVisible;
    });
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
    return RunOnUi([&]() -> BOOL {
        Win* w = Lookup(hWnd);
        if (!w || !w->widget)
            return FALSE;
        // The return value is the state before the call: nonzero if the window was disabled.
        BOOL wasDisabled = (w->style & WS_DISABLED) != 0;
        if (bEnable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
        w->widget->setEnabled(bEnable != FALSE);
        return wasDisabled;
    });
}

BOOL IsWindowEnabled(HWND hWnd) {
    return RunOnUi([&]() -> BOOL {
        Win* w = Lookup(hWnd);
        // Reads the window's own style bit, so a child still counts as enabled while its parent is
        // disabled, although Qt then refuses it input.
        return w && !(w->style & WS_DISABLED);
    });
}

BOOL IsWindowVisible(HWND hWnd) {
    return WithWindow(hWnd, FALSE, [](Win* w) -> BOOL { return w->widget->isVisible(); });
}

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
    return static_cast<BOOL>(SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)));
}
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
    // Emptied first, so that the caller has a terminated string even if nothing answers the
    // request.
    if (lpString && nMaxCount > 0)
        lpString[0] = 0;
    if (IsForeign(hWnd)) {
#if QRM_HAVE_X11
        std::u16string t = qrm::FromUtf8(qrm::x11::X11Desktop::Default().Title(ForeignXid(hWnd)));
        if (!lpString || nMaxCount <= 0)
            return 0;
        // One place is kept for the terminator: a title of 10 characters in a buffer of 8 is cut
        // to 7, with the zero at index 7.
        int n = std::min<int>(static_cast<int>(t.size()), nMaxCount - 1);
        std::copy(t.begin(), t.begin() + n, lpString);
        lpString[n] = 0;
        return n;
#else
        return 0;
#endif
    }
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                         reinterpret_cast<LPARAM>(lpString)));
}
int GetWindowTextLengthW(HWND hWnd) {
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

HWND SetFocus(HWND hWnd) {
    return RunOnUi([&]() -> HWND {
        // Read before anything changes, as it is the return value on success.
        HWND previous = GetFocus();
        Win* w = Lookup(hWnd);
        if (!w || !w->widget)
            return nullptr;
        // A composite widget may hand its focus to an inner one, so that proxy is the one to ask
        // about and to focus.
        QWidget* target = w->widget->focusProxy() ? w->widget->focusProxy() : w->widget.data();
        if (!target->window()->isActiveWindow())
            target->window()->activateWindow();
        target->setFocus(Qt::OtherFocusReason);
        return previous;
    });
}

HWND GetFocus() {
    return RunOnUi([&]() -> HWND {
        QWidget* f = QApplication::focusWidget();
        // While the application is inactive Qt reports no focus widget. The foremost window still
        // remembers which of its widgets gets the focus next, and that one is used.
        if (!f) {
            QWidget* top = ForemostWindow();
            f = top ? top->focusWidget() : nullptr;
        }
        Win* w = LookupWidget(f);
        return w ? w->hwnd : nullptr;
    });
}

HWND GetParent(HWND hWnd) {
    return RunOnUi([&]() -> HWND {
        Win* w = Lookup(hWnd);
        return w ? w->parent : nullptr;
    });
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
    return RunOnUi([&]() -> HWND {
        Win* d = Lookup(hDlg);
        if (!d)
            return nullptr;
        // Searches direct children in list order, so of two with the same id the first one is
        // found.
        for (HWND c : d->children)
            if (Win* w = Lookup(c); w && w->id == nIDDlgItem)
                return c;
        return nullptr;
    });
}

int GetDlgCtrlID(HWND hWnd) {
    return RunOnUi([&]() -> int {
        Win* w = Lookup(hWnd);
        return w ? w->id : 0;
    });
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL) {
    // The null "after" has no effect, because SWP_NOZORDER skips the stacking step.
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Applies stacking, then position, then size, and shows or hides last, so a window appears where
// it belongs. The SWP_NO flags each leave out one of these steps.
BOOL SetWindowPos(HWND hWnd, HWND after, int X, int Y, int cx, int cy, UINT uFlags) {
    return RunOnUi([&]() -> BOOL {
        Win* w = Lookup(hWnd);
        if (!w || !w->widget)
            return FALSE;
        QWidget* q = w->widget;
        if (!(uFlags & SWP_NOZORDER)) {
            if (after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
                SetTopmost(w, after == HWND_TOPMOST);
                Raise(q);
            } else if (after == HWND_TOP) {
                Raise(q);
            } else if (after == HWND_BOTTOM) {
                q->lower();
            } else if (Win* a = Lookup(after);
                       a && a->widget && a->widget->parentWidget() == q->parentWidget()) {
                // behind "after": the sibling just above us in Qt's stacking is "after"
                q->stackUnder(a->widget);
            }
        }
        if (!(uFlags & SWP_NOMOVE))
            q->move(X, Y);
        // The caller gives the outer size but Qt's resize() takes the inner one. With a frame 16
        // wide, cx 656 gives 640; a size smaller than the frame is raised to 0.
        if (!(uFlags & SWP_NOSIZE))
            q->resize(std::max(cx - FrameWidth(q), 0), std::max(cy - FrameHeight(q), 0));
        if (uFlags & SWP_SHOWWINDOW)
            ShowWindow(hWnd, (uFlags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
        if (uFlags & SWP_HIDEWINDOW)
            ShowWindow(hWnd, SW_HIDE);
        // The structure lives on the stack for the length of this call, so a handler must copy
        // what it wants to keep. The message goes out whichever steps the flags left out.
        WINDOWPOS wp{hWnd, after, X, Y, cx, cy, uFlags};
        Dispatch(hWnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
        return TRUE;
    });
}

BOOL GetWindowRect(HWND hWnd, LPRECT r) {
    return r && WithWindow(hWnd, FALSE, [r](Win* w) -> BOOL {
               QWidget* q = w->widget;
               QRect g = q->isWindow() ? q->frameGeometry()
                                       : QRect(q->mapToGlobal(QPoint(0, 0)), q->size());
               // The right and bottom edges lie just outside the rectangle, whereas QRect::right()
               // is the last pixel inside. From left 100 and width 200 this stores 300, not 299.
               SetRect(r, g.left(), g.top(), g.left() + g.width(), g.top() + g.height());
               return TRUE;
           });
}

BOOL GetClientRect(HWND hWnd, LPRECT r) {
    return r && WithWindow(hWnd, FALSE, [r](Win* w) -> BOOL {
               SetRect(r, 0, 0, w->widget->width(), w->widget->height());
               return TRUE;
           });
}

BOOL UpdateWindow(HWND hWnd) {
    return WithWindow(hWnd, FALSE, [](Win* w) -> BOOL {
        // repaint() paints before it returns, unlike the update() in InvalidateRect, which queues
        // a paint of the whole widget and lets several requests merge.
        if (w->widget->isVisible())
            w->widget->repaint();
        return TRUE;
    });
}

BOOL InvalidateRect(HWND hWnd, const RECT*, BOOL) {
    return WithWindow(hWnd, FALSE, [](Win* w) -> BOOL {
        w->widget->update();
        return TRUE;
    });
}

BOOL DestroyWindow(HWND hWnd) {
    return RunOnUi([&]() -> BOOL {
        if (!Alive(hWnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        DestroyTree(hWnd);
        return TRUE;
    });
}

LONG GetWindowLongStyle(HWND hWnd) {
    return RunOnUi([&]() -> LONG {
        Win* w = Lookup(hWnd);
        if (!w)
            return 0;
        // The visible bit is worked out from the widget instead of the stored style, so it is
        // right even where the widget was shown or hidden without going through ShowWindow.
        DWORD style = w->style & ~WS_VISIBLE;
        if (w->widget && !w->widget->isHidden())
            style |= WS_VISIBLE;
        return static_cast<LONG>(style);
    });
}

// The next (or previous) tab stop after hCtl among the dialog's children in creation order,
// wrapping; from no control (or one not in the dialog) the first (or last) one.
HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
    return RunOnUi([&]() -> HWND {
        Win* d = Lookup(hDlg);
        if (!d)
            return nullptr;
        const std::vector<HWND>& children = d->children;
        // Hidden and disabled controls are passed over, as are handles that no longer resolve.
        auto isStop = [](HWND c) {
            Win* w = Lookup(c);
            return w && w->widget && (w->style & WS_TABSTOP) && !w->widget->isHidden() &&
                   !(w->style & WS_DISABLED);
        };
        int n = static_cast<int>(children.size());
        auto at = std::find(children.begin(), children.end(), hCtl);
        // from "before the first" going forward, from "after the last" going back
        int start =
            at == children.end() ? (bPrevious ? n : -1) : static_cast<int>(at - children.begin());
        for (int k = 1; k <= n; ++k) {
            int i = bPrevious ? start - k : start + k;
            // The double modulo brings negative indexes back into range: with 4 children, going
            // back from index 0 gives -1, then 3, the last one. As k runs up to n, the starting
            // control is tried last and is returned if it is the sole tab stop.
            HWND c = children[static_cast<size_t>(((i % n) + n) % n)];
            if (isStop(c))
                return c;
        }
        return nullptr;
    });
}
