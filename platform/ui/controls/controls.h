// The families of controls, one file each in this folder, and what they share with common.cpp
// (creation from a template, text, keys, focus and the dispatch to a family's procedure).
#pragma once

#include <QPixmap>
#include <QString>

#include <string>

#include "platform/ui/internal.h"

class QLineEdit;

namespace qrm::ui {

// A change the program makes: Win32 sends no selection notification for it.
struct Silent {
    explicit Silent(Win* w) : win(w), old(w->silent) { w->silent = true; }
    ~Silent() { win->silent = old; }
    Win* win;
    bool old;
};

// common.cpp: what every class does with a message its own procedure leaves (text, close, keys,
// clicks); a key or character passed to Qt; a picture of the resources.
LRESULT GenericProc(Win* win, UINT message, WPARAM wParam, LPARAM lParam);
void KeyDefault(Win* w, UINT message, WPARAM wParam);
QPixmap LoadBitmap(const std::u16string& name);

// Each family: the widget for a template's control, and the class's own procedure.
UINT ButtonType(const Win* w);
QWidget* MakeButton(Win* w, QWidget* parent, const QString& text);
LRESULT ButtonProc(Win* w, UINT message, WPARAM wParam, LPARAM lParam);

// The text a static shows for the text it holds (mnemonics, wrapping).
QString ShownStaticText(const Win* w, const QString& text);
QWidget* MakeStatic(Win* w, QWidget* parent, const QString& text);
LRESULT StaticProc(Win* w, UINT message, WPARAM wParam, LPARAM lParam);

// Sets the field's maximum from the limit and a text of length about to be set.
void FitMaxLength(Win* w, QLineEdit* e, qsizetype length);
QWidget* MakeEdit(Win* w, QWidget* parent, const QString& text);
LRESULT EditProc(Win* w, UINT message, WPARAM wParam, LPARAM lParam);

QWidget* MakeCombo(Win* w, QWidget* parent);
QWidget* MakeList(QWidget* parent);
LRESULT ComboProc(Win* w, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ListBoxProc(Win* w, UINT message, WPARAM wParam, LPARAM lParam);

QWidget* MakeTab(QWidget* parent);
// For a tab control, hands its focus policy on to the tab row; other widgets are left alone.
void FocusTabRowOnly(QWidget* q);
LRESULT TabProc(Win* w, UINT message, WPARAM wParam, LPARAM lParam);

QWidget* MakeProgress(QWidget* parent);
LRESULT ProgressProc(Win* w, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace qrm::ui
