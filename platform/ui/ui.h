// The window class library: application, windows, dialogs, controls, message maps, drawing.
//
// Threads: every window lives on the user-interface thread, the thread that runs main. Window
// objects may be constructed anywhere (they own no window until Create or DoModal), but their
// operations belong to the user-interface thread; they are marshalled there (blocking) when called
// from another thread. Workers talk to windows with PostMessageW/SendMessageW. DoModal and
// MessageBoxW called from a worker run on the user-interface thread while the worker waits for the
// result. The user-interface thread must never wait for a thread that may be waiting for it.
//
// Message maps are declarative tables:
//     BEGIN_MESSAGE_MAP(CMyDlg, CDialog)
//         ON_WM_TIMER()
//         ON_BN_CLICKED(1041, &CMyDlg::OnEdit)
//         ON_MESSAGE(WM_USER + 0xBBB, &CMyDlg::OnHostDone)
//     END_MESSAGE_MAP()
// Handlers given to ON_COMMAND, ON_CONTROL, ON_BN_*, ON_CBN_*, ON_LBN_*, ON_EN_*, ON_NOTIFY and
// ON_MESSAGE are pointers to members (&CClass::Handler); ON_WM_xxx map to the fixed names.
#pragma once

#include "platform/base/base.h"
#include "platform/system/thread.h"
#include "platform/ui/winuser.h"

class CWnd;
class CDC;
class CDataExchange;

// ---- Geometry helpers
class CPoint : public POINT {
public:
    CPoint() : POINT{0, 0} {}
    CPoint(int x0, int y0) : POINT{x0, y0} {}
};
class CSize : public SIZE {
public:
    CSize() : SIZE{0, 0} {}
    CSize(int cx0, int cy0) : SIZE{cx0, cy0} {}
};
class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& r) : RECT(r) {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    BOOL IsRectEmpty() const { return right <= left || bottom <= top; }
    void OffsetRect(int dx, int dy) { left += dx, right += dx, top += dy, bottom += dy; }
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
};

