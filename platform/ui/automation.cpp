// Automation (QRM_UI_SCRIPT) and pictures of dialogs (QRM_SCREENSHOT).
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <unistd.h>

#include "platform/ui/internal.h"
#include "platform/ui/runtime.h"

namespace qrm::ui {
namespace {

constexpr int kExitScriptFailed = 3;

// One parsed script line. For "tab" the id holds a zero-based tab index instead of a control id;
// commands that name no control leave it at 0.
struct Command {
    int line = 0;
    std::string verb;
    int id = 0;
    std::string arg;   // the rest: caption, text, key name, property
    std::string value; // expect: the expected value
};

// The carriage return counts as a blank because getline leaves it at the end of lines written with
// CRLF.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return {};
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// A text argument may be quoted so that it can start or end with blanks.
std::string Unquote(const std::string& s) {
    // The size test keeps a lone quote as it is. A pair of quotes with nothing between them
    // becomes the empty text, and quotes further inside are kept, as there is no escape character.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        return s.substr(1, s.size() - 2);
    return s;
}

// Takes the first word off rest and leaves the remainder there, so repeated calls walk along a
// line: "expect 12 text" gives "expect", then "12", then "text". With nothing left it returns
// false and does not touch *word.
bool SplitWord(std::string& rest, std::string* word) {
    rest = Trim(rest);
    if (rest.empty())
        return false;
    size_t sp = rest.find_first_of(" \t");
    *word = rest.substr(0, sp);
    rest = sp == std::string::npos ? std::string() : rest.substr(sp + 1);
    return true;
}

bool ParseInt(const std::string& s, int* out) {
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "12x" leaves *end at 'x' and is
    // refused. The empty string needs its own test, because there *end is already the terminator.
    // A number too large for long is clamped by strtol and then fails the range test.
    if (s.empty() || *end || v < -1 || v > 0xFFFF)
        return false;
    *out = static_cast<int>(v);
    return true;
}

[[noreturn]] void Fail(int line, const std::string& message) {
    // _exit does not flush the C library's buffers, so output written so far would be lost without
    // this.
    std::fflush(stdout);
    std::fprintf(stderr, "qrm-ui-script: line %d: %s\n", line, message.c_str());
    std::fflush(stderr);
    _exit(kExitScriptFailed); // the program is stopped where it stands; nothing may run on
}

// The whole script is parsed before its first command runs, so a malformed last line stops the
// program before anything is clicked. Key names, property names and the kind of a control are
// checked later, in Runner::Ready, when the command's turn comes.
std::vector<Command> ParseScript(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        Fail(0, "cannot read script " + path);
    std::vector<Command> out;
    std::string text;
    int n = 0;
    while (std::getline(in, text)) {
        // Blank and comment lines are counted too, so the number in a message is the line's place
        // in the script file.
        ++n;
        std::string rest = Trim(text);
        if (rest.empty() || rest[0] == '#')
            continue;
        Command c;
        c.line = n;
        SplitWord(rest, &c.verb);
        std::string word;
        // Works on rest by reference: it consumes the id and leaves the command's remaining
        // argument for the caller to read.
        auto needId = [&] {
            if (!SplitWord(rest, &word) || !ParseInt(word, &c.id))
                Fail(n, c.verb + ": needs a control id");
        };
        if (c.verb == "wait") {
            c.arg = Unquote(Trim(rest));
        } else if (c.verb == "click") {
            needId();
        } else if (c.verb == "type" || c.verb == "select" || c.verb == "key") {
            needId();
            c.arg = Unquote(Trim(rest));
            // "type" may have an empty text and then sends no keys; "select" and "key" have
            // nothing to look for without one.
            if (c.verb != "type" && c.arg.empty())
                Fail(n, c.verb + ": needs a text");
        } else if (c.verb == "tab") {
            // ParseInt lets -1 through for control ids, so a negative index has to be refused
            // here.
            if (!SplitWord(rest, &word) || !ParseInt(word, &c.id) || c.id < 0)
                Fail(n, "tab: needs an index");
        } else if (c.verb == "expect") {
            needId();
            if (!SplitWord(rest, &c.arg))
                Fail(n, "expect: needs a property");
            // An empty value is allowed here, so that a text can be expected to be empty. For a
            // yes-or-no property it is refused when the command runs.
            c.value = Unquote(Trim(rest));
        } else if (c.verb == "shot" || c.verb == "await") {
            c.arg = Unquote(Trim(rest));
            if (c.arg.empty())
                Fail(n, c.verb + ": needs a file name");
        } else if (c.verb != "dump") {
            Fail(n, "unknown command '" + c.verb + "'");
        }
        out.push_back(c);
    }
    return out;
}

std::string U8(const QString& s) {
    return s.toStdString();
}

// Controls with this id in the window; visible ones first, in creation order.
QWidget* FindControl(QWidget* top, int id, bool needUsable) {
    QWidget* hidden = nullptr;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        QVariant v = w->property("qrmId");
        // An invalid QVariant converts to 0, so without the validity test a search for id 0 would
        // match widgets that carry no id at all.
        if (!v.isValid() || v.toInt() != id)
            continue;
        if (w->isVisible() && (!needUsable || w->isEnabled()))
            return w;
        if (!hidden)
            hidden = w;
    }
    // An action gets null and is tried again later. A caller that only reads gets the first match
    // even though it is hidden, which is what lets a script expect visible to be 0.
    return needUsable ? nullptr : hidden;
}

// Every visible control with this id, in creation order.
std::vector<QWidget*> VisibleControls(QWidget* top, int id) {
    std::vector<QWidget*> shown;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        QVariant v = w->property("qrmId");
        if (v.isValid() && v.toInt() == id && w->isVisible())
            shown.push_back(w);
    }
    return shown;
}

