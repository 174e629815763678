// The control classes: thin forms of their windows' messages.
#include "platform/ui/internal.h"

namespace qrm::ui {
// Both take a raw window handle, so callers need a bound control first. The four names keep the
// slot order used by AutoLoad's suffixes: U, D, F, X.
bool SetButtonPictures(HWND hwnd, const CString names[4]);
void SizeButtonToContent(HWND hwnd);

// Creates a control window of a class as a child of pParentWnd (rect in pixels).
static BOOL CreateChild(CWnd* self, const char16_t* cls, LPCWSTR text, DWORD style,
                        const RECT& rect, CWnd* pParentWnd, UINT nID) {
    // A null parent or an object that already has a window is refused here, before any work is
    // handed to RunOnUi. One C++ object therefore never gets bound to a second window through
    // Create.
    if (!pParentWnd || self->m_hWnd)
        return FALSE;
    // The lambda captures by reference and its result is returned to the caller, so it has to
    // finish before RunOnUi returns.
    return RunOnUi([&]() -> BOOL {
        Win* parent = Lookup(pParentWnd->m_hWnd);
        // The parent must be found by Lookup and have a widget, because the new control takes its
        // font from that widget below.
        if (!parent || !parent->widget)
            return FALSE;
        ControlTemplate t;
        t.windowClass = cls;
        t.id = static_cast<int>(nID);
        // Classes whose Create has no text argument pass null, which becomes an empty string here.
        t.text = text ? text : u"";
        // WS_CHILD is added for every control, so callers may leave it out of their style.
        t.style = style | WS_CHILD;
        // pixels in, dialog units of a 4x8 base: one unit per pixel
        t.x = rect.left, t.y = rect.top, t.cx = rect.right - rect.left,
        t.cy = rect.bottom - rect.top;
        // Dialog units scale as x * baseX / 4 and y * baseY / 8. With a base of 4 by 8, a rect 100
        // wide and 24 high gives 100 * 4 / 4 = 100 and 24 * 8 / 8 = 24 pixels. Another base would
        // rescale every caller's rect.
        HWND h = CreateControl(t, parent, parent->widget->font(), 4, 8);
        // Binding the new window to the C++ object decides the result of Create, so TRUE means
        // that the object is attached, not just that a window was made.
        return self->SubclassWindow(h);
    });
}
} // namespace qrm::ui

using namespace qrm::ui;

// Uses m_hWnd as it is, without a check, so the object must be bound before its message methods
// are called. The work is done by the window, which is why const methods can use this too.
static LRESULT Send(const CWnd* w, UINT m, WPARAM wp = 0, LPARAM lp = 0) {
    return SendMessageW(w->m_hWnd, m, wp, lp);
}
// Only the pointer travels in the message, so the string has to stay valid until SendMessageW
// returns.
static LPARAM Str(LPCWSTR s) {
    return reinterpret_cast<LPARAM>(s);
}
// Going through intptr_t keeps the sign when the value widens: -1 becomes a WPARAM with all bits
// set, which the control reads back as -1. List and edit messages use -1 as a special index.
static WPARAM Idx(int i) {
    return static_cast<WPARAM>(static_cast<intptr_t>(i));
}

BOOL CStatic::Create(LPCWSTR t, DWORD s, const RECT& r, CWnd* p, UINT id) {
    return CreateChild(this, u"Static", t, s, r, p, id);
}
// Returns the bitmap that was set before, or null if there was none. That handle goes back to the
// caller, who has to decide what becomes of it.
HBITMAP CStatic::SetBitmap(HBITMAP h) {
    return reinterpret_cast<HBITMAP>(
        Send(this, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(h)));
}

BOOL CButton::Create(LPCWSTR t, DWORD s, const RECT& r, CWnd* p, UINT id) {
    return CreateChild(this, u"Button", t, s, r, p, id);
}
int CButton::GetCheck() const {
    return static_cast<int>(Send(this, BM_GETCHECK));
}
void CButton::SetCheck(int n) {
    Send(this, BM_SETCHECK, static_cast<WPARAM>(n));
}
// The result is a set of bits that mixes check state with pushed and focus flags, so mask it
// before comparing. GetCheck gives the check state alone.
UINT CButton::GetState() const {
    return static_cast<UINT>(Send(this, BM_GETSTATE));
}
// Changes only the pushed look of the button; the check mark belongs to SetCheck.
void CButton::SetState(BOOL b) {
    Send(this, BM_SETSTATE, static_cast<WPARAM>(b));
}
// The low 16 bits of a window style belong to the control class, and the high bits are the general
// WS_ flags. A style of 0x50000003 yields 3, which is BS_AUTOCHECKBOX.
UINT CButton::GetButtonStyle() const {
    return static_cast<UINT>(GetStyle() & 0xFFFF);
}
void CButton::SetButtonStyle(UINT s, BOOL redraw) {
    Send(this, BM_SETSTYLE, s, redraw);
}

