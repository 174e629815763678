// The tab control.
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTabBar>

#include "platform/base/textconv.h"
#include "platform/ui/controls/controls.h"

namespace qrm::ui {

namespace {

class TabBar : public QTabBar {
public:
    using QTabBar::QTabBar;
    // A selection the user makes: the owner may veto it on TCN_SELCHANGING.
    void UserSelect(int index) {
        Win* w = LookupWidget(this);
        if (!w || index < 0 || index >= count() || index == currentIndex())
            return;
        if (NotifyParentNm(w, TCN_SELCHANGING))
            return;
        if (!(w = LookupWidget(this)))
            return;
        {
            Silent s(w);
            setCurrentIndex(index);
        }
        NotifyParentNm(w, TCN_SELCHANGE);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        int i = tabAt(e->position().toPoint());
        if (i >= 0)
            UserSelect(i);
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Left)
            UserSelect(currentIndex() - 1);
        else if (e->key() == Qt::Key_Right)
            UserSelect(currentIndex() + 1);
        else
            QTabBar::keyPressEvent(e);
    }
    void wheelEvent(QWheelEvent* e) override { e->ignore(); }
};

// The tab control: the row of tabs over a framed display area that holds the pages.
class TabControl : public QWidget {
public:
    explicit TabControl(QWidget* parent) : QWidget(parent) {
        frame = new QFrame(this);
        frame->setFrameShape(QFrame::StyledPanel);
        bar = new TabBar(this);
        bar->setDrawBase(false);
        bar->setExpanding(false);
        setFocusProxy(bar);
    }
    TabBar* bar;
    QFrame* frame;
    int BarHeight() const { return bar->sizeHint().height(); }
    // The tab row's height follows its tabs: none gives an empty row, the first one makes it
    // grow, also once the control is shown (a resize to the same size does not lay it out).
    void Layout() {
        int h = BarHeight();
        bar->setGeometry(0, 0, width(), h);
        frame->setGeometry(0, h - 1, width(), height() - h + 1);
        frame->lower();
    }

protected:
    void resizeEvent(QResizeEvent*) override { Layout(); }
};

} // namespace

QWidget* MakeTab(QWidget* parent) {
    return new TabControl(parent);
}

void FocusTabRowOnly(QWidget* q) {
    if (auto* tab = dynamic_cast<TabControl*>(q)) {
        // Clicks focus the tab row only; a click on a page's label must not reach the control.
        // (Qt hands a policy on to the focus proxy, so the row's is set last.)
        Qt::FocusPolicy policy = q->focusPolicy();
        q->setFocusPolicy(Qt::NoFocus);
        tab->bar->setFocusPolicy(policy);
    }
}

LRESULT TabProc(Win* w, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* t = dynamic_cast<TabControl*>(w->widget.data());
    if (!t)
        return GenericProc(w, message, wParam, lParam);
    TabBar* bar = t->bar;
    int index = static_cast<int>(static_cast<intptr_t>(wParam));
    Silent silent(w);
    switch (message) {
    case TCM_INSERTITEMW: {
        auto* item = reinterpret_cast<const TCITEMW*>(lParam);
        if (!item || index < 0)
            return -1;
        QString text = (item->mask & TCIF_TEXT) ? StripMnemonic(ToQ(item->pszText)) : QString();
        int at = bar->insertTab(std::min(index, bar->count()), text);
        t->Layout();
        return at;
    }
    case TCM_DELETEALLITEMS:
        while (bar->count())
            bar->removeTab(0);
        t->Layout();
        return TRUE;
    case TCM_DELETEITEM:
        if (index < 0 || index >= bar->count())
            return FALSE;
        bar->removeTab(index);
        t->Layout();
        return TRUE;
    case TCM_GETITEMCOUNT:
        return bar->count();
    case TCM_GETCURSEL:
        return bar->count() ? bar->currentIndex() : -1;
    case TCM_SETCURSEL: {
        if (index < 0 || index >= bar->count())
            return -1;
        int previous = bar->currentIndex();
        bar->setCurrentIndex(index);
        return previous;
    }
    case TCM_GETITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (!r || index < 0 || index >= bar->count())
            return FALSE;
        QRect q = bar->tabRect(index).translated(bar->pos());
        SetRect(r, q.left(), q.top(), q.left() + q.width(), q.top() + q.height());
        return TRUE;
    }
    case TCM_ADJUSTRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (!r)
            return 0;
        int top = t->BarHeight() + 1, edge = 2;
        if (wParam)
            r->left -= edge, r->right += edge, r->top -= top, r->bottom += edge;
        else
            r->left += edge, r->right -= edge, r->top += top, r->bottom -= edge;
        return 0;
    }
    default:
        return GenericProc(w, message, wParam, lParam);
    }
}

} // namespace qrm::ui
