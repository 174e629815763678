// The program entry of a program built on the window layer (library qrm_ui_main).
#include "platform/ui/ui.h"

int main(int argc, char** argv) {
    return QrmWinMain(argc, argv);
}
