// What every control shares: its creation from a template, its text, keys and focus, and the
// dispatch of messages to its family's procedure (one file each beside this one).
#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QGroupBox>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "platform/base/textconv.h"
#include "platform/ui/controls/controls.h"

namespace qrm::ui {

namespace {

std::unique_ptr<CWnd> DefaultObject(Kind kind) {
    switch (kind) {
    case Kind::Button:
        return std::make_unique<CButton>();
    case Kind::Edit:
        return std::make_unique<CEdit>();
    case Kind::Static:
        return std::make_unique<CStatic>();
    case Kind::Combo:
        return std::make_unique<CComboBox>();
    case Kind::List:
        return std::make_unique<CListBox>();
    case Kind::Tab:
        return std::make_unique<CTabCtrl>();
    case Kind::Progress:
        return std::make_unique<CProgressCtrl>();
    default:
        return std::make_unique<CWnd>();
    }
}

Kind KindOfClass(const std::u16string& cls) {
    std::u16string c = FoldCase(cls);
    if (c == u"BUTTON")
        return Kind::Button;
    if (c == u"EDIT")
        return Kind::Edit;
    if (c == u"STATIC")
        return Kind::Static;
    if (c == u"COMBOBOX")
        return Kind::Combo;
    if (c == u"LISTBOX")
        return Kind::List;
    if (c == u"SYSTABCONTROL32")
        return Kind::Tab;
    if (c == u"MSCTLS_PROGRESS32")
        return Kind::Progress;
    return Kind::Window;
}

QString WidgetText(Win* w) {
    QWidget* q = w->widget;
    if (!q)
        return {};
    if (q->isWindow() || w->kind == Kind::Dialog || w->kind == Kind::Window)
        return q->windowTitle();
    if (auto* b = qobject_cast<QAbstractButton*>(q))
        return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(q))
        return g->title();
    if (auto* l = qobject_cast<QLabel*>(q))
        return l->property("qrmText").isValid() ? l->property("qrmText").toString() : l->text();
    if (auto* e = qobject_cast<QLineEdit*>(q))
        return e->text();
    if (auto* c = qobject_cast<QComboBox*>(q))
        return c->currentText();
    return q->windowTitle();
}

void SetWidgetText(Win* w, const QString& text) {
    QWidget* q = w->widget;
    if (!q)
        return;
    if (q->isWindow() || w->kind == Kind::Dialog || w->kind == Kind::Window) {
        q->setWindowTitle(text);
        if (q->isWindow())
            SetupTopLevel(w);
    } else if (auto* b = qobject_cast<QAbstractButton*>(q)) {
        b->setText(text);
    } else if (auto* g = qobject_cast<QGroupBox*>(q)) {
        g->setTitle(text);
    } else if (auto* l = qobject_cast<QLabel*>(q)) {
        l->setProperty("qrmText", text);
        l->setText(ShownStaticText(w, text));
    } else if (auto* e = qobject_cast<QLineEdit*>(q)) {
        FitMaxLength(w, e, text.size());
        e->setText(text);
    } else if (auto* c = qobject_cast<QComboBox*>(q)) {
        if (c->isEditable())
            c->setEditText(text);
    } else {
        q->setWindowTitle(text);
    }
}

} // namespace

QPixmap LoadBitmap(const std::u16string& name) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    const char* format = nullptr;
    QPixmap pm;
    if (!FindBitmapData(name, &data, &size, &format))
        return pm;
    if (format) {
        // Qt's reader asks every image plugin even when it is told the format, unless it may
        // not guess: loading them all (svg, gif, jpeg...) is most of the first picture's cost.
        QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                                   static_cast<qsizetype>(size));
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer, format);
        reader.setAutoDetectImageFormat(false);
        pm = QPixmap::fromImage(reader.read());
    }
    if (pm.isNull()) // no format, or a file whose name does not tell its format
        pm.loadFromData(data, static_cast<uint>(size));
    return pm;
}

