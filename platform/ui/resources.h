// The program's resources: dialog templates, string table and bitmaps, kept as data in res/.
//
// A resource file is JSON:
//   {
//     "strings": {"53": "The Load Balance ... group '%s'. ..."},
//     "dialogs": [{
//       "id": 144, "caption": "Please Wait...", "rect": [0, 0, 186, 103],
//       "font": {"name": "MS Sans Serif", "size": 10},
//       "style": ["WS_POPUP", "WS_CAPTION", "DS_MODALFRAME"],
//       "controls": [
//         {"class": "ltext", "text": "Status:", "rect": [7, 60, 40, 8]},
//         {"class": "progress", "id": 1019, "rect": [7, 40, 172, 10]},
//         {"class": "ltext", "id": 1024, "text": "Querying Server:", "rect": [7, 50, 172, 8],
//          "hidden": true}
//       ]}]
//   }
// Rectangles are x, y, width, height in dialog units. Control classes: pushbutton,
// defpushbutton, checkbox, radiobutton, groupbox, bitmapbutton, edit, ltext (static), ctext,
// rtext, bitmap (text names the bitmap), hline, combobox, listbox, tab, progress; or a window
// class (Button, Edit, Static, ComboBox, ListBox, SysTabControl32, msctls_progress32) with its
// styles. "style" and "exstyle" list style names or numbers; "hidden", "disabled", "group" and
// "notabstop" adjust the defaults. Other files are bitmaps named by their file name without the
// extension ("IDB_MOVE_UPU.bmp", "138.bmp"); "IDR_MAINFRAME.svg" is the program's icon, shown
// on all its windows (qrm_add_resources(... ICON file.svg) adds it under that name).
//
// qrm_add_resources(target FILES ...) in CMake compiles files into a program; they register
// themselves before main. Parsing happens on first use.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace qrm::ui {

struct ControlTemplate {
    std::u16string windowClass; // Button, Edit, Static, ComboBox, ListBox, SysTabControl32, ...
    int id = -1;
    std::u16string text;
    int x = 0, y = 0, cx = 0, cy = 0;
    DWORD style = 0, exStyle = 0;
};

struct DialogTemplate {
    UINT id = 0;
    std::u16string caption;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::string fontName;
    int fontSize = 8;
    DWORD style = 0, exStyle = 0;
    std::vector<ControlTemplate> controls;
};

// Safe during static initialisation; data must stay valid for the program's life.
void RegisterResourceData(const char* name, const unsigned char* data, size_t size);
// Reads and registers one file (the screenshot tool); false with a message when it fails.
bool LoadResourceFile(const std::string& path, std::string* error);

const DialogTemplate* FindDialogTemplate(UINT id);
const WCHAR* FindResourceString(UINT id);
// Raw bytes of a bitmap: by name, "#123" or "123". format, when given, receives the image
// format its file name gives ("PNG", "BMP", "SVG"), or null when the name does not tell it.
bool FindBitmapData(const std::u16string& name, const unsigned char** data, size_t* size,
                    const char** format = nullptr);
// Problems met while parsing (bad JSON, unknown class or style), for diagnostics and tests.
std::vector<std::string> ResourceErrors();

} // namespace qrm::ui
