// The controls: Qt widgets behind the window classes, and each class's own message handling.
#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>

#include "platform/base/textconv.h"
#include "platform/ui/internal.h"

namespace qrm::ui {

// Backs Win32-style control windows with Qt widgets and answers their messages on those widgets.
// CreateControl chooses a kind from the class name, builds the widget and registers a Win record
// that ties handle, styles, widget and C++ object together. Messages then come in through DefProc,
// which routes them by kind; what a class handler does not know goes on to GenericProc for text,
// closing and raw input. In the other direction, Qt signals look the Win up by its widget and
// notify the parent, with the Win's silent flag marking changes made by the program.
// InstallFocusNotices needs a running QApplication before focus moves can turn into messages.
LRESULT GenericProc(Win* win, UINT message, WPARAM wParam, LPARAM lParam);

namespace {

// A change the program makes: Win32 sends no selection notification for it.
struct Silent {
    // The earlier flag is kept and put back rather than cleared, so a guard inside another one
    // does not end the outer one's silence. The Win must outlive the guard, which writes to it on
    // leaving the scope.
    explicit Silent(Win* w) : win(w), old(w->silent) { w->silent = true; }
    ~Silent() { win->silent = old; }
    Win* win;
    bool old;
};

// The type is a number in the low style bits, not a set of flags, so it has to be masked out and
// compared as a whole. It is read from the Win at each use because BM_SETSTYLE can change it
// later.
UINT ButtonType(const Win* w) {
    return w->style & BS_TYPEMASK;
}

// Owner-drawn button with four pictures.
class BitmapButton : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;
    // A null pixmap means that no picture exists for that state. SetButtonPictures fills the array
    // in this same order.
    QPixmap pictures[4]; // normal, pressed, focused, disabled
    // The normal picture alone decides the size. CreateControl asks for this before pictures are
    // loaded and so gets 16 by 16; SetButtonPictures asks again afterwards.
    QSize sizeHint() const override {
        return pictures[0].isNull() ? QSize(16, 16) : pictures[0].size();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QPixmap* pm = &pictures[0];
        // Disabled goes before pressed, and pressed before focused. A state without a picture of
        // its own falls through to the next test and ends at the normal picture.
        if (!isEnabled() && !pictures[3].isNull())
            pm = &pictures[3];
        else if (isDown() && !pictures[1].isNull())
            pm = &pictures[1];
        else if (hasFocus() && !pictures[2].isNull())
            pm = &pictures[2];
        // Reached when the chosen picture is the normal one and it is missing: the button then
        // shows its text on a plain background, so it can still be seen and used.
        if (pm->isNull()) {
            p.fillRect(rect(), palette().button());
            p.drawText(rect(), Qt::AlignCenter, text());
        } else {
            p.drawPixmap(0, 0, *pm);
        }
    }
};

// The device's progress bar: a sunken frame and blocks of the highlight colour. Drawn with solid
// rectangles only: the style's bar (stripes of lines) makes the raster engine start a pool of
// fill threads at its first paint.
class ProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRect r = rect();
        const QPalette& pal = palette();
        p.fillRect(r, pal.window());
        p.fillRect(QRect(r.left(), r.top(), r.width(), 1), pal.dark());
        p.fillRect(QRect(r.left(), r.top(), 1, r.height()), pal.dark());
        p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), pal.light());
        p.fillRect(QRect(r.right(), r.top(), 1, r.height()), pal.light());
        // The one-pixel frame plus one pixel of space on each side: a bar 100 wide leaves 96 for
        // the blocks.
        const QRect inner = r.adjusted(2, 2, -2, -2);
        const int span = maximum() - minimum();
        // Guards the division by span below and skips bars too small to have an inside.
        if (inner.isEmpty() || span <= 0)
            return;
        // The product is taken in 64 bits, as a wide range times the width can exceed an int. With
        // range 0 to 100, value 45 and an inner width of 96 this gives 45 * 96 / 100 = 43 pixels.
        const int filled =
            static_cast<int>(static_cast<long long>(value() - minimum()) * inner.width() / span);
        // Blocks are two thirds as wide as they are high, and at least 2 so that a very flat bar
        // still advances: a height of 12 gives blocks of 8 and a step of 10.
        const int block = std::max(2, inner.height() * 2 / 3), gap = 2;
        const QColor colour = isEnabled() ? pal.color(QPalette::Highlight)
                                          : pal.color(QPalette::Disabled, QPalette::Highlight);
        // The last block is cut at the filled width, so progress shows in pixels and not in whole
        // blocks: with 43 filled and a step of 10, the block at 40 is 3 wide.
        for (int x = 0; x < filled; x += block + gap)
            p.fillRect(
                QRect(inner.left() + x, inner.top(), std::min(block, filled - x), inner.height()),
                colour);
    }
};

