// The table of live windows, message delivery across threads, timers, loops and quitting.
#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/ui/internal.h"
#include "platform/ui/runtime.h"

#if defined(__SANITIZE_THREAD__)
// These annotations tell the thread sanitizer that everything written before the release at an
// address is visible after the acquire at the same address. In other builds the macros only
// evaluate the address, so they cost nothing.
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define QRM_HAPPENS_BEFORE(addr) __tsan_release(addr)
#define QRM_HAPPENS_AFTER(addr) __tsan_acquire(addr)
#else
#define QRM_HAPPENS_BEFORE(addr) ((void)(addr))
#define QRM_HAPPENS_AFTER(addr) ((void)(addr))
#endif

namespace qrm::ui {
namespace {

// Handles: ours are small ids times 16 (never 0, 1, -1, -2); foreign X windows carry bit 62.
constexpr uintptr_t kForeignTag = uintptr_t(1) << 62;

// The mutex guards all three containers and the id counter. A window's entry is in windows and
// order together: Register adds to both and Unregister removes from both under one lock, which
// lets TopLevelWindows index windows by each handle in order without inserting blanks.
struct Table {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::unique_ptr<Win>> windows;
    std::vector<HWND> order; // creation order
    uintptr_t nextId = 0x100;
};
Table& TheTable() {
    static Table* table = new Table;
    return *table;
}

const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Carries one posted message through Qt's event queue. It holds the handle, not a window pointer,
// so a window destroyed before delivery is simply not found by Dispatch.
class MessageEvent : public QEvent {
public:
    MessageEvent(HWND h, UINT m, WPARAM w, LPARAM l)
        : QEvent(kMessageEvent), hwnd(h), message(m), wParam(w), lParam(l) {}
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// The single receiver for posted messages and for calls queued by other threads. Qt delivers its
// events on the thread that created it, and because posts for different windows share this
// receiver they keep the order in which they were posted.
class Dispatcher : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == kMessageEvent) {
            auto* m = static_cast<MessageEvent*>(e);
            QRM_HAPPENS_AFTER(m); // Qt's event queue is invisible to the thread sanitizer
            Dispatch(m->hwnd, m->message, m->wParam, m->lParam);
            return true;
        }
        return QObject::event(e);
    }
};

// Non-null from Initialize to Shutdown. Posting and RunOnUiImpl read it to learn whether there is
// a user-interface thread to hand work to.
std::atomic<Dispatcher*> g_dispatcher{nullptr};
std::atomic<bool> g_quit{false};
std::atomic<int> g_quitCode{0};

struct Loop {
    QEventLoop* loop;
    QPointer<QWidget> window;
    HWND hwnd; // the modal window's, null for the program's loop
};
// Never destroyed, as the table: a window object that outlives the program's end (one that a
// static holds, at exit) still unregisters through these.
std::vector<Loop>& Loops() {
    static auto* loops = new std::vector<Loop>;
    return *loops;
}
// Entries of destroyed windows whose messages are still being dispatched.
std::vector<std::unique_ptr<Win>>& Buried() {
    static auto* buried = new std::vector<std::unique_ptr<Win>>;
    return *buried;
}

std::vector<QPointer<QWidget>>& ZOrder() {
    static auto* z = new std::vector<QPointer<QWidget>>;
    return *z;
}

// A stack of the inputs being handled, innermost last. The entries point at locals of HandleKey
// and Mouse, so each push must be popped before that function returns.
thread_local std::vector<PendingInput*> t_input;
thread_local int t_bypass = 0;
thread_local HWND t_bypassOwner = nullptr; // the window whose default is being run
thread_local Qt::KeyboardModifiers t_keyModifiers;
thread_local bool t_inKey = false;
// A drop-down list that was open when its key began (Qt may close it before the key arrives).
thread_local HWND t_listKeyOwner = nullptr;
thread_local int t_listKey = 0;
thread_local HWND t_keyForList = nullptr; // the list whose key is being handled

} // namespace

bool OnUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Calls from other threads wait in this queue; the user-interface thread takes them one at a
// time, so a call that runs a modal loop lets the calls after it run inside that loop. The
// queue's own lock orders the data for the thread sanitizer, which does not see Qt's locks.
struct UiCall {
    // Borrowed from the waiting caller, as the UiCall itself is: both live on that caller's stack,
    // and stay valid because it does not return before done is set.
    const std::function<void()>* f;
    bool done = false;
};
struct UiCalls {
    std::mutex mutex;
    // Shared by all waiting callers, so it is signalled with notify_all and each caller tests its
    // own done flag.
    std::condition_variable finished;
    std::deque<UiCall*> pending;
    bool stopped = false; // StopServingWorkers
};
UiCalls& Calls() {
    static UiCalls* calls = new UiCalls;
    return *calls;
}

