// MessageBoxW: a modal Qt message box, or in automation mode one JSON line on standard error.
#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/ui/internal.h"

namespace qrm::ui {
namespace {

// The id is the answer the caller gets back. Role guides Qt's layout of the buttons, and an
// ampersand in the text marks the mnemonic.
struct MessageBoxButton {
    int id;
    const char* text;
    QMessageBox::ButtonRole role;
};

// DefaultButton picks by position, so the order within each list matters. An unlisted type falls
// to the OK list, so the result has at least one button.
std::vector<MessageBoxButton> ButtonsFor(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {{IDOK, "OK", QMessageBox::AcceptRole},
                {IDCANCEL, "Cancel", QMessageBox::RejectRole}};
    case MB_ABORTRETRYIGNORE:
        return {{IDABORT, "&Abort", QMessageBox::RejectRole},
                {IDRETRY, "&Retry", QMessageBox::AcceptRole},
                {IDIGNORE, "&Ignore", QMessageBox::AcceptRole}};
    case MB_YESNOCANCEL:
        return {{IDYES, "&Yes", QMessageBox::YesRole},
                {IDNO, "&No", QMessageBox::NoRole},
                {IDCANCEL, "Cancel", QMessageBox::RejectRole}};
    case MB_YESNO:
        return {{IDYES, "&Yes", QMessageBox::YesRole}, {IDNO, "&No", QMessageBox::NoRole}};
    case MB_RETRYCANCEL:
        return {{IDRETRY, "&Retry", QMessageBox::AcceptRole},
                {IDCANCEL, "Cancel", QMessageBox::RejectRole}};
    default:
        return {{IDOK, "OK", QMessageBox::AcceptRole}};
    }
}

int DefaultButton(UINT type) {
    auto buttons = ButtonsFor(type);
    // The mask bits shifted down give a zero-based position. MB_DEFBUTTON2 is 0x100 and gives 1,
    // so an MB_YESNO box defaults to IDNO. MB_DEFBUTTON3 gives 2, which is past the end of that
    // list, and the first button is used.
    size_t i = (type & MB_DEFMASK) >> 8;
    return buttons[i < buttons.size() ? i : 0].id;
}

// Escape answers Cancel when there is one; a box with only OK answers OK.
int EscapeButton(UINT type) {
    for (const MessageBoxButton& b : ButtonsFor(type))
        if (b.id == IDCANCEL)
            return IDCANCEL;
    // For MB_YESNO and MB_ABORTRETRYIGNORE this is 0: ShowBox then names no escape button and has
    // no answer to fall back on.
    return (type & MB_TYPEMASK) == MB_OK ? IDOK : 0;
}

bool StderrMode() {
    const char* mode = std::getenv("QRM_MESSAGEBOX");
    return mode && std::strcmp(mode, "stderr") == 0;
}

// Needs the user-interface thread, as Lookup does. Blocks in a nested loop until the box is
// answered, closed or destroyed, or the program quits; 0 means no answer.
int ShowBox(HWND owner, const QString& text, const QString& caption, UINT type, bool forWorker) {
    Win* ownerWin = Lookup(owner);
    // The owner handle may be a control's, so its top-level window becomes the parent. A dead or
    // foreign handle leaves the box without a parent.
    QWidget* parent = ownerWin && ownerWin->widget ? ownerWin->widget->window() : nullptr;
    auto* box = new QMessageBox(parent);
    box->setWindowTitle(caption);
    box->setText(text);
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
        box->setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box->setIcon(QMessageBox::Question);
        break;
    case MB_ICONEXCLAMATION:
        box->setIcon(QMessageBox::Warning);
        break;
    case MB_ICONASTERISK:
        box->setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    int defId = DefaultButton(type), escId = EscapeButton(type);
    for (const MessageBoxButton& button : ButtonsFor(type)) {
        QPushButton* b = box->addButton(QString::fromLatin1(button.text), button.role);
        // Carries the id to the buttonClicked handler below, which sees only the Qt button.
        b->setProperty("qrmId", button.id);
        if (button.id == defId)
            box->setDefaultButton(b);
        if (button.id == escId)
            box->setEscapeButton(b);
    }
    if ((type & MB_TOPMOST) || !parent)
        box->setWindowFlag(Qt::WindowStaysOnTopHint, (type & MB_TOPMOST) != 0);
    // Like a worker's ownerless dialog, a worker's ownerless box blocks no other window.
    box->setWindowModality(parent || !forWorker ? Qt::ApplicationModal : Qt::NonModal);

    auto win = std::make_unique<Win>();
    win->kind = Kind::MessageBox;
    win->className = u"#32770";
    win->widget = box;
    if (Win* top = LookupWidget(parent))
        win->owner = top->hwnd; // the box goes with its owner
    win->owned = std::make_unique<CWnd>();
    win->wnd = win->owned.get();
    CWnd* obj = win->wnd;
    // Register takes the pointer away, so raw and obj are fetched first; the move leaves the
    // objects themselves in place.
    Win* raw = win.get();
    HWND hwnd = Register(std::move(win));
    obj->m_hWnd = hwnd;
    SetupTopLevel(raw);

    int result = 0;
    QEventLoop* loop = nullptr;
    QObject::connect(box, &QMessageBox::buttonClicked, box, [&](QAbstractButton* b) {
        result = b->property("qrmId").toInt();
        if (loop)
            loop->exit(0);
    });
    // Covers a close that came without a button click; result then stays as it was.
    QObject::connect(box, &QDialog::finished, box, [&](int) {
        if (loop)
            loop->exit(0);
    });
    box->show();
    Raise(box);
    box->activateWindow();
    // A quit ends every loop on the stack, so no new one is started while it is pending.
    if (QuitPending())
        result = 0;
    else
        RunLoop(box, &loop);
    // Closing an MB_OKCANCEL box without a click gives IDCANCEL. During a quit the answer stays 0,
    // so the caller does not mistake it for a choice.
    if (!result && escId && !QuitPending())
        result = escId;
    // Goes by handle because the box may already have gone with its owner while the loop ran.
    DestroyWindow(hwnd);
    return result;
}

} // namespace
} // namespace qrm::ui

using namespace qrm::ui;

int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
    std::u16string caption = lpCaption ? lpCaption : u"Error";
    std::u16string text = lpText ? lpText : u"";
    // Tested before qApp, so this mode works without a QApplication. It answers at once with the
    // default button.
    if (StderrMode()) {
        nlohmann::ordered_json j;
        j["event"] = "messagebox";
        j["caption"] = qrm::ToUtf8(caption);
        j["text"] = qrm::ToUtf8(text);
        j["type"] = uType;
        // The replace handler substitutes invalid UTF-8 where dump would otherwise throw, and the
        // indent of -1 keeps the object on one line.
        std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        return DefaultButton(uType);
    }
    if (!qApp) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    // Must be asked here: inside the lambda the code already runs on the user-interface thread.
    const bool forWorker = !OnUiThread();
    return RunOnUi([&] { return ShowBox(hWnd, ToQ(text), ToQ(caption), uType, forWorker); });
}

int AfxMessageBox(LPCWSTR lpszText, UINT nType) {
    CWinApp* app = AfxGetApp();
    // Without a main window the box has no owner; without an application the null caption becomes
    // "Error" in MessageBoxW.
    HWND owner = app && app->m_pMainWnd ? app->m_pMainWnd->m_hWnd : nullptr;
    return MessageBoxW(owner, lpszText, app ? app->m_pszAppName : nullptr, nType);
}