// Checkable push buttons are left out: they hold a state like a check box, so they do not settle
// which of several controls a click means.
bool IsPushButton(QWidget* w) {
    auto* b = qobject_cast<QPushButton*>(w);
    return b && !b->isCheckable();
}

QString ControlText(QWidget* w);

// What "click ID" means when several visible controls share the id (a dialog's button and a
// text of one of its pages): the push button. Null with *why set while that button is disabled;
// a script error when it is not clear which control is meant.
QWidget* ClickTarget(QWidget* top, const Command& c, std::string* why) {
    std::vector<QWidget*> shown = VisibleControls(top, c.id);
    // With no rival the ordinary search decides. It may return null with *why still empty, and
    // Ready then writes its general message.
    if (shown.size() < 2)
        return FindControl(top, c.id, true);
    std::vector<QWidget*> enabled;
    bool anyButton = false;
    std::string which;
    for (QWidget* w : shown) {
        which += std::string(which.empty() ? "" : ", ") + w->metaObject()->className() + " \"" +
                 ControlText(w).toStdString() + "\"";
        if (!IsPushButton(w))
            continue;
        anyButton = true;
        if (w->isEnabled())
            enabled.push_back(w);
    }
    // A label and one enabled push button with the same id give the button. If there are push
    // buttons but all are disabled, the command is tried again, since one may become enabled. Two
    // enabled push buttons, or several controls without a push button among them, end the script,
    // as waiting is not taken to settle the choice.
    if (enabled.size() == 1)
        return enabled.front();
    if (anyButton && enabled.empty()) {
        *why = "click: the push button " + std::to_string(c.id) + " is disabled";
        return nullptr;
    }
    Fail(c.line, "click: " + std::to_string(shown.size()) + " visible controls have the id " +
                     std::to_string(c.id) + " (" + which +
                     "), and not one enabled push button "
                     "among them: which one is meant is not clear");
}

