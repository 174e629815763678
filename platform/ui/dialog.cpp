// CDialog: dialogs built from templates, modal loops, and the dialog keys (Enter, Escape).
#include <QApplication>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QScreen>
#include <cstdio>
#include <unordered_set>

#include "platform/ui/internal.h"

namespace qrm::ui {

QString ToQ(const WCHAR* text) {
    return text ? QString::fromUtf16(text) : QString();
}
QString ToQ(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}
std::u16string FromQ(const QString& text) {
    return text.toStdU16String();
}

// "&Edit..." shows as "Edit..."; "&&" is one ampersand.
QString StripMnemonic(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        else if (text[i] == u'&')
            continue;
        out += text[i];
    }
    return out;
}

// The device's fonts are not here; a family that is missing becomes the default sans serif.
QFont DialogFont(const std::string& name, int pointSize) {
    QString family = QString::fromStdString(name);
    QFont font;
    if (QFontDatabase::families().contains(family)) {
        font.setFamily(family);
    } else {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setStyleHint(QFont::SansSerif);
    }
    font.setPointSize(pointSize);
    return font;
}

// Base units from the font's average character width (52 letters) and height.
void BaseUnits(const QFont& font, int* baseX, int* baseY) {
    QFontMetrics fm(font);
    int width = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    *baseX = std::max(1, (width / 26 + 1) / 2);
    *baseY = std::max(1, fm.height());
}

// The modal dialogs that DoModal runs for a worker thread (user-interface thread only).
std::unordered_set<const CDialog*>& WorkerDialogs() {
    static std::unordered_set<const CDialog*> dialogs;
    return dialogs;
}

} // namespace qrm::ui

using namespace qrm::ui;

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog() = default;
CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_pParentWnd(pParentWnd), m_nIDTemplate(nIDTemplate) {}

