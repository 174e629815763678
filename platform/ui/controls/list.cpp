// Combo boxes and list boxes, which share their list and its messages.
#include <QComboBox>
#include <QListWidget>

#include "platform/base/textconv.h"
#include "platform/ui/controls/controls.h"

namespace qrm::ui {

namespace {

// ---- Lists shared by combo and list boxes
struct ListOps {
    // At most one of the two pointers is set, since a widget cannot be of both classes. ListProc
    // leaves before any call when neither is, so the methods use list unchecked once combo is
    // null.
    QComboBox* combo = nullptr;
    QListWidget* list = nullptr;
    int Count() const { return combo ? combo->count() : list->count(); }
    // Needs 0 <= i < Count(): a list box gives a null item for any other row, and it is
    // dereferenced here. Data and SetData rely on the same range.
    QString Text(int i) const { return combo ? combo->itemText(i) : list->item(i)->text(); }
    void Insert(int i, const QString& s) {
        if (combo)
            combo->insertItem(i, s);
        else
            list->insertItem(i, s);
    }
    // takeItem hands the item over to its caller, so a list box's row has to be deleted here,
    // while a combo frees its own.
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
            // Current reads the selection, so that must go as well for it to return -1 afterwards.
            if (i < 0)
                list->clearSelection();
        }
    }
    quint64 Data(int i) const {
        // An item whose data was never set holds an invalid QVariant, which reads as 0.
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
    // The two tables below fill these fields by position and nearly all share one type, so a
    // swapped pair would still compile. Keep the order the same in all three places.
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
    if (n == 0)
        return -1;
    // A start below -1 could make the remainder below negative, so anything out of range searches
    // from the top.
    if (start < -1 || start >= n)
        start = -1;
    std::u16string key = FoldCase(FromQ(text));
    // The start item itself is tried last: with n = 3 and start = 1 the order is 2, 0, 1; with
    // start = -1 it is 0, 1, 2.
    for (int k = 1; k <= n; ++k) {
        int i = (start + k) % n;
        std::u16string item = FoldCase(FromQ(ops.Text(i)));
        if (exact ? item == key : item.compare(0, key.size(), key) == 0)
            return i;
    }
    return -1;
}

// Returns whether the message was handled. On false *result is untouched and the caller falls back
// to GenericProc.
bool ListProc(Win* w, const ListMessages& m, UINT message, WPARAM wParam, LPARAM lParam,
              LRESULT* result) {
    ListOps ops{qobject_cast<QComboBox*>(w->widget.data()),
                qobject_cast<QListWidget*>(w->widget.data())};
    if (!ops.combo && !ops.list)
        return false;
    // This and the next message are answered before Silent exists, so opening or closing the list
    // leaves w->silent as it was.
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
    // Going through intptr_t keeps a wParam of -1 as -1, which means "at the end" for an
    // insertion, "no selection" for setCur and "from the top" for a search.
    int index = static_cast<int>(static_cast<intptr_t>(wParam));
    bool valid = index >= 0 && index < n;
    // Changing the widget below makes Qt emit the signals connected in MakeCombo and MakeList. The
    // flag is up while they run, and the destructor restores its old value on every return.
    Silent silent(w);
    if (message == m.add || message == m.insert) {
        QString text = ToQ(reinterpret_cast<const WCHAR*>(lParam));
        int at = n;
        if (message == m.insert) {
            // With n = 3, positions 0 to 3 and -1 are accepted, and both 3 and -1 append. An
            // explicit position ignores the sort style.
            at = index == -1 ? n : index;
            if (at < 0 || at > n)
                return *result = err, true;
        } else if (w->style & m.sortStyle) {
            std::u16string key = FromQ(text);
            at = 0;
            // Stops at the first greater item, so equal texts keep their order of arrival: "pear"
            // added to "apple", "Pear" goes to 2.
            while (at < n && CompareNoCase(FromQ(ops.Text(at)), key) <= 0)
                ++at;
        }
        // Read before the insertion, because an empty combo may make its first item current by
        // itself.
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
        // The selection had to be compared before this call, as removal can move it to another
        // row.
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
        if (index == -1) {
            ops.SetCurrent(-1);
            *result = err;
        } else {
            // An index out of range answers -1 and leaves the selection alone, whereas -1 itself
            // clears it and also answers -1.
            if (valid)
                ops.SetCurrent(index);
            *result = valid ? index : err;
        }
    } else if (message == m.getText) {
        if (!valid)
            return *result = err, true;
        std::u16string t = FromQ(ops.Text(index));
        // The message carries no buffer size: the caller must provide the length from getTextLen
        // plus one unit for the terminator. Without a buffer only the length is returned.
        if (auto* buf = reinterpret_cast<WCHAR*>(lParam)) {
            std::copy(t.begin(), t.end(), buf);
            buf[t.size()] = 0;
        }
        *result = static_cast<LRESULT>(t.size());
    } else if (message == m.getTextLen) {
        *result = valid ? static_cast<LRESULT>(FromQ(ops.Text(index)).size()) : err;
    } else if (message == m.find || message == m.findExact || message == m.select) {
        // Here index is the item to search after, so it need not be valid. Select matches by
        // prefix, like find, and changes nothing when no item matches.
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

} // namespace

QWidget* MakeCombo(Win* w, QWidget* parent) {
    auto* c = new QComboBox(parent);
    // The low two bits are one number, not flags: CBS_DROPDOWNLIST (3) contains the bit of
    // CBS_DROPDOWN (2), so a plain bit test would make both editable.
    c->setEditable((w->style & 3) == CBS_DROPDOWN);
    // Otherwise Enter in an editable combo would add the typed text to the program's list.
    c->setInsertPolicy(QComboBox::NoInsert);
    // The Win is looked up when the signal fires, because CreateControl registers it only after
    // this function has returned.
    QObject::connect(c, &QComboBox::currentIndexChanged, c,
                     [c](int) { NotifyParent(LookupWidget(c), CBN_SELCHANGE); });
    return c;
}

QWidget* MakeList(QWidget* parent) {
    auto* l = new QListWidget(parent);
    // Current takes the first selected row as the selection, which relies on there being one at
    // most.
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    // The selection, not the current row: focus alone makes a row current without selecting it.
    QObject::connect(l, &QListWidget::itemSelectionChanged, l,
                     [l] { NotifyParent(LookupWidget(l), LBN_SELCHANGE); });
    QObject::connect(l, &QListWidget::itemDoubleClicked, l,
                     [l](QListWidgetItem*) { NotifyParent(LookupWidget(l), LBN_DBLCLK); });
    return l;
}

LRESULT ComboProc(Win* w, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    return ListProc(w, kComboMessages, message, wParam, lParam, &result)
               ? result
               : GenericProc(w, message, wParam, lParam);
}

LRESULT ListBoxProc(Win* w, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    return ListProc(w, kListMessages, message, wParam, lParam, &result)
               ? result
               : GenericProc(w, message, wParam, lParam);
}

// Accepts null, and is false for any control that is not a combo. The view lies inside the popup,
// so it is visible only while the list is open.
bool ListOpen(const Win* w) {
    auto* c = w ? qobject_cast<QComboBox*>(w->widget.data()) : nullptr;
    return c && c->view() && c->view()->isVisible();
}

} // namespace qrm::ui