QString ControlText(QWidget* w) {
    // The comparison with w matters because the lookup can answer for an inner part with the
    // control around it, as Focused relies on. Such a part must not report the outer control's
    // text.
    if (Win* win = LookupWidget(w); win && win->widget == w) {
        WCHAR buf[4096];
        GetWindowTextW(win->hwnd, buf, 4096);
        return ToQ(buf);
    }
    // Reached by widgets that are not themselves a platform control; for a button among them, Qt
    // holds the caption.
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    return w->windowTitle();
}

// Gives the current text of a combo box, the first selected item of a list, or, for a control
// containing a tab bar, the current index in decimal: "2" is the third tab. Anything else gives an
// empty string.
QString Selected(QWidget* w) {
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    if (auto* l = qobject_cast<QListWidget*>(w)) {
        const QList<QListWidgetItem*> items = l->selectedItems();
        return items.isEmpty() ? QString() : items.first()->text();
    }
    if (auto* t = w->findChild<QTabBar*>())
        return QString::number(t->currentIndex());
    return {};
}

// The control itself has the focus (or an inner part of it, such as a combo box's field), not
// a control inside it.
bool Focused(QWidget* w) {
    // Asks the window which of its widgets has the focus, not the application, so the answer does
    // not depend on the window being the active one.
    QWidget* f = w->window()->focusWidget();
    if (!f)
        return false;
    if (f == w)
        return true;
    Win* own = LookupWidget(w);
    return own && own->widget == w && LookupWidget(f) == own;
}

std::optional<bool> ParseBool(const std::string& s) {
    if (s == "1" || s == "true" || s == "yes")
        return true;
    if (s == "0" || s == "false" || s == "no")
        return false;
    return std::nullopt;
}

// An empty optional means an unknown property name, which Ready treats as an error in the script.
// A known property with another value is a mismatch and is looked at again.
std::optional<std::string> Property(QWidget* w, const std::string& name) {
    auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
    if (name == "text")
        return U8(ControlText(w));
    if (name == "enabled")
        return flag(w->isEnabled());
    if (name == "visible")
        return flag(w->isVisible());
    if (name == "focused")
        return flag(Focused(w));
    if (name == "selected")
        return U8(Selected(w));
    if (name == "checked") {
        auto* b = qobject_cast<QAbstractButton*>(w);
        // A control that cannot be checked reports 0 rather than an error.
        return flag(b && b->isCheckable() && b->isChecked());
    }
    return std::nullopt;
}

// The focus a person's click gives: the widget under the pointer or the nearest ancestor that
// takes focus by clicking, unless the focus is already on the way up.
void FocusByClick(QWidget* w) {
    for (QWidget* f = w; f; f = f->parentWidget()) {
        // The policy is a set of bits, so the click bit is tested by mask: StrongFocus (11)
        // contains ClickFocus (2), TabFocus (1) does not. Disabled widgets are passed over in
        // favour of an ancestor.
        if (f->isEnabled() && (f->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus) {
            f->window()->activateWindow();
            f->setFocus(Qt::MouseFocusReason);
            return;
        }
        QWidget* proxy = f->focusProxy() ? f->focusProxy() : f;
        if (f->isWindow() || proxy->hasFocus())
            return;
    }
}

void SendMouseClick(QWidget* w, QPoint at) {
    // The focus change and the press both run the program's handlers, which may destroy the
    // widget. The QPointer turns null then, and it is tested before each further use.
    QPointer<QWidget> target = w;
    FocusByClick(target);
    if (!target)
        return;
    QPointF local(at), global(target->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    if (!target)
        return;
    // Qt's buttons argument is the state after the event, so the left button is held in the press
    // and no button in the release.
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
}

// A check box 100 wide and 20 high is clicked at (8, 10), one only 10 wide at (5, 10). Other
// widgets are clicked in the middle.
QPoint ClickPoint(QWidget* w) {
    // check boxes and radio buttons take clicks on their box and label, which start at the left
    if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w))
        return QPoint(std::min(8, w->width() / 2), w->height() / 2);
    return w->rect().center();
}

