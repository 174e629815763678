// Static controls: texts, pictures and etched lines.
#include <QFrame>
#include <QLabel>

#include "platform/base/lasterror.h"
#include "platform/base/textconv.h"
#include "platform/ui/controls/controls.h"

namespace qrm::ui {

namespace {

// What a wrapping text shows: a run of more characters than fit a line's share, without a
// blank (a program path, a long name), may break at any character instead of running past the
// right edge. The control's text itself stays as it was set.
QString WrappableText(const QString& text) {
    constexpr qsizetype kLongRun = 20; // longer than any word a line should keep whole
    constexpr QChar kBreak(0x200B);    // zero width space: a break opportunity, nothing shown
    QString out;
    for (qsizetype i = 0; i < text.size();) {
        qsizetype end = i;
        while (end < text.size() && !text[end].isSpace())
            ++end;
        if (end - i > kLongRun) {
            for (qsizetype k = i; k < end; ++k) {
                out += text[k];
                if (k + 1 < end && !text[k].isHighSurrogate())
                    out += kBreak;
            }
        } else {
            out += text.mid(i, end - i);
        }
        if (end < text.size())
            out += text[end++];
        i = end;
    }
    return out;
}

} // namespace

QString ShownStaticText(const Win* w, const QString& text) {
    QString shown = (w->style & SS_NOPREFIX) ? text : StripMnemonic(text);
    return (w->style & SS_TYPEMASK) == SS_LEFTNOWORDWRAP ? shown : WrappableText(shown);
}

QWidget* MakeStatic(Win* w, QWidget* parent, const QString& text) {
    UINT type = w->style & SS_TYPEMASK;
    if (type == SS_ETCHEDHORZ) {
        auto* f = new QFrame(parent);
        f->setFrameShape(QFrame::HLine);
        f->setFrameShadow(QFrame::Sunken);
        return f;
    }
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    if (type == SS_BITMAP) {
        l->setPixmap(LoadBitmap(FromQ(text)));
        l->setAlignment((w->style & SS_CENTERIMAGE) ? Qt::AlignCenter
                                                    : Qt::AlignLeft | Qt::AlignTop);
        return l;
    }
    l->setText(ShownStaticText(w, text));
    Qt::Alignment h = type == SS_CENTER  ? Qt::AlignHCenter
                      : type == SS_RIGHT ? Qt::AlignRight
                                         : Qt::AlignLeft;
    l->setAlignment(h | ((w->style & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop));
    l->setWordWrap(type != SS_LEFTNOWORDWRAP);
    if (w->style & SS_SUNKEN)
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return l;
}

LRESULT StaticProc(Win* w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == STM_SETIMAGE) {
        // The layer has no bitmap handles; pictures come from the template (SS_BITMAP).
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    return GenericProc(w, message, wParam, lParam);
}

} // namespace qrm::ui
