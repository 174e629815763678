// Single-line edit fields.
#include <QKeyEvent>
#include <QLineEdit>

#include "platform/base/textconv.h"
#include "platform/ui/controls/controls.h"

namespace qrm::ui {

// Qt's maximum length holds EM_LIMITTEXT for every way a person enters text (typing, paste,
// drop, input methods): the part that does not fit is cut, as on the device. The program's own
// text is not limited, so the maximum never falls below the text the field holds.
void FitMaxLength(Win* w, QLineEdit* e, qsizetype length) {
    int max = static_cast<int>(std::max<qsizetype>(w->limit, length));
    if (e->maxLength() == max)
        return;
    // A new maximum makes Qt set its text again, which forgets the cursor and the selection.
    int start = e->selectionStart(), cursor = e->cursorPosition();
    int selected = static_cast<int>(e->selectedText().size());
    e->setMaxLength(max);
    if (selected == 0)
        e->setCursorPosition(cursor);
    else if (cursor == start)
        e->setSelection(start + selected, -selected);
    else
        e->setSelection(start, selected);
}

QWidget* MakeEdit(Win* w, QWidget* parent, const QString& text) {
    auto* e = new QLineEdit(text, parent);
    FitMaxLength(w, e, text.size());
    if (w->style & ES_PASSWORD)
        e->setEchoMode(QLineEdit::Password);
    if (w->style & ES_READONLY)
        e->setReadOnly(true);
    e->setFrame((w->style & WS_BORDER) || (w->exStyle & WS_EX_CLIENTEDGE));
    e->setAlignment((w->style & ES_CENTER)  ? Qt::AlignHCenter
                    : (w->style & ES_RIGHT) ? Qt::AlignRight
                                            : Qt::AlignLeft);
    QObject::connect(e, &QLineEdit::textChanged, e, [e] {
        Win* self = LookupWidget(e);
        if (self && e->maxLength() > self->limit) // a text over the limit has become shorter
            FitMaxLength(self, e, e->text().size());
        NotifyParent(self, EN_CHANGE);
    });
    // What a person puts into a single line (a paste, a drop) loses its line breaks, tabs and
    // other control characters, as desktop fields do; the program's own texts stay as they are.
    QObject::connect(e, &QLineEdit::textEdited, e, [e](const QString& text) {
        QString clean;
        int cursor = e->cursorPosition(), cursorAfter = cursor;
        for (int i = 0; i < text.size(); ++i) {
            if (!qrm::IsControlUnit(text[i].unicode()))
                clean += text[i];
            else if (i < cursor)
                --cursorAfter;
        }
        if (clean.size() == text.size())
            return;
        e->setText(clean);
        e->setCursorPosition(cursorAfter);
    });
    // Qt cut an insertion at the maximum (typing stops before it, in EditProc).
    QObject::connect(e, &QLineEdit::inputRejected, e,
                     [e] { NotifyParent(LookupWidget(e), EN_MAXTEXT); });
    return e;
}

LRESULT EditProc(Win* w, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* e = qobject_cast<QLineEdit*>(w->widget.data());
    if (!e)
        return GenericProc(w, message, wParam, lParam);
    switch (message) {
    case EM_LIMITTEXT:
        w->limit =
            wParam == 0 ? 0x7FFFFFFE : static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFE));
        FitMaxLength(w, e, e->text().size());
        return 0;
    case EM_GETLIMITTEXT:
        return w->limit;
    case EM_SETSEL: {
        int len = static_cast<int>(e->text().size());
        int start = static_cast<int>(static_cast<intptr_t>(wParam));
        int end = static_cast<int>(lParam);
        if (start == -1) {
            e->deselect();
            return 0;
        }
        if (end < 0 || end > len)
            end = len;
        start = std::clamp(start, 0, len);
        if (start > end)
            std::swap(start, end);
        e->setSelection(start, end - start);
        return 0;
    }
    case EM_GETSEL: {
        int start = e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
        int end = start + static_cast<int>(e->selectedText().size());
        if (wParam)
            *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(start);
        if (lParam)
            *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(end);
        return MAKELRESULT(start, end);
    }
    case EM_SCROLLCARET:
        return TRUE; // the field keeps its cursor in view by itself
    case EM_SETPASSWORDCHAR:
        e->setEchoMode(wParam ? QLineEdit::Password : QLineEdit::Normal);
        return 0;
    case EM_SETREADONLY:
        e->setReadOnly(wParam != 0);
        return TRUE;
    case WM_CHAR: {
        WCHAR ch = static_cast<WCHAR>(wParam);
        if (ch != VK_BACK && ch < 0x20)
            return 0;
        // The second half of a pair was checked with the first (and goes nowhere without it).
        if (ch != VK_BACK && !QChar::isLowSurrogate(ch) && !e->isReadOnly()) {
            if ((w->style & ES_NUMBER) && !(ch >= u'0' && ch <= u'9')) {
                MessageBeep(0);
                return 0;
            }
            int kept = static_cast<int>(e->text().size() - e->selectedText().size());
            if (kept + (QChar::isHighSurrogate(ch) ? 2 : 1) > w->limit) {
                NotifyParent(w, EN_MAXTEXT);
                return 0;
            }
        }
        KeyDefault(w, message, wParam);
        return 0;
    }
    default:
        return GenericProc(w, message, wParam, lParam);
    }
}

} // namespace qrm::ui
