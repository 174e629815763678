// qrm-connections: the connections of the registry, in a window or on the command line.
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/qtquiet.h"
#include "platform/ui/x11/x11desktop.h"
#include "tools/qrm-connections/cli.h"
#include "tools/qrm-connections/runner.h"
#include "tools/qrm-connections/window.h"

int main(int argc, char** argv) {
    using namespace qrm::connections;
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    bool showWindow = false;
    int rc = CommandLineMain(args, showWindow);
    if (!showWindow)
        return rc;

    if (std::string why = qrm::x11::MissingDisplay(); !why.empty()) {
        std::fprintf(stderr, "qrm-connections: %s (the list needs none: qrm-connections list)\n",
                     why.c_str());
        return 1;
    }
    qrm::ui::QuietQtMessages();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qrm-connections"));
    QApplication::setApplicationDisplayName(QObject::tr("Connections"));
    std::string programDir = OwnProgramDir();
    std::string setUp = EnsureDeviceSetUp(programDir);
    ConnectionsWindow window(programDir);
    if (!setUp.empty())
        window.Say(QString::fromStdString(setUp));
    window.show();
    // QRM_SCREENSHOT=FILE.png: save the window as it is first shown, then end (documentation,
    // and the measure of the start-up).
    if (const char* shot = std::getenv("QRM_SCREENSHOT")) {
        std::string path = shot;
        QTimer::singleShot(0, &window, [&window, path] {
            QApplication::exit(window.grab().save(QString::fromStdString(path)) ? 0 : 1);
        });
    }
    return app.exec();
}