// Takes the oldest call and runs it with the lock released, so that the call may open a modal loop
// in which further calls are served. The queue can be empty here, because AbandonCalls clears it
// without withdrawing the wake-ups already posted.
static void RunOneCall() {
    UiCalls& c = Calls();
    UiCall* call = nullptr;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.pending.empty())
            return;
        call = c.pending.front();
        c.pending.pop_front();
    }
    (*call->f)();
    // done is set under the lock because the caller may return, and its UiCall vanish, as soon as
    // it sees the flag.
    std::lock_guard<std::mutex> lock(c.mutex);
    call->done = true;
    c.finished.notify_all();
}

// Wakes every caller still waiting: the user-interface thread is gone.
static void AbandonCalls(bool stop = false) {
    UiCalls& c = Calls();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Once set, stopped stays set: a later call with stop false, as from Shutdown, does not clear
    // it. A call that RunOneCall has already taken is no longer in pending and still finishes
    // normally; the others are released without having run.
    c.stopped = c.stopped || stop;
    for (UiCall* call : c.pending)
        call->done = true;
    c.pending.clear();
    c.finished.notify_all();
}

// Runs f directly on the user-interface thread, and also on the calling thread when there is no
// dispatcher. Otherwise it queues f and blocks until it has run or been abandoned. After
// StopServingWorkers a call from another thread returns without running f.
void RunOnUiImpl(const std::function<void()>& f) {
    if (OnUiThread()) {
        f();
        return;
    }
    UiCalls& c = Calls();
    UiCall call{&f};
    std::unique_lock<std::mutex> lock(c.mutex);
    if (c.stopped)
        return;
    Dispatcher* d = g_dispatcher.load();
    if (!d) {
        lock.unlock();
        f();
        return;
    }
    c.pending.push_back(&call);
    // The entry is queued before the wake-up is posted, so RunOneCall finds it. The lock is
    // dropped for the posting and taken again for the wait; if the call finishes in between, the
    // wait sees done at once.
    lock.unlock();
    QMetaObject::invokeMethod(
        d, [] { RunOneCall(); }, Qt::QueuedConnection);
    lock.lock();
    c.finished.wait(lock, [&] { return call.done; });
}

// Takes ownership of the entry and gives it the next handle: the first id 0x100 becomes 0x1000,
// the next 0x1010. Ids only count up, so a stale handle does not come to mean a newer window. The
// widget gets the handle as a property, which is how LookupWidget finds its way back.
HWND Register(std::unique_ptr<Win> win) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    HWND h = reinterpret_cast<HWND>((t.nextId++) << 4);
    win->hwnd = h;
    if (win->widget)
        win->widget->setProperty("qrmHwnd", QVariant::fromValue(quintptr(h)));
    t.order.push_back(h);
    t.windows[reinterpret_cast<uintptr_t>(h)] = std::move(win);
    return h;
}

// Removes the window from the table, so its handle is dead from here on, then unbinds its object
// and ends its modal loop with -1. The caller gets the entry to pass to FreeEntry, or null when
// the handle is unknown or the entry must outlive a dispatch still running on it.
std::unique_ptr<Win> Unregister(HWND hwnd) {
    std::unique_ptr<Win> dead;
    Table& t = TheTable();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.windows.find(reinterpret_cast<uintptr_t>(hwnd));
        if (it == t.windows.end())
            return nullptr;
        dead = std::move(it->second);
        t.windows.erase(it);
        std::erase(t.order, hwnd);
    }
    if (dead->owned)
        dead->owned->m_hWnd = nullptr;
    for (Loop& l : Loops())
        if (l.hwnd == hwnd)
            l.loop->exit(-1);
    // A handler of this window is still on the stack and Dispatch will touch the entry when it
    // returns. The entry waits in Buried until the outermost Dispatch frees it.
    if (dead->dispatching > 0) {
        Buried().push_back(std::move(dead));
        return nullptr;
    }
    return dead;
}

void FreeEntry(std::unique_ptr<Win> dead) {
    if (!dead)
        return;
    // The pointer is copied out before the entry goes. PostNcDestroy comes last because it is
    // virtual and an override may delete the object.
    CWnd* nc = dead->ncDestroy;
    dead.reset(); // with its default object
    if (nc)
        nc->PostNcDestroy();
}