// A tab row that takes over mouse and arrow keys from QTabBar, so that a person's selection passes
// through UserSelect and the owner is asked before the tab changes.
class TabBar : public QTabBar {
public:
    using QTabBar::QTabBar;
    // A selection the user makes: the owner may veto it on TCN_SELCHANGING.
    void UserSelect(int index) {
        Win* w = LookupWidget(this);
        // The arrow keys pass the neighbouring index unchecked, so -1 and count() arrive here at
        // the two ends and are dropped. Choosing the current tab again sends nothing.
        if (!w || index < 0 || index >= count() || index == currentIndex())
            return;
        if (NotifyParentNm(w, TCN_SELCHANGING))
            return;
        // The owner's handler for TCN_SELCHANGING may have destroyed the control, so the earlier
        // pointer is not reused.
        if (!(w = LookupWidget(this)))
            return;
        {
            // The guard ends with this block, before TCN_SELCHANGE goes out, so the silence covers
            // the tab change and not the notification that follows it.
            Silent s(w);
            setCurrentIndex(index);
        }
        NotifyParentNm(w, TCN_SELCHANGE);
    }

protected:
    // The base class is not called: it would select the tab by itself before the owner had a
    // chance to refuse.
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
    // QTabBar would change tabs on the wheel without asking the owner. Ignoring the event lets it
    // travel on to the parent widget.
    void wheelEvent(QWheelEvent* e) override { e->ignore(); }
};

// The tab control: the row of tabs over a framed display area that holds the pages.
class TabControl : public QWidget {
public:
    // The focus proxy makes focus given to the control land on the tab row. KeyDefault follows the
    // same proxy when it picks the receiver of a key.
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
        // The frame starts one pixel inside the row so that their edges join: with a row 24 high
        // in a control of 100, the frame begins at 23 and is 77 high. It is lowered so that it
        // covers neither the tabs nor the pages.
        int h = BarHeight();
        bar->setGeometry(0, 0, width(), h);
        frame->setGeometry(0, h - 1, width(), height() - h + 1);
        frame->lower();
    }

protected:
    void resizeEvent(QResizeEvent*) override { Layout(); }
};

// Gives a null pixmap when the name is unknown or the data cannot be decoded; callers test
// isNull() and need no other error path.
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
        // The byte array refers to the resource data without copying it, and the buffer refers to
        // the array, so both have to live until read() has returned the decoded image.
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer, format);
        reader.setAutoDetectImageFormat(false);
        pm = QPixmap::fromImage(reader.read());
    }
    // The second attempt lets Qt detect the format from the content. It costs more, so it is made
    // after the told format has failed or when there was none.
    if (pm.isNull()) // no format, or a file whose name does not tell its format
        pm.loadFromData(data, static_cast<uint>(size));
    return pm;
}

// Clears the other automatic radio buttons in w's group; w itself is set by the caller. setChecked
// does not emit clicked, so the cleared buttons send no BN_CLICKED. Plain radio buttons in the
// same group are left to the program.
void AutoRadioClicked(Win* w) {
    for (HWND h : GroupOf(w)) {
        Win* s = Lookup(h);
        if (s != w && s->kind == Kind::Button && ButtonType(s) == BS_AUTORADIOBUTTON)
            if (auto* b = qobject_cast<QAbstractButton*>(s->widget.data()))
                b->setChecked(false);
    }
}

QWidget* MakeButton(Win* w, QWidget* parent, const QString& text) {
    UINT type = ButtonType(w);
    QAbstractButton* b = nullptr;
    switch (type) {
    // A group box is not a QAbstractButton, so it returns before the click handler is connected,
    // and ButtonProc later hands its messages to GenericProc.
    case BS_GROUPBOX: {
        auto* g = new QGroupBox(text, parent);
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
        // The text is set although pictures normally cover it: the button paints it when no
        // picture is loaded, and WidgetText returns it.
        b = new BitmapButton(parent);
        b->setText(text);
        break;
    default: {
        auto* p = new QPushButton(text, parent);
        // Qt turns this on for push buttons inside a QDialog, where the focused button would then
        // take over as default. Here the default follows BS_DEFPUSHBUTTON alone.
        p->setAutoDefault(false);
        p->setDefault(type == BS_DEFPUSHBUTTON);
        b = p;
    }
    }
    HWND hwnd = nullptr; // set once registered; the lambda looks the window up by widget
    (void)hwnd;
    // Qt has already toggled a checkable button when clicked arrives, so the branches below
    // correct that toggle by type; for an automatic check box it simply stands. BM_CLICK goes
    // through the same signal, so a click by the program acts like one by a person.
    QObject::connect(b, &QAbstractButton::clicked, b, [b](bool) {
        Win* self = LookupWidget(b);
        if (!self)
            return;
        UINT t = ButtonType(self);
        if (t == BS_AUTORADIOBUTTON) {
            // Without Qt's exclusivity, a click on a radio button that is already checked has just
            // unchecked it; this sets it again.
            b->setChecked(true);
            AutoRadioClicked(self);
        } else if (t == BS_CHECKBOX || t == BS_RADIOBUTTON) {
            b->setChecked(!b->isChecked()); // plain check boxes change only when told to
        }
        // Comes last, so the parent's handler reads the final check states, and because that
        // handler may destroy the button.
        NotifyParent(self, BN_CLICKED);
    });
    return b;
}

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
        // A run of 20 characters is copied as it is; one of 21 gets a break after each of its
        // first 20 characters, provided no surrogate pairs are among them.
        if (end - i > kLongRun) {
            for (qsizetype k = i; k < end; ++k) {
                out += text[k];
                // No break after the last character, where the run ends anyway, nor after a high
                // surrogate, where it would tear a pair apart and spoil the character.
                if (k + 1 < end && !text[k].isHighSurrogate())
                    out += kBreak;
            }
        } else {
            out += text.mid(i, end - i);
        }
        // Copies the blank that ended the run. This also moves the loop on when i already stands
        // on a blank and the run is empty.
        if (end < text.size())
            out += text[end++];
        i = end;
    }
    return out;
}