// The names are stored first in either case, so a call made before the window exists still takes
// effect at binding. The result differs: a bound button reports what SetButtonPictures returns, an
// unbound one only whether the first picture can be found.
BOOL CBitmapButton::LoadBitmaps(LPCWSTR n, LPCWSTR d, LPCWSTR f, LPCWSTR x) {
    m_strNames[0] = n, m_strNames[1] = d, m_strNames[2] = f, m_strNames[3] = x;
    if (m_hWnd)
        return SetButtonPictures(m_hWnd, m_strNames);
    // Not bound yet: the pictures go to the button when it is (PreSubclassWindow).
    const unsigned char* data = nullptr;
    size_t size = 0;
    // The data pointer and size are dropped, since only the success of the lookup counts. The
    // first name is required here; the other three are not looked at.
    return !m_strNames[0].IsEmpty() && FindBitmapData(m_strNames[0].str(), &data, &size);
}
// Runs while a window is being bound, with m_hWnd already set, and applies names stored by an
// earlier LoadBitmaps.
void CBitmapButton::PreSubclassWindow() {
    CButton::PreSubclassWindow();
    // One non-empty name is enough to hand over the whole array, and the return keeps that to a
    // single call. With no names stored, as when AutoLoad binds a fresh object, nothing happens.
    for (const CString& name : m_strNames)
        if (!name.IsEmpty()) {
            SetButtonPictures(m_hWnd, m_strNames);
            return;
        }
}
// Turns numeric ids into decimal names and leaves the rest to the string overload: 101 becomes
// "101", while 0 means no picture and is passed as null.
BOOL CBitmapButton::LoadBitmaps(UINT n, UINT d, UINT f, UINT x) {
    CString names[4];
    UINT ids[4] = {n, d, f, x};
    for (int i = 0; i < 4; ++i)
        if (ids[i])
            names[i].Format(u"%u", ids[i]);
    // The casts give each conditional the type LPCWSTR, which selects the string overload. The
    // pointers refer to the local array, which outlives the call, and the callee copies them into
    // m_strNames.
    return LoadBitmaps(names[0].IsEmpty() ? nullptr : (LPCWSTR)names[0],
                       names[1].IsEmpty() ? nullptr : (LPCWSTR)names[1],
                       names[2].IsEmpty() ? nullptr : (LPCWSTR)names[2],
                       names[3].IsEmpty() ? nullptr : (LPCWSTR)names[3]);
}
// Binding must come first, because the picture names are built from the window's own text. A
// button with the text "OK" looks for "OKU", "OKD", "OKF" and "OKX".
BOOL CBitmapButton::AutoLoad(UINT nID, CWnd* pParent) {
    if (!SubclassDlgItem(nID, pParent))
        return FALSE;
    CString base;
    GetWindowText(base);
    CString u = base + u"U", d = base + u"D", f = base + u"F", x = base + u"X";
    BOOL ok = LoadBitmaps(u, d, f, x);
    // Sizing is done even when loading failed; the return value reports the loading alone.
    SizeToContent();
    return ok;
}
void CBitmapButton::SizeToContent() {
    SizeButtonToContent(m_hWnd);
}