// For an object that goes away while its window's entry is still buried: clearing the pointer
// keeps FreeEntry from calling PostNcDestroy on it later.
void ForgetObject(CWnd* wnd) {
    for (auto& w : Buried())
        if (w->ncDestroy == wnd)
            w->ncDestroy = nullptr;
}

// The lock covers the search, not the use of the result. The pointer holds only while the entry
// exists, so code that runs handlers keeps the handle and looks it up again afterwards.
Win* Lookup(HWND hwnd) {
    if (!hwnd || IsForeign(hwnd))
        return nullptr;
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == t.windows.end() ? nullptr : it->second.get();
}

// Climbs from an inner widget, such as the viewport of a list, to the nearest one that carries a
// handle. If that handle is already dead the answer is null; the search does not go on to the
// parents.
Win* LookupWidget(const QWidget* w) {
    for (; w; w = w->parentWidget()) {
        QVariant v = w->property("qrmHwnd");
        if (v.isValid())
            return Lookup(reinterpret_cast<HWND>(v.value<quintptr>()));
    }
    return nullptr;
}

bool Alive(HWND hwnd) {
    return Lookup(hwnd) != nullptr;
}

// Returns a copy, so the caller can destroy windows while walking it without holding the lock or
// disturbing the table.
std::vector<HWND> TopLevelWindows() {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    std::vector<HWND> out;
    for (HWND h : t.order) {
        const Win& w = *t.windows[reinterpret_cast<uintptr_t>(h)];
        if (!w.parent)
            out.push_back(h);
    }
    return out;
}

bool IsForeign(HWND hwnd) {
    // Compares the top two bits with 01, not just bit 62: the special handles -1 and -2 have both
    // bits set, give 3, and so do not count as foreign.
    return (reinterpret_cast<uintptr_t>(hwnd) >> 62) == 1;
}
HWND ForeignHandle(uint32_t xid) {
    return reinterpret_cast<HWND>(kForeignTag | xid);
}
uint32_t ForeignXid(HWND hwnd) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd) & 0xFFFFFFFFu);
}

// Runs the window's handler synchronously and survives the window being destroyed inside it.
// Example: a handler destroys its own window while dispatching is 1; Unregister moves the entry to
// Buried, the handler returns, the count drops to 0 and the entry is freed here. An unknown handle
// or an entry without an object gives 0.
LRESULT Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Win* w = Lookup(hwnd);
    if (!w || !w->wnd)
        return 0;
    ++w->dispatching;
    LRESULT result = w->wnd->WindowProc(message, wParam, lParam);
    if (--w->dispatching == 0) {
        w->retired.clear();
        auto& buried = Buried();
        auto it = std::find_if(buried.begin(), buried.end(),
                               [w](const std::unique_ptr<Win>& b) { return b.get() == w; });
        if (it != buried.end()) {
            // Moved out of the list before it is freed, because PostNcDestroy can run code that
            // walks or changes Buried.
            std::unique_ptr<Win> dead = std::move(*it);
            buried.erase(it);
            FreeEntry(std::move(dead));
        }
    }
    return result;
}

void NotifyParent(Win* control, UINT code) {
    if (!control || control->silent || !control->parent)
        return;
    // The control's id goes in the low word and the code in the high word: id 1041 (0x411) with
    // code 0x300 gives 0x03000411. The ON_CONTROL entries of the parent's message map match on
    // these two values.
    Dispatch(control->parent, WM_COMMAND, MAKEWPARAM(control->id, code),
             reinterpret_cast<LPARAM>(control->hwnd));
}

LRESULT NotifyParentNm(Win* control, UINT code) {
    if (!control || !control->parent)
        return 0;
    // The header lives on this stack frame, which is enough because Dispatch returns only after
    // the parent has handled it; a handler must not keep the pointer. Unlike NotifyParent, this
    // one does not look at silent.
    NMHDR nm{control->hwnd, static_cast<UINT_PTR>(control->id), code};
    return Dispatch(control->parent, WM_NOTIFY, static_cast<WPARAM>(control->id),
                    reinterpret_cast<LPARAM>(&nm));
}

// ---- Loops and quitting
bool QuitPending() {
    return g_quit.load();
}
int QuitCode() {
    return g_quitCode.load();
}
void ResetQuit() {
    g_quit = false, g_quitCode = 0;
}

