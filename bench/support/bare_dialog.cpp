// The floor the end-to-end benchmarks measure the programs against: a plain Qt Widgets program
// that shows one small dialog (a caption, a line of text, a progress bar, a button), as a program
// with no window layer, registry or protocol of its own would. It writes "shown" on standard
// output once the progress bar has been painted, then stays HOLD_MS milliseconds (argument 1,
// default 0) and ends.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

namespace {

class Bar : public QProgressBar {
public:
    explicit Bar(int holdMs) : m_holdMs(holdMs) {}

protected:
    void paintEvent(QPaintEvent* e) override {
        QProgressBar::paintEvent(e);
        if (m_reported)
            return;
        m_reported = true;
        // After the paint has reached the window, as a program's own first frame would.
        QTimer::singleShot(0, [this] {
            std::fputs("shown\n", stdout);
            std::fflush(stdout);
            QTimer::singleShot(m_holdMs, qApp, &QCoreApplication::quit);
        });
    }

private:
    int m_holdMs;
    bool m_reported = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int holdMs = argc > 1 ? std::atoi(argv[1]) : 0;
    QDialog dialog;
    dialog.setWindowTitle("Please Wait...");
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel("Looking for the best host..."));
    auto* bar = new Bar(holdMs);
    bar->setRange(0, 100);
    bar->setValue(40);
    layout->addWidget(bar);
    layout->addWidget(new QPushButton("Cancel"));
    dialog.show();
    return app.exec();
}
