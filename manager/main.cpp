#include "platform/ui/ui.h"

namespace {

constexpr char kUsage[] =
    "usage: Quorvane /s DESCRIPTION   start the connection and stay until its client ends\n"
    "       Quorvane /e DESCRIPTION   edit the connection in its properties sheet\n"
    "       Quorvane /d DESCRIPTION   delete the connection\n"
    "       Quorvane /c               the load-balance server search settings\n"
    "       Quorvane --help | --version\n"
    "Everything after the first space is the description, spaces and quotation marks included.\n"
    "Exit status: 0 done, 2 command line not understood, 10 no load-balance server answered,\n"
    "11 no host, 12 client program not started, 13 cancelled, 14 registry failure, 15 other\n"
    "failure (man Quorvane).\n";

} // namespace

int main(int argc, char** argv) {
    if (int rc = QrmAnswerHelpOrVersion(argc, argv, kUsage); rc >= 0)
        return rc;
    return QrmWinMain(argc, argv);
}
