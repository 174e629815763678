// Harness of the window-layer tests: one QApplication per test process (offscreen), a fixture
// that leaves no window or quit behind, and real input sent through the layer's event path.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <functional>
#include <string>

#include "platform/ui/internal.h"
#include "platform/ui/runtime.h"
#include "platform/ui/ui.h"

namespace qrm::test {

class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Runs the event loop until pred() holds or the timeout passes; returns pred().
bool PumpUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Processes what is queued now.
void Pump();

QWidget* WidgetOf(HWND hwnd);
QWidget* WidgetOf(const CWnd& wnd);
// Typed key by key into the focused control (focus given to target first).
void TypeText(HWND target, const QString& text);
// One named key: a Qt key code with its text ("" for none), after giving target the focus.
void PressKey(HWND target, int qtKey, const QString& text = {},
              Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// One key to whatever has the focus now (an open drop-down list first).
void PressFocusedKey(int qtKey, const QString& text = {});
void ClickControl(HWND target);
// A left button press (and, with release, the release) at a point of a widget.
void PressAt(QWidget* w, QPoint at, bool release = false);

// Runs f on a worker thread while the user-interface thread keeps handling events (a worker
// may wait for it), and joins it.
void RunWorker(const std::function<void()>& f);
// Runs action once pred() holds, checked from the event loop: it also runs inside modal loops.
void ActWhen(std::function<bool()> pred, std::function<void()> action);

// Runs f once the dialog's modal loop is running, then lets DoModal return.
INT_PTR DoModalWith(CDialog& dlg, const std::function<void()>& f);

std::u16string WindowText(HWND hwnd);

} // namespace qrm::test