// Runs a nested loop and returns its exit code, or -1 without starting when a quit is pending or
// the modal window is gone. A null window means the program's own loop. While the loop runs,
// current points at it so that the caller can end it; afterwards it is null again.
int RunLoop(QWidget* modalWindow, QEventLoop** current) {
    if (QuitPending())
        return -1;
    HWND hwnd = nullptr;
    // LookupWidget may answer with a parent's entry, so the widget is compared too: a widget
    // without an entry of its own must not be tied to its parent's handle.
    if (Win* w = LookupWidget(modalWindow); w && w->widget == modalWindow)
        hwnd = w->hwnd;
    else if (modalWindow)
        return -1; // already destroyed
    // A loop started while an input is being handled (a click that opens a dialog) takes fresh
    // input: the outer input's pass-through must not swallow the keys and clicks of its windows.
    int outerBypass = std::exchange(t_bypass, 0);
    HWND outerOwner = std::exchange(t_bypassOwner, nullptr);
    std::vector<PendingInput*> outerInput;
    outerInput.swap(t_input);
    QEventLoop loop;
    Loops().push_back({&loop, modalWindow, hwnd});
    if (current)
        *current = &loop;
    int rc = loop.exec();
    if (current)
        *current = nullptr;
    t_input.swap(outerInput);
    t_bypass = outerBypass;
    t_bypassOwner = outerOwner;
    std::erase_if(Loops(), [&](const Loop& l) { return l.loop == &loop; });
    return rc;
}

// exit only marks each loop to stop. They unwind from the innermost outwards, as each exec gets
// control back.
void ExitLoops(int code) {
    for (Loop& l : Loops())
        l.loop->exit(code);
}

// The window a person would act on: the innermost modal window, else the most recently shown or
// raised visible top-level (topmost ones first).
QWidget* ForemostWindow() {
    for (auto it = Loops().rbegin(); it != Loops().rend(); ++it)
        if (it->window && it->window->isVisible())
            return it->window;
    QWidget* best = nullptr;
    bool bestTop = false;
    for (const QPointer<QWidget>& w : ZOrder()) {
        if (!w || !w->isVisible() || !w->isWindow())
            continue;
        Win* win = LookupWidget(w);
        bool top = win && win->topmost;
        // ZOrder runs from back to front, so a later window replaces an earlier one unless that
        // one is topmost and this one is not. With topmost A, then plain B, then topmost C, A
        // holds against B and C wins.
        if (!best || top || !bestTop)
            best = w, bestTop = top;
    }
    return best;
}

void BringToFront(QWidget* w) {
    auto& z = ZOrder();
    // Removing the old place first keeps each window in the list once; entries whose widget has
    // been destroyed are dropped on the way.
    std::erase_if(z, [&](const QPointer<QWidget>& p) { return !p || p == w; });
    z.push_back(w);
}

void Raise(QWidget* w) {
    static const bool canRaise = QGuiApplication::platformName() != QLatin1String("offscreen");
    // A top-level window is left alone on the offscreen platform; child widgets are raised on
    // every platform.
    if (!w->isWindow() || canRaise)
        w->raise();
}

// ---- Input pass-through
PendingInput* CurrentInput() {
    return t_input.empty() ? nullptr : t_input.back();
}

// Hands an event to Qt's own handling. The input filter sees it again on the way, and the raised
// t_bypass is what stops it from turning the event into a message a second time. Depth and owner
// are restored afterwards so that calls can nest.
void SendBypass(QWidget* receiver, QEvent* event, HWND owner) {
    ++t_bypass;
    HWND outer = std::exchange(t_bypassOwner, owner);
    QCoreApplication::sendEvent(receiver, event);
    t_bypassOwner = outer;
    --t_bypass;
}

bool ListHasKey(const Win* w) {
    return ListOpen(w) || (w && t_keyForList == w->hwnd);
}

Qt::KeyboardModifiers KeyModifiers() {
    // While a key is being handled its own modifiers count, since the keyboard may have changed by
    // the time a handler asks.
    return t_inKey ? t_keyModifiers : QGuiApplication::keyboardModifiers();
}

