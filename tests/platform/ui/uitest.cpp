/*
 * Drives the window layer inside the test process: one QApplication lives for the whole run, while
 * the layer is started before a test and shut down after it. The input helpers turn a window
 * handle into its QWidget and pass key or mouse events to it with sendEvent, so the handlers have
 * run when the helper returns. PumpUntil does the waiting, and RunWorker uses it to keep this
 * thread's events moving while another thread works. ActWhen and DoModalWith tie their timers to a
 * scope object that is deleted with the test.
 */
#include "tests/platform/ui/uitest.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTimer>
#include <atomic>
#include <utility>
#include <thread>

namespace qrm::test {
namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // QApplication keeps references to argc and argv for its whole life, hence the static
        // storage.
        static int argc = 1;
        static char name[] = "test_ui";
        static char* argv[] = {name, nullptr};
        // Qt reads this while QApplication is built, so it is set first; the 0 keeps a platform
        // already chosen in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        m_app = new QApplication(argc, argv);
        ui::Initialize();
    }
    void TearDown() override {
        ui::Shutdown();
        Pump();
        delete m_app;
    }

private:
    QApplication* m_app = nullptr;
};

[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

// Timers and callbacks a test leaves behind go with it.
static QObject* g_testScope = nullptr;

void UiTest::SetUp() {
    ui::Initialize(); // again after the previous test's Shutdown
    ui::ResetQuitForTests();
    g_testScope = new QObject;
}

void UiTest::TearDown() {
    // The scope goes first, so no timer tied to it can fire in the Pump below.
    delete std::exchange(g_testScope, nullptr);
    ui::Shutdown();
    Pump();
    ui::ResetQuitForTests();
}

static QObject* Scope() {
    return g_testScope ? g_testScope : qApp;
}

bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void Pump() {
    // processEvents alone does not run deferred deletes, so they are asked for by type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

QWidget* WidgetOf(HWND hwnd) {
    ui::Win* w = ui::Lookup(hwnd);
    return w ? w->widget.data() : nullptr;
}
QWidget* WidgetOf(const CWnd& wnd) {
    return WidgetOf(wnd.m_hWnd);
}

static QWidget* FocusTarget(HWND target) {
    QWidget* w = WidgetOf(target);
    if (!w)
        return nullptr;
    QWidget* t = w->focusProxy() ? w->focusProxy() : w;
    t->window()->activateWindow();
    t->setFocus(Qt::OtherFocusReason);
    QWidget* f = QApplication::focusWidget();
    return f ? f : t;
}

// As a person's key: the press to w, the release to what has the focus after it.
static void SendKeyTo(QWidget* w, int key, const QString& text,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The press may destroy w, for instance by closing its dialog; the guard then becomes null
    // instead of dangling.
    QPointer<QWidget> guard = w;
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(w, &press);
    QWidget* after = ui::KeyReceiver(guard);
    if (!after)
        return;
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(after, &release);
}

void TypeText(HWND target, const QString& text) {
    QWidget* w = FocusTarget(target);
    ASSERT_NE(w, nullptr);
    for (QChar c : text) {
        // 'b' gives Key_A + 1, which is Key_B. Digits and ASCII punctuation have Qt key codes
        // equal to their character codes.
        int key = c == u'\b'     ? int(Qt::Key_Backspace)
                  : c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - 'A')
                                 : c.unicode();
        // Looked up again per character: in "1.2" the dot may move the focus, and the 2 must then
        // go to the new control.
        QWidget* now = QApplication::focusWidget() ? QApplication::focusWidget() : w;
        SendKeyTo(now, key, QString(c));
    }
}

void PressKey(HWND target, int qtKey, const QString& text, Qt::KeyboardModifiers modifiers) {
    QWidget* w = FocusTarget(target);
    ASSERT_NE(w, nullptr);
    SendKeyTo(w, qtKey, text, modifiers);
}

void PressFocusedKey(int qtKey, const QString& text) {
    QWidget* w = ui::KeyReceiver(nullptr);
    ASSERT_NE(w, nullptr);
    SendKeyTo(w, qtKey, text);
}

void ClickControl(HWND target) {
    QWidget* w = WidgetOf(target);
    ASSERT_NE(w, nullptr);
    // Check boxes and radio buttons are hit near the left edge, where the mark is: width 100 gives
    // x = 8, width 10 gives x = 5.
    QPoint at = (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w))
                    ? QPoint(std::min(8, w->width() / 2), w->height() / 2)
                    : w->rect().center();
    PressAt(w, at, true);
}

void PressAt(QWidget* w, QPoint at, bool release) {
    QPointer<QWidget> guard = w;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(w->mapToGlobal(at)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    if (!release || !guard)
        return;
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(at), QPointF(w->mapToGlobal(at)),
                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &up);
}

void RunWorker(const std::function<void()>& f) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        f();
        done = true;
    });
    bool finished = PumpUntil([&] { return done.load(); });
    // Joined before the result is checked, because destroying a std::thread that is still joinable
    // ends the process.
    worker.join();
    EXPECT_TRUE(finished);
}

void ActWhen(std::function<bool()> pred, std::function<void()> action) {
    auto* timer = new QTimer(Scope());
    QObject::connect(timer, &QTimer::timeout, timer, [timer, pred, action] {
        if (!pred())
            return;
        // Stopped before action runs, since action may enter a modal loop in which this timer
        // would fire again.
        timer->stop();
        timer->deleteLater();
        action();
    });
    timer->start(5);
}

INT_PTR DoModalWith(CDialog& dlg, const std::function<void()>& f) {
    // Queued before DoModal starts, so it fires from the dialog's own loop. A result of -7 tells
    // the test that f left the dialog open.
    QTimer::singleShot(0, Scope(), [&dlg, f] {
        f();
        if (dlg.m_hWnd && IsWindowVisible(dlg.m_hWnd))
            dlg.EndDialog(-7); // f did not end it
    });
    return dlg.DoModal();
}

std::u16string WindowText(HWND hwnd) {
    WCHAR buf[1024];
    GetWindowTextW(hwnd, buf, 1024);
    return buf;
}

} // namespace qrm::test