// Gives a control the focus the way the program does: nothing in it is selected by that.
void FocusControl(QWidget* w) {
    if (Focused(w))
        return;
    QWidget* target = w->focusProxy() ? w->focusProxy() : w;
    target->window()->activateWindow();
    // The reason matters: a Qt line edit selects its whole text when focus comes by Tab or a
    // shortcut, and the first typed character would then replace it.
    target->setFocus(Qt::OtherFocusReason);
}

// The release goes to whatever has the focus once the press has been handled.
void SendKey(QPointer<QWidget> fallback, int key, const QString& text,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* before = KeyReceiver(fallback);
    if (!before)
        return;
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(before, &press);
    // The press may have moved the focus, closed a list or destroyed the control. In the last case
    // fallback is null by now, and KeyReceiver can still find a focused widget elsewhere.
    QWidget* after = KeyReceiver(fallback);
    if (!after)
        return;
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(after, &release);
}

int KeyOfChar(QChar c) {
    // Both 'q' and 'Q' give Key_Q; the case travels in the event's text, not in the key code or a
    // modifier.
    if (c.isLetter() && c.unicode() < 128)
        return Qt::Key_A + (c.toUpper().unicode() - 'A');
    return c.unicode(); // Qt's key codes for Latin-1 characters are the characters
}

struct NamedKey {
    const char* name;
    int key;
    const char* text;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};
// Names are compared exactly, including case. The text is what the key event carries as typed
// characters, and is empty for keys that produce none. Shift+Tab uses Key_Backtab, the code Qt
// itself reports for that combination.
const NamedKey kNamedKeys[] = {
    {"Tab", Qt::Key_Tab, "\t"},
    {"Shift+Tab", Qt::Key_Backtab, "", Qt::ShiftModifier},
    {"Ctrl+Tab", Qt::Key_Tab, "", Qt::ControlModifier},
    {"Ctrl+Shift+Tab", Qt::Key_Backtab, "", Qt::ControlModifier | Qt::ShiftModifier},
    {"Ctrl+PgDn", Qt::Key_PageDown, "", Qt::ControlModifier},
    {"Ctrl+PgUp", Qt::Key_PageUp, "", Qt::ControlModifier},
    {"F4", Qt::Key_F4, ""},
    {"Escape", Qt::Key_Escape, "\x1b"},
    {"Enter", Qt::Key_Return, "\r"},
    {"Delete", Qt::Key_Delete, ""},
    {"Backspace", Qt::Key_Backspace, "\b"},
    {"Left", Qt::Key_Left, ""},
    {"Right", Qt::Key_Right, ""},
    {"Up", Qt::Key_Up, ""},
    {"Down", Qt::Key_Down, ""},
    {"Home", Qt::Key_Home, ""},
    {"End", Qt::Key_End, ""},
    {"Space", Qt::Key_Space, " "},
};

// Writes one tab-separated line per control, hidden ones included: id, class, quoted text, then
// name=value fields. A widget that has an id but is no platform control of its own is listed as
// "Button".
void Dump(QWidget* top) {
    std::string out = "window\t\"" + U8(top->windowTitle()) + "\"\n";
    std::vector<QWidget*> controls;
    for (QWidget* w : top->findChildren<QWidget*>())
        if (w->property("qrmId").isValid())
            controls.push_back(w);
    for (QWidget* w : controls) {
        Win* win = LookupWidget(w);
        std::string cls = win && win->widget == w ? ToUtf8(win->className) : "Button";
        out += std::to_string(w->property("qrmId").toInt()) + "\t" + cls + "\t\"" +
               U8(ControlText(w)) + "\"";
        out += std::string("\tenabled=") + (w->isEnabled() ? "1" : "0");
        out += std::string("\tvisible=") + (w->isVisible() ? "1" : "0");
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable())
            out += std::string("\tchecked=") + (b->isChecked() ? "1" : "0");
        if (qobject_cast<QComboBox*>(w) || qobject_cast<QListWidget*>(w) ||
            w->findChild<QTabBar*>())
            out += "\tselected=\"" + U8(Selected(w)) + "\"";
        if (Focused(w))
            out += "\tfocused=1";
        out += "\n";
    }
    // The message itself is taken from the box and listed under id 0, after the controls.
    if (auto* box = qobject_cast<QMessageBox*>(top))
        out += "0\tmessage\t\"" + U8(box->text()) + "\"\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