// ---- Message maps
struct QrmMsgMapEntry {
    UINT nMessage;
    UINT nCode;   // notification code for WM_COMMAND / WM_NOTIFY
    UINT nID;     // first control id for WM_COMMAND / WM_NOTIFY
    UINT nLastID; // last control id of the range
    LRESULT (*pfn)(CWnd* self, WPARAM wParam, LPARAM lParam);
};
struct QrmMsgMap {
    const QrmMsgMap* (*pfnGetBaseMap)();
    const QrmMsgMapEntry* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                                                                      \
protected:                                                                                         \
    static const QrmMsgMap* GetThisMessageMap();                                                   \
    const QrmMsgMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    const QrmMsgMap* theClass::GetMessageMap() const {                                             \
        return GetThisMessageMap();                                                                \
    }                                                                                              \
    const QrmMsgMap* theClass::GetThisMessageMap() {                                               \
        using ThisClass [[maybe_unused]] = theClass;                                               \
        using TheBaseClass = baseClass;                                                            \
        static const QrmMsgMapEntry entries[] = {
#define END_MESSAGE_MAP()                                                                          \
    { 0, 0, 0, 0, nullptr }                                                                        \
    }                                                                                              \
    ;                                                                                              \
    static const QrmMsgMap map = {&TheBaseClass::GetThisMessageMap, &entries[0]};                  \
    return &map;                                                                                   \
    }

#define QRM_THUNK(body) [](CWnd* pWnd_, WPARAM wParam_, LPARAM lParam_) -> LRESULT { body }
#define QRM_SELF static_cast<ThisClass*>(pWnd_)
#define QRM_UNUSED_PARAMS (void)wParam_, (void)lParam_

#define ON_MESSAGE(message, memberFxn)                                                             \
    {                                                                                              \
        static_cast<UINT>(message), 0, 0, 0,                                                       \
            QRM_THUNK(return (QRM_SELF->*(memberFxn))(wParam_, lParam_);)                          \
    }                                                                                              \
    ,
#define ON_CONTROL_RANGE(wNotifyCode, id, idLast, memberFxn)                                       \
    {                                                                                              \
        WM_COMMAND, static_cast<UINT>(wNotifyCode), static_cast<UINT>(id),                         \
            static_cast<UINT>(idLast),                                                             \
            QRM_THUNK((void)lParam_; (QRM_SELF->*(memberFxn))(LOWORD(wParam_)); return 0;)         \
    }                                                                                              \
    ,
#define ON_CONTROL(wNotifyCode, id, memberFxn)                                                     \
    {                                                                                              \
        WM_COMMAND, static_cast<UINT>(wNotifyCode), static_cast<UINT>(id), static_cast<UINT>(id),  \
            QRM_THUNK(QRM_UNUSED_PARAMS; (QRM_SELF->*(memberFxn))(); return 0;)                    \
    }                                                                                              \
    ,
#define ON_COMMAND(id, memberFxn) ON_CONTROL(0, id, memberFxn)
#define ON_COMMAND_RANGE(id, idLast, memberFxn) ON_CONTROL_RANGE(0, id, idLast, memberFxn)
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_SETFOCUS(id, memberFxn) ON_CONTROL(BN_SETFOCUS, id, memberFxn)
#define ON_BN_KILLFOCUS(id, memberFxn) ON_CONTROL(BN_KILLFOCUS, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_SETFOCUS(id, memberFxn) ON_CONTROL(CBN_SETFOCUS, id, memberFxn)
#define ON_CBN_KILLFOCUS(id, memberFxn) ON_CONTROL(CBN_KILLFOCUS, id, memberFxn)
#define ON_LBN_SELCHANGE(id, memberFxn) ON_CONTROL(LBN_SELCHANGE, id, memberFxn)
#define ON_LBN_SETFOCUS(id, memberFxn) ON_CONTROL(LBN_SETFOCUS, id, memberFxn)
#define ON_LBN_KILLFOCUS(id, memberFxn) ON_CONTROL(LBN_KILLFOCUS, id, memberFxn)
#define ON_LBN_DBLCLK(id, memberFxn) ON_CONTROL(LBN_DBLCLK, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
#define ON_NOTIFY(wNotifyCode, id, memberFxn)                                                      \
    {                                                                                              \
        WM_NOTIFY, static_cast<UINT>(wNotifyCode), static_cast<UINT>(id), static_cast<UINT>(id),   \
            QRM_THUNK((void)wParam_; LRESULT r_ = 0;                                               \
                      (QRM_SELF->*(memberFxn))(reinterpret_cast<NMHDR*>(lParam_), &r_);            \
                      return r_;)                                                                  \
    }                                                                                              \
    ,

#define QRM_ON_WM(message, call)                                                                   \
    { message, 0, 0, 0, QRM_THUNK(QRM_UNUSED_PARAMS; call; return 0;) }                            \
    ,
#define ON_WM_CLOSE() QRM_ON_WM(WM_CLOSE, QRM_SELF->OnClose())
#define ON_WM_DESTROY() QRM_ON_WM(WM_DESTROY, QRM_SELF->OnDestroy())
#define ON_WM_PAINT() QRM_ON_WM(WM_PAINT, QRM_SELF->OnPaint())
#define ON_WM_TIMER() QRM_ON_WM(WM_TIMER, QRM_SELF->OnTimer(static_cast<UINT_PTR>(wParam_)))
#define ON_WM_ACTIVATE()                                                                           \
    QRM_ON_WM(WM_ACTIVATE, QRM_SELF->OnActivate(LOWORD(wParam_), CWnd::FromHandle((HWND)lParam_),  \
                                                HIWORD(wParam_) != 0))
#define ON_WM_SETFOCUS()                                                                           \
    QRM_ON_WM(WM_SETFOCUS, QRM_SELF->OnSetFocus(CWnd::FromHandle((HWND)wParam_)))
#define ON_WM_KILLFOCUS()                                                                          \
    QRM_ON_WM(WM_KILLFOCUS, QRM_SELF->OnKillFocus(CWnd::FromHandle((HWND)wParam_)))
#define QRM_KEY_ARGS static_cast<UINT>(wParam_), LOWORD(lParam_), HIWORD(lParam_)
#define ON_WM_CHAR() QRM_ON_WM(WM_CHAR, QRM_SELF->OnChar(QRM_KEY_ARGS))
#define ON_WM_KEYDOWN() QRM_ON_WM(WM_KEYDOWN, QRM_SELF->OnKeyDown(QRM_KEY_ARGS))
#define ON_WM_KEYUP() QRM_ON_WM(WM_KEYUP, QRM_SELF->OnKeyUp(QRM_KEY_ARGS))
#define QRM_MOUSE_ARGS                                                                             \
    static_cast<UINT>(wParam_), CPoint(GET_X_LPARAM(lParam_), GET_Y_LPARAM(lParam_))
#define ON_WM_LBUTTONDOWN() QRM_ON_WM(WM_LBUTTONDOWN, QRM_SELF->OnLButtonDown(QRM_MOUSE_ARGS))
#define ON_WM_LBUTTONUP() QRM_ON_WM(WM_LBUTTONUP, QRM_SELF->OnLButtonUp(QRM_MOUSE_ARGS))
#define ON_WM_LBUTTONDBLCLK() QRM_ON_WM(WM_LBUTTONDBLCLK, QRM_SELF->OnLButtonDblClk(QRM_MOUSE_ARGS))
#define ON_WM_MOUSEMOVE() QRM_ON_WM(WM_MOUSEMOVE, QRM_SELF->OnMouseMove(QRM_MOUSE_ARGS))
#define ON_WM_MOVE()                                                                               \
    QRM_ON_WM(WM_MOVE, QRM_SELF->OnMove(GET_X_LPARAM(lParam_), GET_Y_LPARAM(lParam_)))
#define ON_WM_SIZE()                                                                               \
    QRM_ON_WM(WM_SIZE,                                                                             \
              QRM_SELF->OnSize(static_cast<UINT>(wParam_), LOWORD(lParam_), HIWORD(lParam_)))
#define ON_WM_SHOWWINDOW()                                                                         \
    QRM_ON_WM(WM_SHOWWINDOW,                                                                       \
              QRM_SELF->OnShowWindow(static_cast<BOOL>(wParam_), static_cast<UINT>(lParam_)))
#define ON_WM_WINDOWPOSCHANGED()                                                                   \
    QRM_ON_WM(WM_WINDOWPOSCHANGED,                                                                 \
              QRM_SELF->OnWindowPosChanged(reinterpret_cast<WINDOWPOS*>(lParam_)))

// ---- Windows
class CWnd {
public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;

