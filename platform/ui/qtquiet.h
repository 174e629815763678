// Qt's warnings that say nothing a user can act on, kept off standard error: that
// XDG_RUNTIME_DIR is not set (a session without a login manager, a kiosk, a test), where Qt then
// uses a private folder of its own. Every other message goes where it went before. Header-only,
// for the programs that run Qt themselves too; call it before the QApplication is made.
#pragma once

#include <QtGlobal>

#include <cstdio>

namespace qrm::ui {

inline QtMessageHandler& PreviousQtMessageHandler() {
    static QtMessageHandler previous = nullptr;
    return previous;
}

inline void QuietQtMessages() {
    PreviousQtMessageHandler() = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
                return;
            if (QtMessageHandler previous = PreviousQtMessageHandler())
                previous(type, context, message);
            else
                std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        });
}

} // namespace qrm::ui