// Passes the key or character now being dispatched to Qt, or makes one for a sent message.
// Tab is the dialog manager's: a control's own behaviour never moves the focus with it.
void KeyDefault(Win* w, UINT message, WPARAM wParam) {
    if (message != WM_CHAR && wParam == VK_TAB && w->kind != Kind::MessageBox)
        return;
    if (DeliverPending(w, message) || !w->widget)
        return;
    QWidget* target = w->widget->focusProxy() ? w->widget->focusProxy() : w->widget.data();
    if (auto* c = qobject_cast<QComboBox*>(target); c && c->lineEdit())
        target = c->lineEdit();
    if (message == WM_CHAR) {
        WCHAR ch = static_cast<WCHAR>(wParam);
        // A program's pair of halves makes one character, as typed ones do.
        WCHAR high = std::exchange(w->highHalf, 0);
        if (QChar::isHighSurrogate(ch)) {
            w->highHalf = ch;
            return;
        }
        int key =
            ch == VK_BACK ? Qt::Key_Backspace : QtKeyFromVirtualKey(QChar(ch).toUpper().unicode());
        QString text = ch == VK_BACK ? QString() : QString(QChar(ch));
        if (QChar::isLowSurrogate(ch)) {
            if (!high)
                return;
            key = Qt::Key_unknown;
            text = QString(QChar(high)) + QChar(ch);
        }
        QKeyEvent ke(QEvent::KeyPress, key ? key : Qt::Key_unknown, Qt::NoModifier, text);
        SendBypass(target, &ke, w->hwnd);
    } else if (message == WM_KEYDOWN || message == WM_KEYUP) {
        QKeyEvent ke(message == WM_KEYDOWN ? QEvent::KeyPress : QEvent::KeyRelease,
                     QtKeyFromVirtualKey(static_cast<UINT>(wParam)), Qt::NoModifier);
        SendBypass(target, &ke, w->hwnd);
    }
}

// A control's group: the run of siblings from the nearest WS_GROUP at or before it up to the
// next WS_GROUP, in creation order.
std::vector<HWND> GroupOf(Win* w) {
    Win* parent = Lookup(w->parent);
    if (!parent)
        return {w->hwnd};
    const auto& sib = parent->children;
    auto self = std::find(sib.begin(), sib.end(), w->hwnd);
    if (self == sib.end())
        return {w->hwnd};
    auto first = self;
    while (first != sib.begin()) {
        Win* s = Lookup(*first);
        if (s && (s->style & WS_GROUP))
            break;
        --first;
    }
    std::vector<HWND> group;
    for (auto it = first; it != sib.end(); ++it) {
        Win* s = Lookup(*it);
        if (!s)
            continue;
        if (it != first && (s->style & WS_GROUP))
            break;
        group.push_back(*it);
    }
    return group;
}

LRESULT GenericProc(Win* win, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SETTEXT:
        SetWidgetText(win, ToQ(reinterpret_cast<const WCHAR*>(lParam)));
        return TRUE;
    case WM_GETTEXT: {
        auto* buf = reinterpret_cast<WCHAR*>(lParam);
        int max = static_cast<int>(wParam);
        if (!buf || max <= 0)
            return 0;
        std::u16string t = FromQ(WidgetText(win));
        int n = std::min<int>(static_cast<int>(t.size()), max - 1);
        std::copy(t.begin(), t.begin() + n, buf);
        buf[n] = 0;
        return n;
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(FromQ(WidgetText(win)).size());
    case WM_CLOSE:
        if (win->kind == Kind::Dialog) {
            HWND cancel = GetDlgItem(win->hwnd, IDCANCEL);
            Dispatch(win->hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(cancel));
        } else {
            DestroyWindow(win->hwnd);
        }
        return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
        KeyDefault(win, message, wParam);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
        DeliverPending(win, message);
        return 0;
    default:
        return 0;
    }
}

namespace {

// The notification a control's own procedure sends its parent when it gains or loses the focus;
// buttons and list boxes send theirs only with their notify style, as on the device.
UINT FocusNotification(const Win* w, bool gained) {
    switch (w->kind) {
    case Kind::Edit:
        return gained ? EN_SETFOCUS : EN_KILLFOCUS;
    case Kind::Button:
        return (w->style & BS_NOTIFY) ? (gained ? BN_SETFOCUS : BN_KILLFOCUS) : 0;
    case Kind::Combo:
        return gained ? CBN_SETFOCUS : CBN_KILLFOCUS;
    case Kind::List:
        return (w->style & LBS_NOTIFY) ? (gained ? LBN_SETFOCUS : LBN_KILLFOCUS) : 0;
    default:
        return 0;
    }
}

// The control a focus widget (or an inner part of it: a combo's field or open list, the tab
// row) belongs to; windows and dialogs have their own focus handling.
HWND FocusControl(QWidget* q) {
    Win* w = q ? LookupWidget(q) : nullptr;
    if (!w || w->kind == Kind::Window || w->kind == Kind::Dialog || w->kind == Kind::MessageBox)
        return nullptr;
    return w->hwnd;
}

// Qt has moved the focus already, as the device has when it sends these: the old control
// hears first, then the new one, unless a handler of the first has moved the focus on.
void FocusMoved(QWidget* old, QWidget* now) {
    HWND from = FocusControl(old), to = FocusControl(now);
    if (from == to)
        return;
    if (from)
        Dispatch(from, WM_KILLFOCUS, reinterpret_cast<WPARAM>(to), 0);
    if (to && FocusControl(QApplication::focusWidget()) == to)
        Dispatch(to, WM_SETFOCUS, reinterpret_cast<WPARAM>(from), 0);
}

} // namespace