    // The object that owns a window of this program; null for a destroyed or foreign window.
    static CWnd* FromHandle(HWND hWnd);
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return GetSafeHwnd(); }

    // lpszClassName names the window for FindWindowW (null: the framework's default class).
    BOOL CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle,
                  int x, int y, int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu,
                  LPVOID lpParam = nullptr);
    BOOL CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle,
                  const RECT& rect, CWnd* pParentWnd, UINT nID, LPVOID lpParam = nullptr);
    virtual BOOL DestroyWindow();
    // Binds this object to an existing window (control subclassing); the window's behaviour
    // stays, this object's message map comes first.
    BOOL SubclassWindow(HWND hWnd);
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
    HWND UnsubclassWindow();
    // Called once this object is bound to its window by SubclassWindow, before any message.
    virtual void PreSubclassWindow() {}

    BOOL ShowWindow(int nCmdShow);
    BOOL EnableWindow(BOOL bEnable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL IsWindowVisible() const;
    void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE);
    void MoveWindow(LPCRECT lpRect, BOOL bRepaint = TRUE);
    BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags);
    void GetWindowRect(LPRECT lpRect) const;
    void GetClientRect(LPRECT lpRect) const;
    void ScreenToClient(LPRECT lpRect) const;
    void ClientToScreen(LPRECT lpRect) const;
    void CenterWindow(CWnd* pAlternateOwner = nullptr);
    void SetWindowText(LPCWSTR lpszString);
    int GetWindowText(LPWSTR lpszStringBuf, int nMaxCount) const;
    void GetWindowText(CString& rString) const;
    int GetWindowTextLength() const;
    void SetDlgItemText(int nID, LPCWSTR lpszString);
    UINT IsDlgButtonChecked(int nIDButton) const;
    void CheckDlgButton(int nIDButton, UINT nCheck);
    void CheckRadioButton(int nIDFirstButton, int nIDLastButton, int nIDCheckButton);
    int GetDlgItemText(int nID, CString& rString) const;
    CWnd* SetFocus();
    static CWnd* GetFocus();
    CWnd* GetDlgItem(int nID) const;
    int GetDlgCtrlID() const;
    CWnd* GetParent() const;
    CWnd* GetNextDlgTabItem(CWnd* pWndCtl, BOOL bPrevious = FALSE) const;
    DWORD GetStyle() const;
    DWORD GetExStyle() const;
    BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
    BOOL ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
    void UpdateWindow();
    void Invalidate(BOOL bErase = TRUE);
    BOOL SetForegroundWindow();
    CDC* GetDC();
    int ReleaseDC(CDC* pDC);

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer = nullptr);
    BOOL KillTimer(UINT_PTR nIDEvent);
    int MessageBox(LPCWSTR lpszText, LPCWSTR lpszCaption = nullptr, UINT nType = MB_OK);

    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    void BeginWaitCursor();
    void EndWaitCursor();

    // The message path: PreTranslateMessage sees keyboard and mouse messages of this window and
    // its children before they are dispatched; WindowProc runs the message map, then
    // DefWindowProc (the window's own behaviour).
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void PostNcDestroy() {}
    // The default handling of the message being handled.
    LRESULT Default();

    static const CWnd wndTop, wndBottom, wndTopMost, wndNoTopMost;