// Plays the script from zero-delay and short timers on the Qt event loop, so the program keeps
// running between commands. m_next is the command being tried, and m_clock measures how long it
// has been waiting.
class Runner {
public:
    explicit Runner(std::vector<Command> commands, int timeoutMs)
        : m_commands(std::move(commands)), m_timeoutMs(timeoutMs) {
        m_clock.start();
    }

    void Schedule(int ms) {
        QTimer::singleShot(ms, qApp, [this] { Step(); });
    }

private:
    // Each step either acts and moves on, or looks again shortly until the command's time is up.
    // The next step is scheduled before acting, so a modal dialog the action opens is driven too.
    void Step() {
        if (m_next >= m_commands.size())
            return;
        // This reference stays valid while act runs nested steps, because the command list is not
        // changed after construction.
        const Command& c = m_commands[m_next];
        std::string why;
        std::function<void()> act = Ready(c, &why);
        if (!act) {
            // The time is tested after a failed look, so a command is looked at once even if its
            // time has already passed. For 10000 ms the message reads "10.0 s", the first four
            // characters of "10.000000".
            if (m_clock.elapsed() > m_timeoutMs)
                Fail(c.line, why + " (gave up after " +
                                 std::to_string(m_timeoutMs / 1000.0).substr(0, 4) + " s)");
            Schedule(20);
            return;
        }
        // Must happen before acting: a click may open a modal dialog whose own event loop runs the
        // next Step inside act(). That step has to find the following command with a fresh clock,
        // not repeat this one.
        ++m_next;
        m_clock.restart();
        // A picture lets pending events run first; the next command must not be among them.
        if (c.verb == "shot") {
            act();
            Schedule(0);
            return;
        }
        Schedule(0);
        act();
    }