void InstallFocusNotices() {
    static QMetaObject::Connection connection;
    if (!connection && qApp)
        connection = QObject::connect(qApp, &QApplication::focusChanged, qApp, &FocusMoved);
}

LRESULT DefProc(Win* win, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETFOCUS || message == WM_KILLFOCUS) {
        if (UINT code = FocusNotification(win, message == WM_SETFOCUS))
            NotifyParent(win, code);
        return 0;
    }
    switch (win->kind) {
    case Kind::Edit:
        return EditProc(win, message, wParam, lParam);
    case Kind::Button:
        return ButtonProc(win, message, wParam, lParam);
    case Kind::Tab:
        return TabProc(win, message, wParam, lParam);
    case Kind::Progress:
        return ProgressProc(win, message, wParam, lParam);
    case Kind::Combo:
        return ComboProc(win, message, wParam, lParam);
    case Kind::List:
        return ListBoxProc(win, message, wParam, lParam);
    case Kind::Static:
        return StaticProc(win, message, wParam, lParam);
    default:
        return GenericProc(win, message, wParam, lParam);
    }
}

HWND CreateControl(const ControlTemplate& t, Win* parent, const QFont& font, int baseX, int baseY) {
    auto win = std::make_unique<Win>();
    win->kind = KindOfClass(t.windowClass);
    win->style = t.style;
    win->exStyle = t.exStyle;
    win->id = t.id;
    win->parent = parent->hwnd;
    win->className = t.windowClass;
    QWidget* pw = parent->widget;
    QString text = ToQ(t.text);
    QWidget* q = nullptr;
    switch (win->kind) {
    case Kind::Button:
        q = MakeButton(win.get(), pw, text);
        break;
    case Kind::Edit:
        q = MakeEdit(win.get(), pw, text);
        break;
    case Kind::Static:
        q = MakeStatic(win.get(), pw, text);
        break;
    case Kind::Combo:
        q = MakeCombo(win.get(), pw);
        break;
    case Kind::List:
        q = MakeList(pw);
        break;
    case Kind::Tab:
        q = MakeTab(pw);
        break;
    case Kind::Progress:
        q = MakeProgress(pw);
        break;
    default:
        q = new QWidget(pw);
        break;
    }
    if (win->kind == Kind::Static && (t.style & SS_TYPEMASK) != SS_BITMAP)
        q->setProperty("qrmText", text);
    q->setFont(font);
    int x = t.x * baseX / 4, y = t.y * baseY / 8;
    int w = t.cx * baseX / 4, h = t.cy * baseY / 8;
    if (win->kind == Kind::Combo)
        h = std::min(h, q->sizeHint().height());
    if (win->kind == Kind::Button && ButtonType(win.get()) == BS_OWNERDRAW && w == 0) {
        w = q->sizeHint().width(), h = q->sizeHint().height();
        q->setProperty("qrmSizeToPictures", true); // pictures loaded later size it again
    }
    // A picture static takes its picture's size, as on the device; with SS_CENTERIMAGE it keeps
    // its rectangle and centres the picture in it.
    if (win->kind == Kind::Static && (t.style & SS_TYPEMASK) == SS_BITMAP &&
        !(t.style & SS_CENTERIMAGE)) {
        QPixmap pm = static_cast<QLabel*>(q)->pixmap();
        if (!pm.isNull())
            w = pm.width(), h = pm.height();
    }
    q->setGeometry(x, y, w, h);
    if (win->kind != Kind::Static &&
        !(win->kind == Kind::Button && ButtonType(win.get()) == BS_GROUPBOX))
        q->setFocusPolicy((t.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    else
        q->setFocusPolicy(Qt::NoFocus);
    FocusTabRowOnly(q);
    q->setEnabled(!(t.style & WS_DISABLED));
    q->setVisible((t.style & WS_VISIBLE) != 0);
    q->setProperty("qrmId", t.id);
    win->widget = q;
    win->owned = DefaultObject(win->kind);
    win->wnd = win->owned.get();
    CWnd* obj = win->wnd;
    HWND hwnd = Register(std::move(win));
    obj->m_hWnd = hwnd;
    parent->children.push_back(hwnd);
    return hwnd;
}

} // namespace qrm::ui