protected:
    static const QrmMsgMap* GetThisMessageMap();
    virtual const QrmMsgMap* GetMessageMap() const;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

    // Default handlers: each does the window's default processing.
    void OnClose() { Default(); }
    void OnDestroy() { Default(); }
    void OnPaint() { Default(); }
    void OnTimer(UINT_PTR) { Default(); }
    void OnActivate(UINT, CWnd*, BOOL) { Default(); }
    void OnSetFocus(CWnd*) { Default(); }
    void OnKillFocus(CWnd*) { Default(); }
    void OnChar(UINT, UINT, UINT) { Default(); }
    void OnKeyDown(UINT, UINT, UINT) { Default(); }
    void OnKeyUp(UINT, UINT, UINT) { Default(); }
    void OnLButtonDown(UINT, CPoint) { Default(); }
    void OnLButtonUp(UINT, CPoint) { Default(); }
    void OnLButtonDblClk(UINT, CPoint) { Default(); }
    void OnMouseMove(UINT, CPoint) { Default(); }
    void OnMove(int, int) { Default(); }
    void OnSize(UINT, int, int) { Default(); }
    void OnShowWindow(BOOL, UINT) { Default(); }
    void OnWindowPosChanged(WINDOWPOS*) { Default(); }

private:
    explicit CWnd(HWND special) : m_hWnd(special) {}
    struct CurrentMsg {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    CurrentMsg* m_pCurrentMsg = nullptr;
};

// ---- Data exchange
class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    void Fail() { m_bFailed = TRUE; }
    BOOL m_bFailed = FALSE;
};
// Binds rControl to the dialog's control nIDC (once; later calls leave the binding).
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
void DDX_Check(CDataExchange* pDX, int nIDC, int& value);

// ---- Dialogs
// Templates come from the program's resources (see resources.h), sized in dialog units of the
// template's font.
class CDialog : public CWnd {
public:
    CDialog();
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

    // Runs the dialog modally on the user-interface thread; returns the EndDialog code, or -1
    // when the template is missing, the program is quitting, or the dialog is destroyed (itself
    // or with its owner) before EndDialog.
    virtual INT_PTR DoModal();
    // A modeless dialog; with a parent and the WS_CHILD style a child page inside the parent.
    virtual BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    void EndDialog(int nResult);

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    BOOL PreTranslateMessage(MSG* pMsg) override;

    void GotoDlgCtrl(CWnd* pWndCtrl);
    void NextDlgCtrl() const;
    void PrevDlgCtrl() const;
    // The control Enter presses (IDOK when there is none): the id set by SetDefID, else the
    // button with the default style; DC_HASDEFID in the high word, 0 for none.
    DWORD GetDefID() const;
    // Makes nID the default: that push button takes the default style, the others lose it.
    void SetDefID(UINT nID);

    UINT m_nIDHelp = 0;
    CWnd* m_pParentWnd = nullptr;

protected:
    UINT m_nIDTemplate = 0;
    DECLARE_MESSAGE_MAP()

private:
    BOOL CreateFromTemplate(CWnd* pParentWnd, bool modal);
    BOOL MoveInGroup(MSG* pMsg);
    int m_nModalResult = -1;
    bool m_bModal = false;
    bool m_bEnded = false;
    void* m_pLoop = nullptr; // the running modal loop
};