    // Looks without acting. A callable result means the command can go ahead; an empty one means
    // not yet, with the reason in *why for the message on giving up; an error in the script ends
    // the program through Fail. Commands that merely check something return a function that does
    // nothing, which still counts as ready.
    std::function<void()> Ready(const Command& c, std::string* why) {
        // This comes before the verbs are told apart, so even "await" holds until a window is
        // shown.
        QWidget* top = ForemostWindow();
        if (!top) {
            *why = c.verb + ": no window is shown";
            return {};
        }
        QPointer<QWidget> topGuard = top;
        if (c.verb == "wait") {
            if (U8(top->windowTitle()) == c.arg)
                return [] {};
            *why = "wait: the foremost window is \"" + U8(top->windowTitle()) + "\", not \"" +
                   c.arg + "\"";
            return {};
        }
        // Another program's signal: the script goes on once the file exists.
        if (c.verb == "await") {
            if (access(c.arg.c_str(), F_OK) == 0)
                return [] {};
            *why = "await: no file " + c.arg;
            return {};
        }
        if (c.verb == "dump")
            return [topGuard] {
                if (topGuard)
                    Dump(topGuard);
            };
        if (c.verb == "shot")
            // Grabbed as it stands: pumping events first would let the next command act.
            return [topGuard, line = c.line, path = c.arg] {
                // A window that closed in the meantime gives a null picture and fails the script
                // like an unwritable path.
                QPixmap pm = topGuard ? topGuard->grab() : QPixmap();
                if (pm.isNull() || !pm.save(QString::fromStdString(path), "PNG"))
                    Fail(line, "shot: could not save a picture to " + path);
            };
        if (c.verb == "tab") {
            for (QTabBar* bar : top->findChildren<QTabBar*>()) {
                // The first usable bar with enough tabs is taken: "tab 2" needs at least three. A
                // bar that is too short is passed over, as another in the window may fit.
                if (!bar->isVisible() || !bar->isEnabled() || c.id >= bar->count())
                    continue;
                QPointer<QTabBar> b = bar;
                int index = c.id;
                return [b, index] {
                    if (b)
                        SendMouseClick(b.data(), b->tabRect(index).center());
                };
            }
            *why = "tab: no tab control with a tab " + std::to_string(c.id);
            return {};
        }
        // "expect" also reads hidden and disabled controls; the commands that act need one a
        // person could use.
        bool usable = c.verb != "expect";
        QWidget* target =
            c.verb == "click" ? ClickTarget(top, c, why) : FindControl(top, c.id, usable);
        // ClickTarget has already given the more exact reason, which the general message below
        // would overwrite.
        if (!target && c.verb == "click" && !why->empty())
            return {};
        if (!target) {
            *why = c.verb + ": no " + (usable ? "visible, enabled " : "") + "control " +
                   std::to_string(c.id) + " in \"" + U8(top->windowTitle()) + "\"";
            return {};
        }
        QPointer<QWidget> t = target;
        if (c.verb == "click")
            return [t] {
                if (t)
                    SendMouseClick(t, ClickPoint(t));
            };
        if (c.verb == "type") {
            QString text = QString::fromStdString(c.arg);
            return [t, text] {
                if (!t)
                    return;
                FocusControl(t);
                // The receiver is looked up afresh for each character, so if one of them moves the
                // focus, the rest follow it, as with a real keyboard.
                for (QChar ch : text)
                    SendKey(t, KeyOfChar(ch), QString(ch));
            };
        }
        if (c.verb == "key") {
            for (const NamedKey& k : kNamedKeys) {
                if (c.arg != k.name)
                    continue;
                // The entry is copied into the closure along with a guarded pointer to the
                // control.
                return [t, k] {
                    if (!t)
                        return;
                    FocusControl(t);
                    SendKey(t, k.key, QString::fromLatin1(k.text), k.modifiers);
                };
            }
            Fail(c.line, "key: unknown key name '" + c.arg + "'");
        }
        if (c.verb == "select") {
            QString want = QString::fromStdString(c.arg);
            int index = -1;
            if (auto* combo = qobject_cast<QComboBox*>(target)) {
                // The index found here is still right when it is used, because Step calls the
                // returned function without returning to the event loop in between.
                index = combo->findText(want, Qt::MatchExactly);
                if (index >= 0) {
                    QPointer<QComboBox> cb = combo;
                    return [cb, index] {
                        if (!cb)
                            return;
                        FocusByClick(cb);
                        cb->setCurrentIndex(index);
                    };
                }
            } else if (auto* list = qobject_cast<QListWidget*>(target)) {
                auto items = list->findItems(want, Qt::MatchExactly);
                if (!items.isEmpty()) {
                    QPointer<QListWidget> lw = list;
                    index = list->row(items.first());
                    return [lw, index] {
                        if (!lw)
                            return;
                        FocusByClick(lw);
                        lw->setCurrentRow(index);
                    };
                }
            } else {
                // A control of the wrong kind will not change, so this ends the script at once. A
                // missing item is waited for instead, since the list may still be filling.
                Fail(c.line, "select: control " + std::to_string(c.id) + " is not a list");
            }
            *why = "select: control " + std::to_string(c.id) + " has no item \"" + c.arg + "\"";
            return {};
        }
        // expect
        std::optional<std::string> actual = Property(target, c.arg);
        if (!actual)
            Fail(c.line, "expect: unknown property '" + c.arg + "'");
        std::string want = c.value;
        // Texts are compared as written. The other properties are brought to "1" or "0" first, so
        // "yes" and "true" both match an enabled control.
        if (c.arg != "text" && c.arg != "selected") {
            std::optional<bool> b = ParseBool(want);
            if (!b)
                Fail(c.line, "expect: " + c.arg + " takes 1 or 0");
            want = *b ? "1" : "0";
        }
        // A mismatch is looked at again until the time is up, so "expect" waits for a state and
        // passes the first time it is seen.
        if (*actual == want)
            return [] {};
        *why = "expect " + std::to_string(c.id) + " " + c.arg + ": wanted \"" + want +
               "\", found \"" + *actual + "\"";
        return {};
    }

