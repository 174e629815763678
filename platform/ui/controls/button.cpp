// Buttons: push buttons, check boxes, radio buttons, group boxes and the owner-drawn picture
// button.
#include "platform/ui/controls/controls.h"
#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>

namespace qrm::ui {

namespace {

// Owner-drawn button with four pictures.
class BitmapButton : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;
    // Null entries are allowed; painting then falls back to the normal picture.
    QPixmap pictures[4]; // normal, pressed, focused, disabled
    QSize sizeHint() const override {
        return pictures[0].isNull() ? QSize(16, 16) : pictures[0].size();
    }

protected:
    // Disabled wins over pressed, and pressed over focused: a pressed button that also has focus
    // shows picture 1. If the picture for the winning state is null, the next state is tried.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QPixmap* pm = &pictures[0];
        if (!isEnabled() && !pictures[3].isNull())
            pm = &pictures[3];
        else if (isDown() && !pictures[1].isNull())
            pm = &pictures[1];
        else if (hasFocus() && !pictures[2].isNull())
            pm = &pictures[2];
        if (pm->isNull()) {
            p.fillRect(rect(), palette().button());
            p.drawText(rect(), Qt::AlignCenter, text());
        } else {
            p.drawPixmap(0, 0, *pm);
        }
    }
};

// Unchecks the other auto radio buttons in w's group. setChecked does not emit clicked, so the
// siblings send no BN_CLICKED.
void AutoRadioClicked(Win* w) {
    for (HWND h : GroupOf(w)) {
        Win* s = Lookup(h);
        if (s != w && s->kind == Kind::Button && ButtonType(s) == BS_AUTORADIOBUTTON)
            if (auto* b = qobject_cast<QAbstractButton*>(s->widget.data()))
                b->setChecked(false);
    }
}

} // namespace

// Reads the type from the current style, so a change made by BM_SETSTYLE affects the next click.
UINT ButtonType(const Win* w) {
    return w->style & BS_TYPEMASK;
}

QWidget* MakeButton(Win* w, QWidget* parent, const QString& text) {
    UINT type = ButtonType(w);
    QAbstractButton* b = nullptr;
    switch (type) {
    case BS_GROUPBOX: {
        auto* g = new QGroupBox(text, parent);
        // Returns before the click connection below, since QGroupBox is not a QAbstractButton. For
        // the same reason ButtonProc passes its messages to GenericProc.
        g->setFocusPolicy(Qt::NoFocus);
        return g;
    }
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
        b = new QCheckBox(text, parent);
        break;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: {
        auto* r = new QRadioButton(text, parent);
        r->setAutoExclusive(false); // groups follow WS_GROUP, not the Qt parent
        b = r;
        break;
    }
    case BS_OWNERDRAW:
        b = new BitmapButton(parent);
        b->setText(text);
        break;
    default: {
        auto* p = new QPushButton(text, parent);
        p->setAutoDefault(false);
        p->setDefault(type == BS_DEFPUSHBUTTON);
        b = p;
    }
    }
    HWND hwnd = nullptr; // set once registered; the lambda looks the window up by widget
    (void)hwnd;
    // Qt has already toggled a checkable button when clicked arrives, so the handler corrects the
    // state first and notifies the parent last, letting the parent read the final value.
    QObject::connect(b, &QAbstractButton::clicked, b, [b](bool) {
        Win* self = LookupWidget(b);
        if (!self)
            return;
        UINT t = ButtonType(self);
        if (t == BS_AUTORADIOBUTTON) {
            // With auto-exclusive off, clicking a checked radio button unchecks it; this checks it
            // again.
            b->setChecked(true);
            AutoRadioClicked(self);
        } else if (t == BS_CHECKBOX || t == BS_RADIOBUTTON) {
            b->setChecked(!b->isChecked()); // plain check boxes change only when told to
        }
        NotifyParent(self, BN_CLICKED);
    });
    return b;
}

LRESULT ButtonProc(Win* w, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* b = qobject_cast<QAbstractButton*>(w->widget.data());
    if (!b)
        return GenericProc(w, message, wParam, lParam);
    switch (message) {
    case BM_GETCHECK:
        return b->isCheckable() && b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    // Only BST_CHECKED checks the button; any other value clears it. No BN_CLICKED follows, and
    // other radio buttons in the group keep their state.
    case BM_SETCHECK:
        if (b->isCheckable())
            b->setChecked(wParam == BST_CHECKED);
        return 0;
    case BM_GETSTATE:
        return (b->isCheckable() && b->isChecked() ? BST_CHECKED : 0) |
               (b->isDown() ? BST_PUSHED : 0) | (b->hasFocus() ? BST_FOCUS : 0);
    case BM_SETSTATE:
        b->setDown(wParam != 0);
        return 0;
    case BM_SETSTYLE: {
        // Replaces the low 16 bits and keeps the window style above them: 0x50010000 with wParam 1
        // gives 0x50010001, a default push button. The Qt widget is not recreated.
        w->style = (w->style & ~0xFFFFu) | static_cast<DWORD>(wParam & 0xFFFF);
        if (auto* p = qobject_cast<QPushButton*>(b)) {
            p->setDefault(ButtonType(w) == BS_DEFPUSHBUTTON);
            if (lParam)
                p->update();
        }
        return 0;
    }
    // click() emits clicked, so the parent is notified just as for a mouse click.
    case BM_CLICK:
        if (b->isEnabled())
            b->click();
        return 0;
    default:
        return GenericProc(w, message, wParam, lParam);
    }
}

// Bitmap button pictures (called by CBitmapButton).
bool SetButtonPictures(HWND hwnd, const CString names[4]) {
    return RunOnUi([&]() -> bool {
        Win* w = Lookup(hwnd);
        // BitmapButton has no Q_OBJECT macro, so qobject_cast cannot identify it.
        auto* b = w ? dynamic_cast<BitmapButton*>(w->widget.data()) : nullptr;
        if (!b)
            return false;
        for (int i = 0; i < 4; ++i)
            b->pictures[i] = names[i].IsEmpty() ? QPixmap() : LoadBitmap(names[i].str());
        // Must follow the loading loop, because sizeHint reads the new normal picture.
        if (b->property("qrmSizeToPictures").toBool())
            b->resize(b->sizeHint());
        b->update();
        // Only the normal picture decides the result; the other three may fail to load.
        return !b->pictures[0].isNull();
    });
}

void SizeButtonToContent(HWND hwnd) {
    RunOnUi([&] {
        Win* w = Lookup(hwnd);
        if (w && w->widget)
            w->widget->resize(w->widget->sizeHint());
    });
}

} // namespace qrm::ui