// Turns a control's text into what its label displays. The result can differ from the text set, so
// it is never read back: the original is kept in the widget's qrmText property. A static that does
// not wrap gets no break characters, having no use for them.
QString ShownStaticText(const Win* w, const QString& text) {
    QString shown = (w->style & SS_NOPREFIX) ? text : StripMnemonic(text);
    return (w->style & SS_TYPEMASK) == SS_LEFTNOWORDWRAP ? shown : WrappableText(shown);
}

QWidget* MakeStatic(Win* w, QWidget* parent, const QString& text) {
    UINT type = w->style & SS_TYPEMASK;
    // The line is a QFrame and not a QLabel, so the label branches in WidgetText and SetWidgetText
    // do not apply to it.
    if (type == SS_ETCHEDHORZ) {
        auto* f = new QFrame(parent);
        f->setFrameShape(QFrame::HLine);
        f->setFrameShadow(QFrame::Sunken);
        return f;
    }
    auto* l = new QLabel(parent);
    // Otherwise QLabel guesses, and a text that looks like markup would be shown as rich text.
    l->setTextFormat(Qt::PlainText);
    if (type == SS_BITMAP) {
        // For a bitmap static the template's text is the picture's name, not something to display.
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

// Qt's maximum length holds EM_LIMITTEXT for every way a person enters text (typing, paste,
// drop, input methods): the part that does not fit is cut, as on the device. The program's own
// text is not limited, so the maximum never falls below the text the field holds.
void FitMaxLength(Win* w, QLineEdit* e, qsizetype length) {
    // With a limit of 5 and a program text of 8 characters the maximum becomes 8. As the person
    // deletes, the textChanged handler calls this again and it follows down to 7, 6 and at last 5,
    // where it stays.
    int max = static_cast<int>(std::max<qsizetype>(w->limit, length));
    if (e->maxLength() == max)
        return;
    // A new maximum makes Qt set its text again, which forgets the cursor and the selection.
    int start = e->selectionStart(), cursor = e->cursorPosition();
    // The length is taken before setMaxLength, since the selection is gone afterwards.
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
    // The first text goes in before the signals are connected, so creating a field sends no
    // EN_CHANGE.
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
    // Fires for the program's texts as well as for typing, so WM_SETTEXT also leads to EN_CHANGE.
    // The maximum is adjusted before the parent is told, because the parent's handler may destroy
    // the field.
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
        // Each character removed before the cursor moves it one to the left: with the cursor at 5
        // and one control character at index 2, it ends at 4.
        int cursor = e->cursorPosition(), cursorAfter = cursor;
        for (int i = 0; i < text.size(); ++i) {
            if (!qrm::IsControlUnit(text[i].unicode()))
                clean += text[i];
            else if (i < cursor)
                --cursorAfter;
        }
        // Nothing was removed. Returning here leaves ordinary typing alone, as setText would drop
        // the undo history.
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

QWidget* MakeCombo(Win* w, QWidget* parent) {
    auto* c = new QComboBox(parent);
    // The type bits are compared as a whole, because CBS_DROPDOWNLIST contains the bit of
    // CBS_DROPDOWN and a simple bit test would give it a text field too.
    c->setEditable((w->style & 3) == CBS_DROPDOWN);
    // Keeps Enter in the text field from adding what was typed to the list.
    c->setInsertPolicy(QComboBox::NoInsert);
    // Qt emits this for changes by the program as well; ListProc holds a Silent guard while it
    // makes those.
    QObject::connect(c, &QComboBox::currentIndexChanged, c,
                     [c](int) { NotifyParent(LookupWidget(c), CBN_SELCHANGE); });
    return c;
}

QWidget* MakeList(QWidget* parent) {
    auto* l = new QListWidget(parent);
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    // The selection, not the current row: focus alone makes a row current without selecting it.
    QObject::connect(l, &QListWidget::itemSelectionChanged, l,
                     [l] { NotifyParent(LookupWidget(l), LBN_SELCHANGE); });
    QObject::connect(l, &QListWidget::itemDoubleClicked, l,
                     [l](QListWidgetItem*) { NotifyParent(LookupWidget(l), LBN_DBLCLK); });
    return l;
}

// Supplies the C++ object that a control has from its creation on, of the class matching its kind.
// CreateControl stores it in the Win, which owns it, and gives it the handle after registration.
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

// Class names are compared without regard to case, so the constants below must be written in the
// form FoldCase produces. A name not listed is no error: it becomes a plain window.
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

// ---- Lists shared by combo and list boxes
struct ListOps {
    // One of the two pointers is set and the other null. The methods test combo alone, so ListProc
    // makes sure beforehand that at least one is there.
    QComboBox* combo = nullptr;
    QListWidget* list = nullptr;
    int Count() const { return combo ? combo->count() : list->count(); }
    // The list branch dereferences item(i), which is null outside the list, so callers check the
    // index first. The same holds for Data and SetData.
    QString Text(int i) const { return combo ? combo->itemText(i) : list->item(i)->text(); }
    void Insert(int i, const QString& s) {
        if (combo)
            combo->insertItem(i, s);
        else
            list->insertItem(i, s);
    }
    void Remove(int i) {
        if (combo)
            combo->removeItem(i);
        else
            delete list->takeItem(i);
    }
    void Clear() {
        if (combo)
            combo->clear();
        else
            list->clear();
    }
    // A list box answers with its selected item, not its current row, as focus can make a row
    // current that nobody has selected. -1 means no selection, the same as for a combo box.
    int Current() const {
        if (combo)
            return combo->currentIndex();
        const QList<QListWidgetItem*> selected = list->selectedItems();
        return selected.isEmpty() ? -1 : list->row(selected.first());
    }
    void SetCurrent(int i) {
        if (combo) {
            combo->setCurrentIndex(i);
        } else {
            list->setCurrentRow(i);
            // Making no row current does not by itself promise an empty selection, so it is
            // cleared explicitly.
            if (i < 0)
                list->clearSelection();
        }
    }
    // An item that was never given data holds an invalid QVariant, which converts to 0.
    quint64 Data(int i) const {
        QVariant v = combo ? combo->itemData(i) : list->item(i)->data(Qt::UserRole);
        return v.toULongLong();
    }
    void SetData(int i, quint64 d) {
        if (combo)
            combo->setItemData(i, QVariant::fromValue(d));
        else
            list->item(i)->setData(Qt::UserRole, QVariant::fromValue(d));
    }
};

// The message numbers of the two classes, so that one handler serves both.
struct ListMessages {
    // The tables below fill these fields by position, so a new message has to be added at the same
    // place here and in both tables.
    UINT add, insert, remove, reset, count, getCur, setCur, getText, getTextLen, find, findExact,
        select, getData, setData;
    DWORD sortStyle;
};
const ListMessages kComboMessages{
    CB_ADDSTRING,       CB_INSERTSTRING, CB_DELETESTRING, CB_RESETCONTENT, CB_GETCOUNT,
    CB_GETCURSEL,       CB_SETCURSEL,    CB_GETLBTEXT,    CB_GETLBTEXTLEN, CB_FINDSTRING,
    CB_FINDSTRINGEXACT, CB_SELECTSTRING, CB_GETITEMDATA,  CB_SETITEMDATA,  CBS_SORT};
const ListMessages kListMessages{
    LB_ADDSTRING,       LB_INSERTSTRING, LB_DELETESTRING, LB_RESETCONTENT, LB_GETCOUNT,
    LB_GETCURSEL,       LB_SETCURSEL,    LB_GETTEXT,      LB_GETTEXTLEN,   LB_FINDSTRING,
    LB_FINDSTRINGEXACT, LB_SELECTSTRING, LB_GETITEMDATA,  LB_SETITEMDATA,  LBS_SORT};

// Searches after `start` (-1: from the top) through the whole list, wrapping; case-insensitive.
int FindItem(const ListOps& ops, int start, const QString& text, bool exact) {
    int n = ops.Count();
    // An empty list has to leave here, before the remainder by n below.
    if (n == 0)
        return -1;
    if (start < -1 || start >= n)
        start = -1;
    std::u16string key = FoldCase(FromQ(text));
    for (int k = 1; k <= n; ++k) {
        // The start item is tried last. With 3 items and start 1 the order is 2, 0, 1; with start
        // -1 it is 0, 1, 2.
        int i = (start + k) % n;
        std::u16string item = FoldCase(FromQ(ops.Text(i)));
        // Without exact, the item has to begin with the key. An item shorter than the key does not
        // match, and an empty key matches the first item tried.
        if (exact ? item == key : item.compare(0, key.size(), key) == 0)
            return i;
    }
    return -1;
}

// Carries out a list message for either class and returns whether it knew the message. The answer
// goes into *result; on false that is left alone and DefProc passes the message to GenericProc.
bool ListProc(Win* w, const ListMessages& m, UINT message, WPARAM wParam, LPARAM lParam,
              LRESULT* result) {
    ListOps ops{qobject_cast<QComboBox*>(w->widget.data()),
                qobject_cast<QListWidget*>(w->widget.data())};
    if (!ops.combo && !ops.list)
        return false;
    if (ops.combo && message == CB_GETDROPPEDSTATE)
        return *result = ListOpen(w), true;
    if (ops.combo && message == CB_SHOWDROPDOWN) {
        if (wParam)
            ops.combo->showPopup();
        else
            ops.combo->hidePopup();
        return *result = TRUE, true;
    }
    const int err = -1;
    int n = ops.Count();
    // The signed step turns a WPARAM of -1 back into -1, which stands for the end when inserting,
    // no selection in setCur and the top in a search.
    int index = static_cast<int>(static_cast<intptr_t>(wParam));
    bool valid = index >= 0 && index < n;
    // From here on inserting, removing and selecting can all make Qt emit its selection signals,
    // so the guard covers every branch below.
    Silent silent(w);
    if (message == m.add || message == m.insert) {
        QString text = ToQ(reinterpret_cast<const WCHAR*>(lParam));
        int at = n;
        // An explicit insert goes where it is told, even in a sorted list; -1 appends, and a
        // position past the end is refused. The sort style counts for add alone.
        if (message == m.insert) {
            at = index == -1 ? n : index;
            if (at < 0 || at > n)
                return *result = err, true;
        } else if (w->style & m.sortStyle) {
            std::u16string key = FromQ(text);
            at = 0;
            // Stops at the first item that is greater, so equal items keep the order in which they
            // were added: "B" added to "a", "b", "c" lands at 2, after "b".
            while (at < n && CompareNoCase(FromQ(ops.Text(at)), key) <= 0)
                ++at;
        }
        // Qt selects the first item put into an empty combo box. The selection is noted beforehand
        // so that one which was empty can be made empty again.
        int current = ops.Current();
        ops.Insert(at, text);
        if (ops.combo && current < 0)
            ops.SetCurrent(-1); // inserting never selects
        *result = at;
    } else if (message == m.remove) {
        if (!valid)
            return *result = err, true;
        // A list box selects nothing in place of a removed selected item.
        const bool wasSelected = ops.list && ops.Current() == index;
        ops.Remove(index);
        if (wasSelected)
            ops.SetCurrent(-1);
        *result = ops.Count();
    } else if (message == m.reset) {
        ops.Clear();
        *result = 0;
    } else if (message == m.count) {
        *result = n;
    } else if (message == m.getCur) {
        *result = ops.Current();
    } else if (message == m.setCur) {
        // Clearing the selection reports -1 although it succeeds, as in Win32. An index outside
        // the list also reports -1 but leaves the selection as it was.
        if (index == -1) {
            ops.SetCurrent(-1);
            *result = err;
        } else {
            if (valid)
                ops.SetCurrent(index);
            *result = valid ? index : err;
        }
    } else if (message == m.getText) {
        if (!valid)
            return *result = err, true;
        std::u16string t = FromQ(ops.Text(index));
        // The message carries no buffer size, so the caller must provide room for the getTextLen
        // result plus one for the terminator. With a null buffer just the length is returned.
        if (auto* buf = reinterpret_cast<WCHAR*>(lParam)) {
            std::copy(t.begin(), t.end(), buf);
            buf[t.size()] = 0;
        }
        *result = static_cast<LRESULT>(t.size());
    } else if (message == m.getTextLen) {
        *result = valid ? static_cast<LRESULT>(FromQ(ops.Text(index)).size()) : err;
    } else if (message == m.find || message == m.findExact || message == m.select) {
        // The index is the item to search after, not one to act on, so it is passed on unchecked;
        // FindItem treats a value out of range as -1. A select that finds nothing keeps the
        // selection.
        int found = FindItem(ops, index, ToQ(reinterpret_cast<const WCHAR*>(lParam)),
                             message == m.findExact);
        if (message == m.select && found >= 0)
            ops.SetCurrent(found);
        *result = found;
    } else if (message == m.getData) {
        *result = valid ? static_cast<LRESULT>(ops.Data(index)) : err;
    } else if (message == m.setData) {
        if (!valid)
            return *result = err, true;
        ops.SetData(index, static_cast<quint64>(lParam));
        *result = 0;
    } else {
        return false;
    }
    return true;
}

// Passes the key or character now being dispatched to Qt, or makes one for a sent message.
// Tab is the dialog manager's: a control's own behaviour never moves the focus with it.
void KeyDefault(Win* w, UINT message, WPARAM wParam) {
    // WM_CHAR is left out of the test because its wParam is a character and not a key code.
    if (message != WM_CHAR && wParam == VK_TAB && w->kind != Kind::MessageBox)
        return;
    // When the message stems from a real Qt event, that event goes on to the widget and the work
    // is done. What follows is for messages sent by the program, which have no event behind them.
    if (DeliverPending(w, message) || !w->widget)
        return;
    // Keys have to reach the widget that acts on them: the tab row behind a tab control, or the
    // text field inside an editable combo box.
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
            // A second half with nothing stored before it is no character and is ignored.
            if (!high)
                return;
            key = Qt::Key_unknown;
            text = QString(QChar(high)) + QChar(ch);
        }
        QKeyEvent ke(QEvent::KeyPress, key ? key : Qt::Key_unknown, Qt::NoModifier, text);
        SendBypass(target, &ke, w->hwnd);
    } else if (message == WM_KEYDOWN || message == WM_KEYUP) {
        // This event carries no text, so a sent WM_KEYDOWN can move the cursor or delete but does
        // not type; characters come by WM_CHAR.
        QKeyEvent ke(message == WM_KEYDOWN ? QEvent::KeyPress : QEvent::KeyRelease,
                     QtKeyFromVirtualKey(static_cast<UINT>(wParam)), Qt::NoModifier);
        SendBypass(target, &ke, w->hwnd);
    }
}

LRESULT EditProc(Win* w, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* e = qobject_cast<QLineEdit*>(w->widget.data());
    if (!e)
        return GenericProc(w, message, wParam, lParam);
    switch (message) {
    case EM_LIMITTEXT:
        // Zero asks for the largest limit, and larger values are held to the same one so that they
        // fit an int.
        w->limit =
            wParam == 0 ? 0x7FFFFFFE : static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFE));
        // A text already longer than the new limit is not cut, since the maximum is fitted to its
        // length.
        FitMaxLength(w, e, e->text().size());
        return 0;
    case EM_GETLIMITTEXT:
        return w->limit;
    case EM_SETSEL: {
        int len = static_cast<int>(e->text().size());
        int start = static_cast<int>(static_cast<intptr_t>(wParam));
        int end = static_cast<int>(lParam);
        // A start of -1 drops the selection and looks at nothing else.
        if (start == -1) {
            e->deselect();
            return 0;
        }
        // An end of -1 means up to the end of the text, so 0 and -1 select everything. Ends given
        // the wrong way round are swapped: 4 and 1 select characters 1 to 4.
        if (end < 0 || end > len)
            end = len;
        start = std::clamp(start, 0, len);
        if (start > end)
            std::swap(start, end);
        e->setSelection(start, end - start);
        return 0;
    }
    case EM_GETSEL: {
        // Qt reports -1 as the start when nothing is selected, so the cursor stands in for it, and
        // start and end come out equal.
        int start = e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
        int end = start + static_cast<int>(e->selectedText().size());
        if (wParam)
            *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(start);
        if (lParam)
            *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(end);
        // The return value has 16 bits for each end; the two pointers give the full numbers for
        // longer texts.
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
        // Control characters such as Enter or Escape are swallowed, with the exception of
        // backspace, which Qt needs in order to delete.
        if (ch != VK_BACK && ch < 0x20)
            return 0;
        // The second half of a pair was checked with the first (and goes nowhere without it).
        if (ch != VK_BACK && !QChar::isLowSurrogate(ch) && !e->isReadOnly()) {
            if ((w->style & ES_NUMBER) && !(ch >= u'0' && ch <= u'9')) {
                MessageBeep(0);
                return 0;
            }
            // The typed character replaces the selection, so that part does not count. With a
            // limit of 5, a full field and 2 characters selected, 3 + 1 fits. A high surrogate
            // counts as 2, which reserves room for its second half.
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

LRESULT ButtonProc(Win* w, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* b = qobject_cast<QAbstractButton*>(w->widget.data());
    if (!b)
        return GenericProc(w, message, wParam, lParam);
    switch (message) {
    case BM_GETCHECK:
        return b->isCheckable() && b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    // setChecked emits no clicked signal, so the parent gets no BN_CLICKED. Checking a radio
    // button in this way does not clear the others in its group either; that happens on a click.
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
        // The upper half holds the general window styles, such as WS_VISIBLE and WS_GROUP, and is
        // kept. The widget is not rebuilt: a new type shows in how clicks are handled and in the
        // default mark.
        w->style = (w->style & ~0xFFFFu) | static_cast<DWORD>(wParam & 0xFFFF);
        if (auto* p = qobject_cast<QPushButton*>(b)) {
            p->setDefault(ButtonType(w) == BS_DEFPUSHBUTTON);
            if (lParam)
                p->update();
        }
        return 0;
    }
    case BM_CLICK:
        // The click runs the parent's BN_CLICKED handler before it returns, and that handler may
        // destroy the button, so neither b nor w is used afterwards.
        if (b->isEnabled())
            b->click();
        return 0;
    default:
        return GenericProc(w, message, wParam, lParam);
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
        // An index past the end appends, and the position really used is returned.
        int at = bar->insertTab(std::min(index, bar->count()), text);
        // The height of the row can change with its tabs, above all when the first one comes or
        // the last one goes, so each change to the tabs ends with a new layout.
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
        // Read before the change, as the message answers with the tab that was selected until now.
        int previous = bar->currentIndex();
        bar->setCurrentIndex(index);
        return previous;
    }
    case TCM_GETITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (!r || index < 0 || index >= bar->count())
            return FALSE;
        // The row reports tabs in its own coordinates, and adding its position makes them the
        // control's. Right and bottom are computed from width and height because a RECT ends one
        // past the last pixel, while QRect::right() is that pixel.
        QRect q = bar->tabRect(index).translated(bar->pos());
        SetRect(r, q.left(), q.top(), q.left() + q.width(), q.top() + q.height());
        return TRUE;
    }
    case TCM_ADJUSTRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (!r)
            return 0;
        // With a row 20 high, top is 21. A control of 0, 0, 200, 100 then has a display area of 2,
        // 21, 198, 98, and a nonzero wParam goes back from that area to the control's rectangle.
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

LRESULT ProgressProc(Win* w, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* p = qobject_cast<QProgressBar*>(w->widget.data());
    if (!p)
        return GenericProc(w, message, wParam, lParam);
    // Read before any change, because the position messages return the old value and a new range
    // has to restore it.
    int pos = p->value();
    // Qt ignores a value outside the range, which would leave the bar where it was; clamping moves
    // it to the nearer end.
    auto setPos = [&](int v) { p->setValue(std::clamp(v, w->rangeMin, w->rangeMax)); };
    switch (message) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
        LRESULT old = MAKELRESULT(w->rangeMin, w->rangeMax);
        // The older message packs both ends into lParam as unsigned 16-bit words, the newer one
        // gives each end a parameter of its own.
        int lo = message == PBM_SETRANGE ? LOWORD(lParam) : static_cast<int>(wParam);
        int hi = message == PBM_SETRANGE ? HIWORD(lParam) : static_cast<int>(lParam);
        // Keeps the range at least 1 wide. std::clamp needs its bounds in order, and PBM_STEPIT
        // divides by the span.
        if (lo >= hi)
            hi = lo + 1;
        w->rangeMin = lo, w->rangeMax = hi;
        p->setRange(lo, hi);
        // Qt may reset the bar when its value falls outside a new range. Setting the old position
        // again keeps it as near as possible: 80 becomes 50 when the range shrinks to 0 to 50.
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
        // With range 0 to 100 and step 10, position 95 goes to 105 and wraps to 5. Reaching 100
        // exactly does not wrap. A negative step wraps the other way: from 5 to -5 and so to 95.
        if (next > w->rangeMax)
            next = w->rangeMin + (next - w->rangeMax) % span;
        if (next < w->rangeMin)
            next = w->rangeMax - (w->rangeMin - next) % span;
        setPos(next);
        return pos;
    }
    default:
        return GenericProc(w, message, wParam, lParam);
    }
}