// Passes the Qt event behind the current message on to the control, at most once. True means that
// the event is accounted for, though perhaps held back; false means that this message has no event
// waiting. For the key "a", WM_KEYDOWN only sets keyDownDefault and the event goes out with
// WM_CHAR; an arrow key has no character, so its event goes out with WM_KEYDOWN.
bool DeliverPending(Win* win, UINT message) {
    PendingInput* p = CurrentInput();
    if (!p || p->delivered || p->hwnd != win->hwnd)
        return false;
    if (message == WM_KEYDOWN && p->message == WM_KEYDOWN && p->ch) {
        p->keyDownDefault = true; // the character's default comes with WM_CHAR
        return true;
    }
    if (message != p->message)
        return false;
    // A character outside the BMP comes as two WM_CHARs; Qt gets it whole at the second, and
    // only when neither half was taken by a handler.
    if (message == WM_CHAR && p->low && !p->lowStage) {
        p->highDefault = true;
        return true;
    }
    if (message == WM_CHAR && p->low && !p->highDefault)
        return true;
    // Set before sending, so that a default run again while Qt handles the event finds nothing
    // left to deliver.
    p->delivered = true;
    if (message == WM_CHAR && !p->low && QChar::isSurrogate(p->ch))
        return false; // one half per key event (a script's): the default joins the halves
    if (p->receiver)
        SendBypass(p->receiver, p->event, p->hwnd);
    return true;
}

namespace {

// Offers the message to the window and then up through its parents, stopping above the first one
// without WS_CHILD. True means that one of them consumed it and it must not be dispatched.
bool WalkPreTranslate(MSG& msg) {
    HWND h = msg.hwnd;
    while (h) {
        Win* w = Lookup(h);
        if (!w || !w->wnd)
            return false;
        // Read before the call, because PreTranslateMessage may destroy the window and with it
        // this entry.
        HWND parent = (w->style & WS_CHILD) ? w->parent : nullptr;
        if (w->wnd->PreTranslateMessage(&msg))
            return true;
        h = parent;
    }
    return false;
}

// The character a key types as UTF-16: one unit, or a surrogate pair (*low the second half).
WCHAR CharOf(const QKeyEvent* ke, WCHAR* low) {
    *low = 0;
    if (ke->key() == Qt::Key_Backspace)
        return VK_BACK;
    QString text = ke->text();
    if (text.size() == 2 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate()) {
        *low = text.at(1).unicode();
        return text.at(0).unicode();
    }
    if (text.size() != 1)
        return 0;
    char16_t c = text.at(0).unicode();
    // Control characters and DEL count as no character. Enter, whose text is a carriage return
    // (0x0D), therefore sends no WM_CHAR and gets its default handling with WM_KEYDOWN.
    return (c >= 0x20 && c != 0x7F) ? c : 0;
}

// Sits on the application and turns key and left-button events for widgets into messages: first
// the PreTranslateMessage chain, then Dispatch. Returning true keeps the event from Qt; the
// control's own behaviour gets it only when the handler reaches DeliverPending, which sends it
// back through SendBypass.
class InputFilter : public QObject {
public:
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (!obj->isWidgetType())
            return false;
        if (t_bypass)
            return Contained(static_cast<QWidget*>(obj), ev);
        // Qt sends this ahead of the key press, while a drop-down list is still open. The owner
        // and key are noted here for Key to claim; a different key with no list open clears the
        // note.
        if (ev->type() == QEvent::ShortcutOverride) {
            Win* w = LookupWidget(static_cast<QWidget*>(obj));
            int key = static_cast<QKeyEvent*>(ev)->key();
            // Qt may offer the override again once the list has closed: the first one counts.
            if (w && ListOpen(w))
                t_listKeyOwner = w->hwnd, t_listKey = key;
            else if (t_listKey != key)
                t_listKeyOwner = nullptr, t_listKey = 0;
            return false;
        }
        switch (ev->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return Key(static_cast<QWidget*>(obj), static_cast<QKeyEvent*>(ev));
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            return Mouse(static_cast<QWidget*>(obj), static_cast<QMouseEvent*>(ev));
        default:
            return false;
        }
    }

private:
    // Qt offers a key or press that a control leaves to each parent widget in turn; on the
    // device the parent windows never get it (their PreTranslateMessage had its turn already),
    // so input being passed to a control's own behaviour stops at that control.
    static bool Contained(QWidget* w, QEvent* ev) {
        switch (ev->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            break;
        default:
            return false;
        }
        Win* win = LookupWidget(w);
        // Example: an edit control ignores a key and Qt offers it to the dialog around it. The
        // dialog's handle differs from the owner's, so the event is accepted and stops here. Inner
        // widgets of the control resolve to the owner and let it through.
        if (!win || !t_bypassOwner || win->hwnd == t_bypassOwner)
            return false;
        ev->accept();
        return true;
    }

