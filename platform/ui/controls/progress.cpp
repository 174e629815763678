// The progress bar.
#include "platform/ui/controls/controls.h"
#include <QPainter>
#include <QProgressBar>

namespace qrm::ui {

namespace {

// The device's progress bar: a sunken frame and blocks of the highlight colour. Drawn with solid
// rectangles only: the style's bar (stripes of lines) makes the raster engine start a pool of
// fill threads at its first paint.
class ProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

protected:
    // The frame goes down first, one pixel thick with dark top and left edges and light bottom and
    // right ones, then the blocks inside it.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRect r = rect();
        const QPalette& pal = palette();
        p.fillRect(r, pal.window());
        p.fillRect(QRect(r.left(), r.top(), r.width(), 1), pal.dark());
        p.fillRect(QRect(r.left(), r.top(), 1, r.height()), pal.dark());
        p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), pal.light());
        p.fillRect(QRect(r.right(), r.top(), 1, r.height()), pal.light());
        const QRect inner = r.adjusted(2, 2, -2, -2);
        const int span = maximum() - minimum();
        // An empty range would divide by zero below; the bar then shows its frame alone.
        if (inner.isEmpty() || span <= 0)
            return;
        // Widened before multiplying, since a large range times the width can exceed an int. With
        // 0 to 100, value 50 and an inner width of 200, 100 pixels are filled.
        const int filled =
            static_cast<int>(static_cast<long long>(value() - minimum()) * inner.width() / span);
        // An inner height of 12 gives blocks 8 wide, 10 apart. With 25 pixels filled they start at
        // 0, 10 and 20, and the last is cut to 5.
        const int block = std::max(2, inner.height() * 2 / 3), gap = 2;
        const QColor colour = isEnabled() ? pal.color(QPalette::Highlight)
                                          : pal.color(QPalette::Disabled, QPalette::Highlight);
        for (int x = 0; x < filled; x += block + gap)
            p.fillRect(
                QRect(inner.left() + x, inner.top(), std::min(block, filled - x), inner.height()),
                colour);
    }
};

} // namespace

QWidget* MakeProgress(QWidget* parent) {
    auto* p = new ProgressBar(parent);
    p->setRange(0, 100);
    p->setValue(0);
    p->setTextVisible(false);
    return p;
}

LRESULT ProgressProc(Win* w, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* p = qobject_cast<QProgressBar*>(w->widget.data());
    if (!p)
        return GenericProc(w, message, wParam, lParam);
    int pos = p->value();
    // QProgressBar ignores a value outside its range, so it is clamped to the nearer end first.
    auto setPos = [&](int v) { p->setValue(std::clamp(v, w->rangeMin, w->rangeMax)); };
    switch (message) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
        LRESULT old = MAKELRESULT(w->rangeMin, w->rangeMax);
        int lo = message == PBM_SETRANGE ? LOWORD(lParam) : static_cast<int>(wParam);
        int hi = message == PBM_SETRANGE ? HIWORD(lParam) : static_cast<int>(lParam);
        // Keeps the range at least 1 wide, which the clamp and the remainders in PBM_STEPIT rely
        // on.
        if (lo >= hi)
            hi = lo + 1;
        w->rangeMin = lo, w->rangeMax = hi;
        p->setRange(lo, hi);
        // setRange resets a value that no longer fits, so the position read earlier is put back:
        // 80 becomes 50 in a range of 0 to 50.
        setPos(pos);
        return old;
    }
    case PBM_SETPOS:
        setPos(static_cast<int>(wParam));
        return pos;
    case PBM_DELTAPOS:
        setPos(pos + static_cast<int>(wParam));
        return pos;
    case PBM_GETPOS:
        return pos;
    case PBM_SETSTEP: {
        int old = w->step;
        w->step = static_cast<int>(wParam);
        return old;
    }
    case PBM_STEPIT: {
        // Past the end the bar starts over from the beginning.
        int next = pos + w->step;
        int span = w->rangeMax - w->rangeMin;
        // From 95 a step of 10 gives 105 and wraps to 5; landing exactly on 100 stays there.
        if (next > w->rangeMax)
            next = w->rangeMin + (next - w->rangeMax) % span;
        // A negative step wraps from the other end: 3 with a step of -10 gives -7, then 93.
        if (next < w->rangeMin)
            next = w->rangeMax - (w->rangeMin - next) % span;
        setPos(next);
        return pos;
    }
    default:
        return GenericProc(w, message, wParam, lParam);
    }
}

} // namespace qrm::ui