// ---- Controls: each class speaks to its window through the window's messages.
class CStatic : public CWnd {
public:
    BOOL Create(LPCWSTR lpszText, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                UINT nID = 0xffff);
    // Pictures come from the template (SS_BITMAP with the bitmap's name): no bitmap handles here.
    HBITMAP SetBitmap(HBITMAP hBitmap);
};

class CButton : public CWnd {
public:
    BOOL Create(LPCWSTR lpszCaption, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    int GetCheck() const;
    void SetCheck(int nCheck);
    UINT GetState() const;
    void SetState(BOOL bHighlight);
    UINT GetButtonStyle() const;
    void SetButtonStyle(UINT nStyle, BOOL bRedraw = TRUE);
};

// An owner-drawn button showing one of four pictures: normal, pressed, focused, disabled.
class CBitmapButton : public CButton {
public:
    // Bitmap resources by name (or "#123" / the decimal id); null leaves a picture out.
    BOOL LoadBitmaps(LPCWSTR lpszBitmapResource, LPCWSTR lpszBitmapResourceSel = nullptr,
                     LPCWSTR lpszBitmapResourceFocus = nullptr,
                     LPCWSTR lpszBitmapResourceDisabled = nullptr);
    BOOL LoadBitmaps(UINT nIDBitmapResource, UINT nIDBitmapResourceSel = 0,
                     UINT nIDBitmapResourceFocus = 0, UINT nIDBitmapResourceDisabled = 0);
    BOOL AutoLoad(UINT nID, CWnd* pParent);
    void SizeToContent();
    void PreSubclassWindow() override;

private:
    CString m_strNames[4];
};

class CEdit : public CWnd {
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    void LimitText(int nChars = 0);
    void SetLimitText(UINT nMax) { LimitText(static_cast<int>(nMax)); }
    UINT GetLimitText() const;
    void SetSel(int nStartChar, int nEndChar, BOOL bNoScroll = FALSE);
    void SetSel(DWORD dwSelection, BOOL bNoScroll = FALSE);
    DWORD GetSel() const;
    void GetSel(int& nStartChar, int& nEndChar) const;
    void SetPasswordChar(WCHAR ch);
    BOOL SetReadOnly(BOOL bReadOnly = TRUE);
};

class CComboBox : public CWnd {
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    int AddString(LPCWSTR lpszString);
    int InsertString(int nIndex, LPCWSTR lpszString);
    int DeleteString(UINT nIndex);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int nSelect);
    int GetLBText(int nIndex, LPWSTR lpszText) const;
    void GetLBText(int nIndex, CString& rString) const;
    int GetLBTextLen(int nIndex) const;
    int SetItemData(int nIndex, DWORD_PTR dwItemData);
    DWORD_PTR GetItemData(int nIndex) const;
    int FindString(int nStartAfter, LPCWSTR lpszString) const;
    int FindStringExact(int nIndexStart, LPCWSTR lpszFind) const;
    int SelectString(int nStartAfter, LPCWSTR lpszString);
};

class CListBox : public CWnd {
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    int AddString(LPCWSTR lpszItem);
    int InsertString(int nIndex, LPCWSTR lpszItem);
    int DeleteString(UINT nIndex);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int nSelect);
    int GetText(int nIndex, LPWSTR lpszBuffer) const;
    void GetText(int nIndex, CString& rString) const;
    int GetTextLen(int nIndex) const;
    int SetItemData(int nIndex, DWORD_PTR dwItemData);
    DWORD_PTR GetItemData(int nIndex) const;
    int FindString(int nStartAfter, LPCWSTR lpszItem) const;
    int FindStringExact(int nIndexStart, LPCWSTR lpszFind) const;
    int SelectString(int nStartAfter, LPCWSTR lpszItem);
};

class CTabCtrl : public CWnd {
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    LONG InsertItem(int nItem, LPCWSTR lpszItem);
    LONG InsertItem(int nItem, TCITEMW* pTabCtrlItem);
    BOOL DeleteAllItems();
    int GetItemCount() const;
    int GetCurSel() const;
    int SetCurSel(int nItem); // no notification, as on the device
    BOOL GetItemRect(int nItem, LPRECT lpRect) const;
    // bLarger FALSE: the display area inside a window rectangle; TRUE: the reverse.
    void AdjustRect(BOOL bLarger, LPRECT lpRect);
};