    // One key is one message: once the chain has seen it and the window has handled it, the
    // event is accepted, so that Qt does not offer it to the parent widgets as another key.
    static bool Key(QWidget* receiver, QKeyEvent* ke) {
        Win* w = LookupWidget(receiver);
        if (!w || !receiver->isEnabled())
            return false;
        UINT vk = VirtualKeyFromQt(ke->key());
        WCHAR low = 0;
        WCHAR ch = ke->type() == QEvent::KeyPress ? CharOf(ke, &low) : 0;
        // A key with neither a virtual key nor a character is left to Qt. A character without a
        // virtual key, such as an accented letter, still goes through, with 0 as the key in
        // WM_KEYDOWN.
        if (!vk && !ch)
            return false;
        bool down = ke->type() == QEvent::KeyPress;
        // The low word is a repeat count of 1. On release the two top bits say that the key was
        // down and is now going up, which gives 0xC0000001.
        LPARAM lp = MAKELPARAM(1, down ? 0 : 0xC000);
        // Copied now: a handler may destroy the window, so w is not used once HandleKey has run.
        HWND hwnd = w->hwnd;
        HWND forList =
            ke->type() == QEvent::KeyPress && t_listKeyOwner == hwnd && t_listKey == ke->key()
                ? hwnd
                : nullptr;
        if (ke->type() == QEvent::KeyPress)
            t_listKeyOwner = nullptr;
        HWND outerForList = std::exchange(t_keyForList, forList);
        bool outerInKey = std::exchange(t_inKey, true);
        Qt::KeyboardModifiers outerModifiers = std::exchange(t_keyModifiers, ke->modifiers());
        // Qt reports Shift+Tab as a key of its own, but it maps to plain VK_TAB, so Shift is all
        // that tells a handler which way to move.
        if (ke->key() == Qt::Key_Backtab)
            t_keyModifiers |= Qt::ShiftModifier;
        HandleKey(receiver, ke, hwnd, vk, ch, low, lp);
        t_inKey = outerInKey;
        t_keyForList = outerForList;
        t_keyModifiers = outerModifiers;
        ke->accept();
        return true;
    }

    // Sends WM_KEYDOWN or WM_KEYUP, then WM_CHAR for a press that types something. The character
    // follows only if WM_KEYDOWN reached its default handling, so a handler that keeps the key
    // also suppresses the character. For "a" that is 0x41 followed by 0x61.
    static void HandleKey(QWidget* receiver, QKeyEvent* ke, HWND hwnd, UINT vk, WCHAR ch, WCHAR low,
                          LPARAM lp) {
        bool down = ke->type() == QEvent::KeyPress;
        MSG msg{hwnd, down ? UINT(WM_KEYDOWN) : UINT(WM_KEYUP), vk, lp, 0, {0, 0}};
        if (WalkPreTranslate(msg))
            return;
        PendingInput pi{receiver, ke, hwnd, msg.message, ch, low};
        t_input.push_back(&pi);
        Dispatch(hwnd, msg.message, vk, lp);
        if (down && ch && pi.keyDownDefault) {
            // A character beyond the BMP goes out as two messages: U+1F600 as 0xD83D, then 0xDE00.
            // For an ordinary character low is 0 and ends the loop, as does a window destroyed by
            // the first half.
            for (WCHAR unit : {ch, low}) {
                if (!unit || !Alive(hwnd))
                    break;
                pi.lowStage = unit == low;
                MSG cmsg{hwnd, WM_CHAR, unit, lp, 0, {0, 0}};
                if (!WalkPreTranslate(cmsg)) {
                    pi.message = WM_CHAR;
                    Dispatch(hwnd, WM_CHAR, unit, lp);
                }
            }
        }
        t_input.pop_back();
    }

    // Handles the left button; the others go straight to Qt. The message is addressed to the
    // control that owns the receiving widget, even when the press landed on a widget inside it.
    static bool Mouse(QWidget* receiver, QMouseEvent* me) {
        if (me->button() != Qt::LeftButton)
            return false;
        Win* w = LookupWidget(receiver);
        if (!w || !w->widget || !receiver->isEnabled())
            return false;
        UINT message = me->type() == QEvent::MouseButtonPress     ? WM_LBUTTONDOWN
                       : me->type() == QEvent::MouseButtonRelease ? WM_LBUTTONUP
                                                                  : WM_LBUTTONDBLCLK;
        // Measured from the control's main widget, not from the inner widget that was hit. A
        // release outside can give negative values: -3 is packed as 0xFFFD and GET_X_LPARAM turns
        // it back into -3.
        QPoint p = w->widget->mapFromGlobal(me->globalPosition().toPoint());
        LPARAM lp = MAKELPARAM(p.x(), p.y());
        WPARAM wp = message == WM_LBUTTONUP ? 0 : MK_LBUTTON;
        HWND hwnd = w->hwnd;
        MSG msg{hwnd, message, wp, lp, 0, {p.x(), p.y()}};
        if (WalkPreTranslate(msg)) {
            me->accept();
            return true;
        }
        PendingInput pi{receiver, me, hwnd, message, 0};
        t_input.push_back(&pi);
        Dispatch(hwnd, message, wp, lp);
        t_input.pop_back();
        me->accept(); // one press is one message, as for keys
        return true;
    }
};

} // namespace