BOOL CDialog::CreateFromTemplate(CWnd* pParentWnd, bool modal) {
    const DialogTemplate* t = FindDialogTemplate(m_nIDTemplate);
    if (!t) {
        std::fprintf(stderr, "qrm-ui: no dialog template %u\n", m_nIDTemplate);
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    if (m_hWnd)
        return FALSE;
    Win* parent = pParentWnd ? Lookup(pParentWnd->m_hWnd) : nullptr;
    auto win = std::make_unique<Win>();
    win->kind = Kind::Dialog;
    win->style = t->style;
    win->exStyle = t->exStyle;
    win->className = u"#32770";
    win->dialogId = t->id;
    bool child = (t->style & WS_CHILD) && parent && !modal;
    win->parent = child ? parent->hwnd : nullptr;
    win->id = child ? static_cast<int>(t->id) : 0;
    if (!child)
        win->style &= ~WS_CHILD;
    win->wnd = this;
    QWidget* pw = parent ? parent->widget.data() : nullptr;
    QWidget* w = CreateWindowWidget(win.get(), child ? pw : nullptr);
    if (!child && pw) {
        // An owned dialog stays above its owner, the top-level window of the parent given, and
        // goes when that window is destroyed.
        Win* owner = LookupWidget(pw->window());
        win->owner = owner ? owner->hwnd : nullptr;
        w->setParent(pw->window(), w->windowFlags());
    }
    QFont font = DialogFont(t->fontName, t->fontSize);
    int bx = 0, by = 0;
    BaseUnits(font, &bx, &by);
    w->setFont(font);
    w->setWindowTitle(ToQ(t->caption));
    w->resize(t->cx * bx / 4, t->cy * by / 8);
    QPoint pos(t->x * bx / 4, t->y * by / 8);
    if (!child && pw)
        pos += pw->mapToGlobal(QPoint(0, 0));
    w->move(pos);
    win->widget = w;
    Win* raw = win.get();
    m_hWnd = Register(std::move(win));
    if (child)
        parent->children.push_back(m_hWnd);
    for (const ControlTemplate& c : t->controls)
        CreateControl(c, raw, font, bx, by);
    if (!child) {
        if (t->style & DS_CENTER)
            CenterWindow();
        SetupTopLevel(raw);
    }
    // A worker's dialog without an owner disables no other window, as on the device: the
    // program's other top-level windows (a hidden main window asked to close) keep their input.
    // One the user-interface thread runs without an owner gets the program's windows as owner
    // there (the editor's sheet, the wizard, the dialog it was opened from), so it blocks them.
    if (modal)
        w->setWindowModality(pw || !WorkerDialogs().count(this) ? Qt::ApplicationModal
                                                                : Qt::NonModal);
    w->setEnabled(!(t->style & WS_DISABLED));
    HWND self = m_hWnd;
    if (OnInitDialog() && Alive(self)) {
        HWND first = ::GetNextDlgTabItem(self, nullptr, FALSE);
        if (first)
            ::SetFocus(first);
    }
    if (!Alive(self))
        return FALSE;
    if (child && !(t->style & WS_VISIBLE))
        w->hide(); // else it would appear with its parent
    if (modal || (t->style & WS_VISIBLE)) {
        if (!m_bEnded) {
            w->show();
            Raise(w);
            w->activateWindow();
        }
    }
    return TRUE;
}

INT_PTR CDialog::DoModal() {
    if (!OnUiThread())
        return RunOnUi([this]() -> INT_PTR {
            WorkerDialogs().insert(this);
            const INT_PTR nResult = DoModal();
            WorkerDialogs().erase(this);
            return nResult;
        });
    m_bModal = true;
    m_bEnded = false;
    m_nModalResult = -1;
    if (QuitPending())
        return -1;
    if (!CreateFromTemplate(m_pParentWnd, true))
        return -1;
    Win* w = Lookup(m_hWnd);
    if (!m_bEnded && w && w->widget) {
        QEventLoop* loop = nullptr;
        m_pLoop = &loop;
        RunLoop(w->widget, &loop);
        m_pLoop = nullptr;
    }
    if (m_hWnd)
        DestroyWindow();
    m_bModal = false;
    return m_nModalResult;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    return RunOnUi([&]() -> BOOL {
        m_nIDTemplate = nIDTemplate;
        m_pParentWnd = pParentWnd;
        m_bModal = false;
        return CreateFromTemplate(pParentWnd, false);
    });
}

void CDialog::EndDialog(int nResult) {
    RunOnUi([&] {
        m_nModalResult = nResult;
        if (!m_bModal)
            return; // a modeless dialog (a page) stays until it is destroyed
        m_bEnded = true;
        if (Win* w = Lookup(m_hWnd); w && w->widget)
            w->widget->hide();
        if (m_pLoop) {
            if (QEventLoop* loop = *static_cast<QEventLoop**>(m_pLoop))
                loop->exit(0);
        }
    });
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

namespace {

// The child of a dialog that is or holds a window; null when the window is not inside it.
HWND ChildHolding(HWND dlg, HWND hwnd) {
    for (Win* w = Lookup(hwnd); w; w = Lookup(w->parent)) {
        if (w->parent == dlg)
            return w->hwnd;
        if (!(w->style & WS_CHILD))
            break;
    }
    return nullptr;
}

bool TakesFocus(const Win* w) {
    QWidget* q = w->widget;
    if (!q || !q->isVisible() || !q->isEnabled())
        return false;
    return (q->focusProxy() ? q->focusProxy() : q)->focusPolicy() != Qt::NoFocus;
}

// Focus moved by the dialog manager: an edit it reaches has its whole text selected.
void DlgSetFocus(HWND h) {
    ::SetFocus(h);
    if (Win* w = Lookup(h); w && w->kind == Kind::Edit)
        SendMessageW(h, EM_SETSEL, 0, -1);
}

} // namespace

// The id SetDefID gave, else the first button with the default style; 0 when there is none.
DWORD CDialog::GetDefID() const {
    return RunOnUi([&]() -> DWORD {
        Win* d = Lookup(m_hWnd);
        if (!d)
            return 0;
        if (d->defId)
            return MAKELONG(d->defId, DC_HASDEFID);
        for (HWND c : d->children)
            if (Win* w = Lookup(c);
                w && w->kind == Kind::Button && (w->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                return MAKELONG(w->id, DC_HASDEFID);
        return 0;
    });
}

// As on the device, the default style moves with the id: the other push buttons lose it.
void CDialog::SetDefID(UINT nID) {
    RunOnUi([&] {
        Win* d = Lookup(m_hWnd);
        if (!d)
            return;
        d->defId = static_cast<int>(nID);
        for (HWND c : d->children) {
            Win* w = Lookup(c);
            if (!w || w->kind != Kind::Button)
                continue;
            UINT type = w->style & BS_TYPEMASK;
            if (w->id == d->defId && type == BS_PUSHBUTTON)
                SendMessageW(c, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
            else if (w->id != d->defId && type == BS_DEFPUSHBUTTON)
                SendMessageW(c, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        }
    });
}

void CDialog::GotoDlgCtrl(CWnd* pWndCtrl) {
    if (pWndCtrl)
        RunOnUi([&] { DlgSetFocus(pWndCtrl->m_hWnd); });
}

void CDialog::NextDlgCtrl() const {
    RunOnUi([&] {
        if (HWND next = ::GetNextDlgTabItem(m_hWnd, ChildHolding(m_hWnd, ::GetFocus()), FALSE))
            DlgSetFocus(next);
    });
}
void CDialog::PrevDlgCtrl() const {
    RunOnUi([&] {
        if (HWND next = ::GetNextDlgTabItem(m_hWnd, ChildHolding(m_hWnd, ::GetFocus()), TRUE))
            DlgSetFocus(next);
    });
}

// Arrow keys on a button move through its group; a radio button they reach is checked. Edits,
// lists, combo boxes and tab controls keep their arrows.
BOOL CDialog::MoveInGroup(MSG* pMsg) {
    Win* focus = Lookup(pMsg->hwnd);
    if (!focus || focus->parent != m_hWnd || focus->kind != Kind::Button)
        return FALSE;
    bool radio = (focus->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON;
    std::vector<HWND> stops;
    for (HWND h : GroupOf(focus)) {
        Win* w = Lookup(h);
        if (!w || !TakesFocus(w))
            continue;
        if (!radio || (w->kind == Kind::Button && (w->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON))
            stops.push_back(h);
    }
    auto it = std::find(stops.begin(), stops.end(), focus->hwnd);
    if (stops.size() < 2 || it == stops.end())
        return TRUE;
    int n = static_cast<int>(stops.size()), i = static_cast<int>(it - stops.begin());
    bool back = pMsg->wParam == VK_LEFT || pMsg->wParam == VK_UP;
    HWND next = stops[static_cast<size_t>((i + (back ? n - 1 : 1)) % n)];
    ::SetFocus(next);
    if (radio)
        SendMessageW(next, BM_CLICK, 0, 0);
    return TRUE;
}

// The dialog manager: Tab and Shift+Tab move the focus through this dialog's tab stops, arrows
// through a button's group, Enter presses the focused push button or the default one, Escape
// cancels. The innermost dialog on the chain acts, so a page inside another dialog keeps its
// keys. An open drop-down list keeps every key (Enter picks, Escape closes it).
BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message != WM_KEYDOWN || ListHasKey(Lookup(pMsg->hwnd)))
        return FALSE;
    if (pMsg->wParam == VK_TAB) {
        HWND from = pMsg->hwnd == m_hWnd ? nullptr : ChildHolding(m_hWnd, pMsg->hwnd);
        if (!from && pMsg->hwnd != m_hWnd)
            return FALSE;
        if (HWND next = ::GetNextDlgTabItem(m_hWnd, from, GetKeyState(VK_SHIFT) < 0))
            DlgSetFocus(next);
        return TRUE;
    }
    if (pMsg->wParam >= VK_LEFT && pMsg->wParam <= VK_DOWN)
        return MoveInGroup(pMsg);
    if (pMsg->wParam == VK_ESCAPE) {
        HWND cancel = ::GetDlgItem(m_hWnd, IDCANCEL);
        if (cancel && !::IsWindowEnabled(cancel))
            return TRUE;
        SendMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(cancel));
        return TRUE;
    }
    if (pMsg->wParam == VK_RETURN) {
        int id = LOWORD(GetDefID());
        if (!id)
            id = IDOK;
        Win* focus = Lookup(pMsg->hwnd);
        if (focus && focus->kind == Kind::Button && focus->parent == m_hWnd) {
            UINT type = focus->style & BS_TYPEMASK;
            if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW)
                id = focus->id;
        }
        HWND button = ::GetDlgItem(m_hWnd, id);
        if (button && !::IsWindowEnabled(button)) {
            MessageBeep(0);
            return TRUE;
        }
        SendMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
        return TRUE;
    }
    return FALSE;
}