class CProgressCtrl : public CWnd {
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    void SetRange(short nLower, short nUpper);
    void SetRange32(int nLower, int nUpper);
    int SetPos(int nPos);
    int GetPos() const;
    int OffsetPos(int nPos);
    int SetStep(int nStep);
    int StepIt();
};

// ---- Drawing
class CDC {
public:
    CDC() = default;
    virtual ~CDC() = default;
    HDC m_hDC = nullptr;
    HDC GetSafeHdc() const { return m_hDC; }
    int DrawText(const CString& str, LPRECT lpRect, UINT nFormat);
    int DrawText(LPCWSTR lpszString, int nCount, LPRECT lpRect, UINT nFormat);
    int SetBkMode(int nBkMode);
    int GetDeviceCaps(int nIndex) const;
    CSize GetTextExtent(const CString& str) const;
};
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC() override;
    PAINTSTRUCT m_ps{};

private:
    HWND m_hWnd;
};
class CClientDC : public CDC {
public:
    explicit CClientDC(CWnd* pWnd);
    ~CClientDC() override;

private:
    HWND m_hWnd;
};

// The wait cursor for the object's life.
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
    void Restore();

private:
    bool m_bActive;
};

// ---- Threads
typedef UINT (*AFX_THREADPROC)(LPVOID pParam);
// A worker thread. With m_bAutoDelete (the default) the object deletes itself, closing its
// handle, when the routine returns; start it suspended and clear m_bAutoDelete to keep it.
class CWinThread {
public:
    CWinThread() = default;
    virtual ~CWinThread();
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;
    DWORD ResumeThread() { return ::ResumeThread(m_hThread); }
    BOOL SetThreadPriority(int nPriority) { return ::SetThreadPriority(m_hThread, nPriority); }
    int GetThreadPriority() { return ::GetThreadPriority(m_hThread); }
    operator HANDLE() const { return m_hThread; }

    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    BOOL m_bAutoDelete = TRUE;
    CWnd* m_pMainWnd = nullptr;

private:
    AFX_THREADPROC m_pfnThreadProc = nullptr;
    LPVOID m_pThreadParams = nullptr;
    static DWORD Start(LPVOID self);
    friend CWinThread* AfxBeginThread(AFX_THREADPROC, LPVOID, int, UINT, DWORD, LPVOID);
};
// Runs pfnThreadProc(pParam) on a new thread; dwCreateFlags 0 or CREATE_SUSPENDED. Null when the
// thread cannot be started.
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam,
                           int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                           DWORD dwCreateFlags = 0, LPVOID lpSecurityAttrs = nullptr);

// ---- Application
// One static object per program of a class derived from CWinApp. The library's main creates the
// Qt application, runs InitInstance; FALSE ends the program, TRUE runs the message loop until
// PostQuitMessage; ExitInstance follows in both cases and its result is the exit code.
class CWinApp {
public:
    explicit CWinApp(LPCWSTR lpszAppName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    virtual int Run(); // the message loop; returns the PostQuitMessage code
    // The exit code when there is no display to open, before anything else runs.
    virtual int ExitCodeWithoutDisplay() const { return 15; }

    void BeginWaitCursor();
    void EndWaitCursor();

    CWnd* m_pMainWnd = nullptr;
    LPWSTR m_lpCmdLine; // the program's arguments joined with one space each
    LPCWSTR m_pszAppName;
    HINSTANCE m_hInstance = nullptr;

private:
    CString m_strCmdLine, m_strAppName;
    int m_nExitCode = 0;
    friend int QrmWinMain(int argc, char** argv);
};

CWinApp* AfxGetApp();
int AfxMessageBox(LPCWSTR lpszText, UINT nType = MB_OK);
// The library's program entry, called by main (see platform/ui/main.cpp).
int QrmWinMain(int argc, char** argv);
// A program's own "--help" or "--version" as its only argument, answered on standard output
// before any window or display is touched: returns 0 when it was answered (pszUsage is the
// help), -1 otherwise. Any other command line is the program's to read.
int QrmAnswerHelpOrVersion(int argc, char** argv, const char* pszUsage);