void InstallInputFilter() {
    // The filter belongs to the application and dies with it. The QPointer then reads null, so a
    // later application in the same process gets a new filter, while a repeated call under the
    // same one does nothing.
    static QPointer<InputFilter> filter;
    if (!filter && qApp) {
        filter = new InputFilter;
        filter->setParent(qApp);
        qApp->installEventFilter(filter);
    }
}

struct KeyPair {
    int qt;
    UINT vk;
};
// Order matters where a virtual key appears twice: QtKeyFromVirtualKey takes the first match, so
// VK_TAB gives Key_Tab rather than Key_Backtab, and VK_RETURN gives Key_Return rather than
// Key_Enter.
static const KeyPair kKeys[] = {
    {Qt::Key_Backspace, VK_BACK},  {Qt::Key_Tab, VK_TAB},           {Qt::Key_Backtab, VK_TAB},
    {Qt::Key_Return, VK_RETURN},   {Qt::Key_Enter, VK_RETURN},      {Qt::Key_Shift, VK_SHIFT},
    {Qt::Key_Control, VK_CONTROL}, {Qt::Key_Alt, VK_MENU},          {Qt::Key_Escape, VK_ESCAPE},
    {Qt::Key_Space, VK_SPACE},     {Qt::Key_PageUp, VK_PRIOR},      {Qt::Key_PageDown, VK_NEXT},
    {Qt::Key_End, VK_END},         {Qt::Key_Home, VK_HOME},         {Qt::Key_Left, VK_LEFT},
    {Qt::Key_Up, VK_UP},           {Qt::Key_Right, VK_RIGHT},       {Qt::Key_Down, VK_DOWN},
    {Qt::Key_Insert, VK_INSERT},   {Qt::Key_Delete, VK_DELETE},     {Qt::Key_Comma, VK_OEM_COMMA},
    {Qt::Key_Minus, VK_OEM_MINUS}, {Qt::Key_Period, VK_OEM_PERIOD},
};

// Digits, letters and function keys are consecutive on both sides and are converted by offset:
// Key_F5 becomes VK_F1 + 4. The rest come from the table, and 0 means that there is no
// counterpart.
UINT VirtualKeyFromQt(int key) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<UINT>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<UINT>('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return static_cast<UINT>(VK_F1 + (key - Qt::Key_F1));
    for (const KeyPair& k : kKeys)
        if (k.qt == key)
            return k.vk;
    return 0;
}

int QtKeyFromVirtualKey(UINT vk) {
    if (vk >= '0' && vk <= '9')
        return Qt::Key_0 + static_cast<int>(vk - '0');
    if (vk >= 'A' && vk <= 'Z')
        return Qt::Key_A + static_cast<int>(vk - 'A');
    if (vk >= VK_F1 && vk < VK_F1 + 24)
        return Qt::Key_F1 + static_cast<int>(vk - VK_F1);
    for (const KeyPair& k : kKeys)
        if (k.vk == vk)
            return k.qt;
    return Qt::Key_unknown;
}

void Initialize() {
    if (!qApp || g_dispatcher.load())
        return;
    ResetQuit();
    // Otherwise Qt could end the application when a dialog closes with no other window open; here
    // the end comes from PostQuitMessage.
    qApp->setQuitOnLastWindowClosed(false);
    auto* d = new Dispatcher;
    d->setParent(qApp);
    // From here on other threads can post messages and have their calls run on this thread.
    g_dispatcher = d;
    InstallInputFilter();
    InstallFocusNotices();
    InstallActivationWatch();
    StartAutomationIfConfigured();
}

void Shutdown() {
    if (!OnUiThread())
        return;
    // The windows go while the dispatcher still exists; after it is withdrawn, posting fails and
    // calls run on the thread that makes them.
    for (HWND h : TopLevelWindows())
        DestroyWindow(h);
    // Windows destroyed later (static objects) need no user-interface thread any more.
    if (Dispatcher* d = g_dispatcher.exchange(nullptr))
        d->deleteLater();
    AbandonCalls(); // a worker still waiting for the user-interface thread must not hang
}