QString WidgetText(Win* w) {
    QWidget* q = w->widget;
    if (!q)
        return {};
    // Tested first because windows and dialogs keep their text in the title, whatever class of
    // widget stands behind them.
    if (q->isWindow() || w->kind == Kind::Dialog || w->kind == Kind::Window)
        return q->windowTitle();
    if (auto* b = qobject_cast<QAbstractButton*>(q))
        return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(q))
        return g->title();
    // The label itself holds the displayed form, without mnemonics and perhaps with break
    // characters, so the text as it was set comes from the property.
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
        // The property and the label have to change together, or WM_GETTEXT would return the
        // previous text.
        l->setProperty("qrmText", text);
        l->setText(ShownStaticText(w, text));
    } else if (auto* e = qobject_cast<QLineEdit*>(q)) {
        // Goes before setText, because Qt cuts a text at the current maximum: with a limit of 10,
        // a program text of 15 characters first raises the maximum to 15.
        FitMaxLength(w, e, text.size());
        e->setText(text);
    } else if (auto* c = qobject_cast<QComboBox*>(q)) {
        // A combo box without a text field shows its selected item, so there is no text to set.
        if (c->isEditable())
            c->setEditText(text);
    } else {
        q->setWindowTitle(text);
    }
}

} // namespace

// Accepts a null window, which counts as not open, as does anything that is not a combo box.
bool ListOpen(const Win* w) {
    auto* c = w ? qobject_cast<QComboBox*>(w->widget.data()) : nullptr;
    return c && c->view() && c->view()->isVisible();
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
    // Walks back from w itself, so a control that has WS_GROUP starts its own group. When none is
    // found the walk ends at the parent's first child.
    while (first != sib.begin()) {
        Win* s = Lookup(*first);
        if (s && (s->style & WS_GROUP))
            break;
        --first;
    }
    std::vector<HWND> group;
    for (auto it = first; it != sib.end(); ++it) {
        Win* s = Lookup(*it);
        // A handle that no longer leads to a window is skipped, so callers can use what Lookup
        // gives for the members.
        if (!s)
            continue;
        // The first member may carry WS_GROUP itself, so it is left out of the test. With children
        // A, B, C, D and the style on A and C, the group of B is A, B and that of D is C, D.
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
        // One place is kept for the terminator: "Hello" in a buffer of 4 gives "Hel" and returns
        // 3.
        int n = std::min<int>(static_cast<int>(t.size()), max - 1);
        std::copy(t.begin(), t.begin() + n, buf);
        buf[n] = 0;
        return n;
    }
    case WM_GETTEXTLENGTH:
        // Counts UTF-16 units without the terminator, so a buffer for WM_GETTEXT needs one more.
        return static_cast<LRESULT>(FromQ(WidgetText(win)).size());
    case WM_CLOSE:
        if (win->kind == Kind::Dialog) {
            // Closing a dialog is treated as pressing its cancel button, which leaves the decision
            // to the dialog's command handler. The command is sent even when no such button
            // exists; the handle is then null.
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
        // Hands the real mouse event on to the widget. Unlike keys, no event is made up when none
        // is waiting.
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
    // Both handles are worked out before anything is sent, because the first handler may destroy
    // either widget and the pointers are not touched again.
    HWND from = FocusControl(old), to = FocusControl(now);
    // Covers moves inside one control, such as from a combo box's field to its open list, and
    // moves between widgets that are not controls.
    if (from == to)
        return;
    if (from)
        Dispatch(from, WM_KILLFOCUS, reinterpret_cast<WPARAM>(to), 0);
    if (to && FocusControl(QApplication::focusWidget()) == to)
        Dispatch(to, WM_SETFOCUS, reinterpret_cast<WPARAM>(from), 0);
}

} // namespace