BOOL CEdit::Create(DWORD s, const RECT& r, CWnd* p, UINT id) {
    return CreateChild(this, u"Edit", nullptr, s, r, p, id);
}
void CEdit::LimitText(int n) {
    Send(this, EM_LIMITTEXT, static_cast<WPARAM>(n));
}
UINT CEdit::GetLimitText() const {
    return static_cast<UINT>(Send(this, EM_GETLIMITTEXT));
}
// The range is set before scrolling, so that the caret is brought into view at its new place. A
// call with 0 and -1 selects all the text, and a start of -1 removes the selection.
void CEdit::SetSel(int s, int e, BOOL noScroll) {
    Send(this, EM_SETSEL, Idx(s), e);
    if (!noScroll)
        Send(this, EM_SCROLLCARET);
}
// The low word is the start and the high word the end. The casts to short restore negative values:
// 0xFFFF0000 becomes 0 and -1, which selects everything. Positions above 32767 don't fit this form
// and need the overload with two ints.
void CEdit::SetSel(DWORD sel, BOOL noScroll) {
    SetSel(static_cast<short>(LOWORD(sel)), static_cast<short>(HIWORD(sel)), noScroll);
}
// Both positions share one DWORD, 16 bits each, with the start in the low word. For long texts use
// the overload with two references.
DWORD CEdit::GetSel() const {
    return static_cast<DWORD>(Send(this, EM_GETSEL));
}
// The control writes full 32-bit positions through the two pointers. Starting from zero keeps the
// outputs defined even if the message writes nothing.
void CEdit::GetSel(int& s, int& e) const {
    DWORD a = 0, b = 0;
    Send(this, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    s = static_cast<int>(a), e = static_cast<int>(b);
}
// A character of 0 turns masking off and shows the text again.
void CEdit::SetPasswordChar(WCHAR ch) {
    Send(this, EM_SETPASSWORDCHAR, ch);
}
BOOL CEdit::SetReadOnly(BOOL b) {
    return static_cast<BOOL>(Send(this, EM_SETREADONLY, static_cast<WPARAM>(b)));
}

// Combo and list boxes differ only in their message numbers.
#define QRM_LIST_METHODS(Class, P, GETTEXT, GETTEXTLEN)                                            \
    int Class::AddString(LPCWSTR s) {                                                              \
        return static_cast<int>(Send(this, P##_ADDSTRING, 0, Str(s)));                             \
    }                                                                                              \
    int Class::InsertString(int i, LPCWSTR s) {                                                    \
        return static_cast<int>(Send(this, P##_INSERTSTRING, Idx(i), Str(s)));                     \
    }                                                                                              \
    int Class::DeleteString(UINT i) {                                                              \
        return static_cast<int>(Send(this, P##_DELETESTRING, i));                                  \
    }                                                                                              \
    void Class::ResetContent() {                                                                   \
        Send(this, P##_RESETCONTENT);                                                              \
    }                                                                                              \
    int Class::GetCount() const {                                                                  \
        return static_cast<int>(Send(this, P##_GETCOUNT));                                         \
    }                                                                                              \
    int Class::GetCurSel() const {                                                                 \
        return static_cast<int>(Send(this, P##_GETCURSEL));                                        \
    }                                                                                              \
    int Class::SetCurSel(int i) {                                                                  \
        return static_cast<int>(Send(this, P##_SETCURSEL, Idx(i)));                                \
    }                                                                                              \
    int Class::GETTEXTLEN(int i) const {                                                           \
        return static_cast<int>(Send(this, P##_GETTEXTLEN_MSG, Idx(i)));                           \
    }                                                                                              \
    int Class::GETTEXT(int i, LPWSTR buf) const {                                                  \
        return static_cast<int>(                                                                   \
            Send(this, P##_GETTEXT_MSG, Idx(i), reinterpret_cast<LPARAM>(buf)));                   \
    }                                                                                              \
    void Class::GETTEXT(int i, CString& s) const {                                                 \
        int len = GETTEXTLEN(i);                                                                   \
        if (len < 0) {                                                                             \
            s.Empty();                                                                             \
            return;                                                                                \
        }                                                                                          \
        GETTEXT(i, s.GetBuffer(len));                                                              \
        s.ReleaseBuffer(len);                                                                      \
    }                                                                                              \
    int Class::SetItemData(int i, DWORD_PTR d) {                                                   \
        return static_cast<int>(Send(this, P##_SETITEMDATA, Idx(i), static_cast<LPARAM>(d)));      \
    }                                                                                              \
    DWORD_PTR Class::GetItemData(int i) const {                                                    \
        return static_cast<DWORD_PTR>(Send(this, P##_GETITEMDATA, Idx(i)));                        \
    }                                                                                              \
    int Class::FindString(int start, LPCWSTR s) const {                                            \
        return static_cast<int>(Send(this, P##_FINDSTRING, Idx(start), Str(s)));                   \
    }                                                                                              \
    int Class::FindStringExact(int start, LPCWSTR s) const {                                       \
        return static_cast<int>(Send(this, P##_FINDSTRINGEXACT, Idx(start), Str(s)));              \
    }                                                                                              \
    int Class::SelectString(int start, LPCWSTR s) {                                                \
        return static_cast<int>(Send(this, P##_SELECTSTRING, Idx(start), Str(s)));                 \
    }

// The method macro pastes its prefix onto _GETTEXT_MSG and _GETTEXTLEN_MSG. These aliases are
// needed because the combo box messages have LB inside their names, so pasting alone could not
// form them.
#define CB_GETTEXT_MSG CB_GETLBTEXT
#define CB_GETTEXTLEN_MSG CB_GETLBTEXTLEN
#define LB_GETTEXT_MSG LB_GETTEXT
#define LB_GETTEXTLEN_MSG LB_GETTEXTLEN
// The CString getter asks for the length first: a negative answer, as for a bad index, empties the
// string. For a length of 5, GetBuffer(5) leaves room for 5 characters and the terminator, and
// ReleaseBuffer(5) fixes the length. Callers of the raw buffer getter must provide that extra
// place themselves. In the searches, a start of -1 begins at the first item, and SetCurSel(-1)
// clears the selection.
QRM_LIST_METHODS(CComboBox, CB, GetLBText, GetLBTextLen)
QRM_LIST_METHODS(CListBox, LB, GetText, GetTextLen)

BOOL CComboBox::Create(DWORD s, const RECT& r, CWnd* p, UINT id) {
    return CreateChild(this, u"ComboBox", nullptr, s, r, p, id);
}
BOOL CListBox::Create(DWORD s, const RECT& r, CWnd* p, UINT id) {
    return CreateChild(this, u"ListBox", nullptr, s, r, p, id);
}

BOOL CTabCtrl::Create(DWORD s, const RECT& r, CWnd* p, UINT id) {
    return CreateChild(this, u"SysTabControl32", nullptr, s, r, p, id);
}
// The item is zeroed and the mask names only the text, so the other fields are ignored. The
// const_cast is needed because the same struct also serves for reading text back; inserting does
// not write to it.
LONG CTabCtrl::InsertItem(int n, LPCWSTR text) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<LPWSTR>(text);
    return InsertItem(n, &item);
}
LONG CTabCtrl::InsertItem(int n, TCITEMW* item) {
    return static_cast<LONG>(Send(this, TCM_INSERTITEMW, Idx(n), reinterpret_cast<LPARAM>(item)));
}
BOOL CTabCtrl::DeleteAllItems() {
    return static_cast<BOOL>(Send(this, TCM_DELETEALLITEMS));
}
int CTabCtrl::GetItemCount() const {
    return static_cast<int>(Send(this, TCM_GETITEMCOUNT));
}
int CTabCtrl::GetCurSel() const {
    return static_cast<int>(Send(this, TCM_GETCURSEL));
}
// Returns the tab that was selected before, or -1. The parent gets no TCN_SELCHANGE for this, so
// the caller has to switch pages itself.
int CTabCtrl::SetCurSel(int n) {
    return static_cast<int>(Send(this, TCM_SETCURSEL, Idx(n)));
}
BOOL CTabCtrl::GetItemRect(int n, LPRECT r) const {
    return static_cast<BOOL>(Send(this, TCM_GETITEMRECT, Idx(n), reinterpret_cast<LPARAM>(r)));
}
// Changes the rect in place. TRUE turns a display area into the window rect needed around it, and
// FALSE turns a window rect into the area left for the page.
void CTabCtrl::AdjustRect(BOOL larger, LPRECT r) {
    Send(this, TCM_ADJUSTRECT, static_cast<WPARAM>(larger), reinterpret_cast<LPARAM>(r));
}

BOOL CProgressCtrl::Create(DWORD s, const RECT& r, CWnd* p, UINT id) {
    return CreateChild(this, u"msctls_progress32", nullptr, s, r, p, id);
}
// Both limits are packed into one LPARAM, the low one in the low word: 0 and 100 give 0x00640000.
// Limits beyond 16 bits need SetRange32.
void CProgressCtrl::SetRange(short lo, short hi) {
    Send(this, PBM_SETRANGE, 0, MAKELPARAM(lo, hi));
}
void CProgressCtrl::SetRange32(int lo, int hi) {
    Send(this, PBM_SETRANGE32, Idx(lo), hi);
}
// Returns the position before the change, as OffsetPos and StepIt do; use GetPos for the new one.
int CProgressCtrl::SetPos(int n) {
    return static_cast<int>(Send(this, PBM_SETPOS, Idx(n)));
}
int CProgressCtrl::GetPos() const {
    return static_cast<int>(Send(this, PBM_GETPOS));
}
int CProgressCtrl::OffsetPos(int n) {
    return static_cast<int>(Send(this, PBM_DELTAPOS, Idx(n)));
}
int CProgressCtrl::SetStep(int n) {
    return static_cast<int>(Send(this, PBM_SETSTEP, Idx(n)));
}
// Moves by the amount last given to SetStep. With a step of 5 and a position of 30, the bar goes
// to 35 and the call returns 30.
int CProgressCtrl::StepIt() {
    return static_cast<int>(Send(this, PBM_STEPIT));
}