    std::vector<Command> m_commands;
    size_t m_next = 0;
    int m_timeoutMs;
    QElapsedTimer m_clock;
};

struct Screenshot {
    std::string path;
    int dialogId = -1; // -1: the first dialog shown
    bool taken = false;
};
// The one record shared by StartAutomationIfConfigured, which fills it, and NoteShown, which uses
// it. An empty path means no picture is wanted.
Screenshot& Shot() {
    static Screenshot s;
    return s;
}

} // namespace

// Keys go where a person's keys go: an open drop-down list, else the focused control.
QWidget* KeyReceiver(QWidget* fallback) {
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup->focusWidget() ? popup->focusWidget() : popup;
    // When no window of the application is active, Qt reports no focus widget. The focus
    // remembered by the fallback's own window is used then, and the fallback itself if there is
    // none.
    QWidget* f = QApplication::focusWidget();
    if (!f && fallback)
        f = fallback->window()->focusWidget();
    return f ? f : fallback;
}

bool SaveWindowPicture(QWidget* w, const std::string& path) {
    if (!w)
        return false;
    // Lets pending layout and paint work finish before the picture is taken. The file is written
    // as PNG whatever its name ends in.
    QApplication::processEvents();
    QPixmap pm = w->grab();
    return !pm.isNull() && pm.save(QString::fromStdString(path), "PNG");
}

bool SaveWindowPicture(HWND hwnd, const std::string& path) {
    Win* w = Lookup(hwnd);
    return w && SaveWindowPicture(w->widget, path);
}

void StartAutomationIfConfigured() {
    if (const char* shot = std::getenv("QRM_SCREENSHOT"); shot && *shot) {
        Shot().path = shot;
        // A value that is not a number becomes 0, which matches no dialog, as NoteShown passes
        // over id 0. A negative value means the first dialog with an id.
        if (const char* id = std::getenv("QRM_SCREENSHOT_DIALOG"))
            Shot().dialogId = std::atoi(id);
    }
    const char* script = std::getenv("QRM_UI_SCRIPT");
    if (!script || !*script)
        return;
    int timeoutMs = 10000;
    if (const char* t = std::getenv("QRM_UI_TIMEOUT")) {
        double seconds = std::atof(t);
        // Fractions count: "2.5" gives 2500 ms. Zero, negative values, 3600 and above, and text
        // that is no number keep the 10 seconds.
        if (seconds > 0 && seconds < 3600)
            timeoutMs = static_cast<int>(seconds * 1000);
    }
    // Never deleted, because the pending timers hold a plain pointer to it.
    static Runner* runner = new Runner(ParseScript(script), timeoutMs);
    runner->Schedule(0);
}

void NoteShown(QWidget* topLevel, UINT dialogId) {
    Screenshot& s = Shot();
    if (s.path.empty() || s.taken || !dialogId)
        return;
    if (s.dialogId >= 0 && static_cast<UINT>(s.dialogId) != dialogId)
        return;
    // Set before the timer fires, so that a second dialog shown in the meantime does not start
    // another picture.
    s.taken = true;
    QPointer<QWidget> w = topLevel;
    // Deferred to the event loop so that the code showing the dialog can finish first. If the
    // dialog is gone by then, the pointer is null and the failure message is printed.
    QTimer::singleShot(0, qApp, [w] {
        if (!SaveWindowPicture(w, Shot().path))
            std::fprintf(stderr, "qrm-ui: could not save the picture %s\n", Shot().path.c_str());
    });
}

} // namespace qrm::ui