void InstallFocusNotices() {
    // Makes repeated calls harmless, as a live connection is not made twice. A call before the
    // application exists does nothing, and a later one can still connect.
    static QMetaObject::Connection connection;
    if (!connection && qApp)
        connection = QObject::connect(qApp, &QApplication::focusChanged, qApp, &FocusMoved);
}

LRESULT DefProc(Win* win, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // Handled ahead of the kinds, so the class handlers do not see focus messages. A code of 0
    // means that this control has nothing to tell its parent.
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
        if (ListProc(win, kComboMessages, message, wParam, lParam, &result))
            return result;
        break;
    case Kind::List:
        if (ListProc(win, kListMessages, message, wParam, lParam, &result))
            return result;
        break;
    case Kind::Static:
        if (message == STM_SETIMAGE) {
            // The layer has no bitmap handles; pictures come from the template (SS_BITMAP).
            SetLastError(ERROR_NOT_SUPPORTED);
            return 0;
        }
        break;
    default:
        break;
    }
    return GenericProc(win, message, wParam, lParam);
}

HWND CreateControl(const ControlTemplate& t, Win* parent, const QFont& font, int baseX, int baseY) {
    auto win = std::make_unique<Win>();
    // Kind and styles are set before the widget is built because the Make functions read them from
    // the Win.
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
        q = new TabControl(pw);
        break;
    case Kind::Progress: {
        auto* p = new ProgressBar(pw);
        p->setRange(0, 100);
        p->setValue(0);
        p->setTextVisible(false);
        q = p;
        break;
    }
    default:
        q = new QWidget(pw);
        break;
    }
    if (win->kind == Kind::Static && (t.style & SS_TYPEMASK) != SS_BITMAP)
        q->setProperty("qrmText", text);
    q->setFont(font);
    // Template positions are in dialog units, quarters of the base width and eighths of the base
    // height, rounded down. With a base of 6 by 13, an x of 10 becomes 15 and a y of 10 becomes
    // 130 / 8 = 16.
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
    // Labels, pictures and group boxes take no focus. The others can be clicked into, and
    // WS_TABSTOP adds the Tab key.
    if (win->kind != Kind::Static &&
        !(win->kind == Kind::Button && ButtonType(win.get()) == BS_GROUPBOX))
        q->setFocusPolicy((t.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    else
        q->setFocusPolicy(Qt::NoFocus);
    if (auto* tab = dynamic_cast<TabControl*>(q)) {
        // Clicks focus the tab row only; a click on a page's label must not reach the control.
        // (Qt hands a policy on to the focus proxy, so the row's is set last.)
        Qt::FocusPolicy policy = q->focusPolicy();
        q->setFocusPolicy(Qt::NoFocus);
        tab->bar->setFocusPolicy(policy);
    }
    q->setEnabled(!(t.style & WS_DISABLED));
    q->setVisible((t.style & WS_VISIBLE) != 0);
    q->setProperty("qrmId", t.id);
    win->widget = q;
    win->owned = DefaultObject(win->kind);
    win->wnd = win->owned.get();
    // Fetched now because Register takes the record over and leaves win empty, while the handle
    // that the object needs exists only after that call.
    CWnd* obj = win->wnd;
    HWND hwnd = Register(std::move(win));
    obj->m_hWnd = hwnd;
    // Appending keeps the children in creation order, on which GroupOf relies for its groups.
    parent->children.push_back(hwnd);
    return hwnd;
}

// Bitmap button pictures (called by CBitmapButton).
bool SetButtonPictures(HWND hwnd, const CString names[4]) {
    // The lambda uses the caller's arguments by reference, which works because the call hands back
    // the lambda's result and so waits for it to finish.
    return RunOnUi([&]() -> bool {
        Win* w = Lookup(hwnd);
        auto* b = w ? dynamic_cast<BitmapButton*>(w->widget.data()) : nullptr;
        if (!b)
            return false;
        for (int i = 0; i < 4; ++i)
            b->pictures[i] = names[i].IsEmpty() ? QPixmap() : LoadBitmap(names[i].str());
        if (b->property("qrmSizeToPictures").toBool())
            b->resize(b->sizeHint());
        b->update();
        return !b->pictures[0].isNull();
    });
}

void SizeButtonToContent(HWND hwnd) {
    RunOnUi([&] {
        Win* w = Lookup(hwnd);
        // The position stays and the size alone changes. For a picture button this is the size of
        // its normal picture, so the pictures should be set first.
        if (w && w->widget)
            w->widget->resize(w->widget->sizeHint());
    });
}

} // namespace qrm::ui