void StopServingWorkers() {
    // Calls made on the user-interface thread itself still run, since RunOnUiImpl checks for that
    // thread before it looks at stopped.
    AbandonCalls(true);
}

void ResetQuitForTests() {
    ResetQuit();
}

} // namespace qrm::ui

using namespace qrm::ui;

// ---- Free functions
// Shift, Ctrl and Alt as they were for the key being handled (else as they are now).
SHORT GetKeyState(int nVirtKey) {
    Qt::KeyboardModifier m = nVirtKey == VK_SHIFT     ? Qt::ShiftModifier
                             : nVirtKey == VK_CONTROL ? Qt::ControlModifier
                             : nVirtKey == VK_MENU    ? Qt::AltModifier
                                                      : Qt::NoModifier;
    if (m == Qt::NoModifier || !OnUiThread())
        return 0;
    // A key that is down sets the top bit, which makes the SHORT negative, so tests for "less than
    // 0" and for 0x8000 both work. The low toggle bit is not reported.
    return (KeyModifiers() & m) ? SHORT(-0x8000) : SHORT(0);
}

BOOL IsWindow(HWND hWnd) {
    if (IsForeign(hWnd))
        return ForeignExists(hWnd);
    return Alive(hWnd);
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (IsForeign(hWnd))
        return Msg == WM_CLOSE && ForeignClose(hWnd);
    // Checks the window now, but it may still die before delivery; Dispatch then drops the message
    // although the caller got TRUE.
    Dispatcher* d = g_dispatcher.load();
    if (!d || !Alive(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto* event = new MessageEvent(hWnd, Msg, wParam, lParam);
    // Must come before postEvent: from then on the queue owns the event, and the user-interface
    // thread may already have handled and deleted it.
    QRM_HAPPENS_BEFORE(event);
    QCoreApplication::postEvent(d, event);
    return TRUE;
}

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (IsForeign(hWnd)) {
        if (Msg == WM_CLOSE)
            ForeignClose(hWnd);
        return 0;
    }
    if (!Alive(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // From another thread this blocks until the handler returns. If the window is destroyed while
    // the call waits its turn, Dispatch finds nothing and the result is 0.
    return RunOnUi([&] { return Dispatch(hWnd, Msg, wParam, lParam); });
}

void PostQuitMessage(int nExitCode) {
    // The code is stored before the flag, so a thread that sees the quit pending also reads the
    // matching code. The loops themselves return -1; the real code comes from QuitCode.
    g_quitCode = nExitCode;
    g_quit = true;
    Dispatcher* d = g_dispatcher.load();
    if (!d)
        return;
    if (OnUiThread())
        ExitLoops(-1);
    else
        QMetaObject::invokeMethod(
            d, [] { ExitLoops(-1); }, Qt::QueuedConnection);
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    return RunOnUi([&]() -> UINT_PTR {
        Win* w = Lookup(hWnd);
        Dispatcher* d = g_dispatcher.load();
        if (!w || !d) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (auto it = w->timers.find(nIDEvent); it != w->timers.end()) {
            delete it->second;
            w->timers.erase(it);
        }
        auto* t = new QTimer(d);
        // Capped because QTimer takes an int: 0xFFFFFFFF would otherwise turn negative.
        t->setInterval(static_cast<int>(std::min<UINT>(uElapse, 0x7FFFFFFF)));
        // The closure keeps the handle and checks it on each tick, so a tick after the window's
        // end reaches neither the callback nor a handler. With a callback the window gets no
        // WM_TIMER.
        QObject::connect(t, &QTimer::timeout, t, [hWnd, nIDEvent, lpTimerFunc] {
            if (lpTimerFunc) {
                if (Alive(hWnd))
                    lpTimerFunc(hWnd, WM_TIMER, nIDEvent,
                                static_cast<DWORD>(QDateTime::currentMSecsSinceEpoch()));
            } else {
                Dispatch(hWnd, WM_TIMER, nIDEvent, 0);
            }
        });
        w->timers[nIDEvent] = t;
        t->start();
        // 0 would mean failure, so a timer with id 0 reports 1; it is still stored under 0.
        return nIDEvent ? nIDEvent : 1;
    });
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    return RunOnUi([&]() -> BOOL {
        Win* w = Lookup(hWnd);
        if (!w)
            return FALSE;
        auto it = w->timers.find(uIDEvent);
        if (it == w->timers.end())
            return FALSE;
        it->second->stop();
        // Deleted later rather than now, because a handler may stop its timer from within that
        // timer's own tick; stop already prevents further ticks.
        it->second->deleteLater();
        w->timers.erase(it);
        return TRUE;
    });
}
