/*
 * Keeps dialog templates, strings and bitmaps in one process-wide store and answers lookups by id
 * or name. Registration only queues a pointer to the raw bytes. The next lookup, error query or
 * file load parses the whole queue under the store's mutex, turning JSON files into dialogs and
 * strings and filing everything else as a bitmap. A later entry with the same id or name replaces
 * the earlier one. Entries that fail the checks are noted in an error list, and parsing goes on
 * with the next.
 */
#include "platform/ui/resources.h"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/base/base.h"
#include "platform/ui/winuser.h"

namespace qrm::ui {
namespace {

// The name is copied, but the bytes are borrowed and must outlive the store's use of them.
struct Blob {
    std::string name;
    const unsigned char* data;
    size_t size;
};

// The mutex guards every other field. Lookups hand out pointers into the maps after releasing it;
// this works because map nodes keep their address when other entries are added. Such a pointer
// holds until the same id is defined again.
struct Store {
    std::mutex mutex;
    std::vector<Blob> pending; // registered, not yet parsed
    // Bytes of files read at run time. Each string sits behind its own pointer, so growth of the
    // vector does not move bytes that blobs and bitmaps point to.
    std::vector<std::unique_ptr<std::string>> ownedData;
    std::map<UINT, DialogTemplate> dialogs;
    std::map<UINT, std::u16string> strings;
    // Refers to the registered bytes without copying or decoding them; format is null when the
    // extension names no known one.
    struct Bitmap {
        const unsigned char* data;
        size_t size;
        const char* format;
    };
    std::map<std::u16string, Bitmap> bitmaps;
    std::vector<std::string> errors;
};

// Constructed on first use so that registration from static initialisers is ordered safely.
Store& TheStore() {
    // Deliberately not deleted, so the store can still be reached while other static objects are
    // being destroyed at exit.
    static Store* store = new Store;
    return *store;
}

// Names match exactly, including case. Some, such as ES_LEFT and BS_PUSHBUTTON, have the value 0:
// a file may list them, but they add no bits.
const std::map<std::string, DWORD>& StyleNames() {
    static const std::map<std::string, DWORD> names = {
        {"WS_POPUP", WS_POPUP},
        {"WS_CHILD", WS_CHILD},
        {"WS_VISIBLE", WS_VISIBLE},
        {"WS_DISABLED", WS_DISABLED},
        {"WS_CAPTION", WS_CAPTION},
        {"WS_BORDER", WS_BORDER},
        {"WS_DLGFRAME", WS_DLGFRAME},
        {"WS_VSCROLL", WS_VSCROLL},
        {"WS_HSCROLL", WS_HSCROLL},
        {"WS_SYSMENU", WS_SYSMENU},
        {"WS_GROUP", WS_GROUP},
        {"WS_TABSTOP", WS_TABSTOP},
        {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS},
        {"WS_CLIPCHILDREN", WS_CLIPCHILDREN},
        {"WS_EX_DLGMODALFRAME", WS_EX_DLGMODALFRAME},
        {"WS_EX_TOPMOST", WS_EX_TOPMOST},
        {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE},
        {"WS_EX_CONTEXTHELP", WS_EX_CONTEXTHELP},
        {"WS_EX_NOANIMATION", WS_EX_NOANIMATION},
        {"WS_EX_CAPTIONOKBTN", WS_EX_CAPTIONOKBTN},
        {"DS_MODALFRAME", DS_MODALFRAME},
        {"DS_SETFONT", DS_SETFONT},
        {"DS_CENTER", DS_CENTER},
        {"DS_CONTROL", DS_CONTROL},
        {"BS_PUSHBUTTON", BS_PUSHBUTTON},
        {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
        {"BS_CHECKBOX", BS_CHECKBOX},
        {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX},
        {"BS_RADIOBUTTON", BS_RADIOBUTTON},
        {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
        {"BS_GROUPBOX", BS_GROUPBOX},
        {"BS_OWNERDRAW", BS_OWNERDRAW},
        {"BS_LEFTTEXT", BS_LEFTTEXT},
        {"BS_NOTIFY", BS_NOTIFY},
        {"ES_LEFT", ES_LEFT},
        {"ES_CENTER", ES_CENTER},
        {"ES_RIGHT", ES_RIGHT},
        {"ES_MULTILINE", ES_MULTILINE},
        {"ES_PASSWORD", ES_PASSWORD},
        {"ES_AUTOHSCROLL", ES_AUTOHSCROLL},
        {"ES_READONLY", ES_READONLY},
        {"ES_NUMBER", ES_NUMBER},
        {"ES_UPPERCASE", ES_UPPERCASE},
        {"ES_LOWERCASE", ES_LOWERCASE},
        {"SS_LEFT", SS_LEFT},
        {"SS_CENTER", SS_CENTER},
        {"SS_RIGHT", SS_RIGHT},
        {"SS_LEFTNOWORDWRAP", SS_LEFTNOWORDWRAP},
        {"SS_BITMAP", SS_BITMAP},
        {"SS_ETCHEDHORZ", SS_ETCHEDHORZ},
        {"SS_NOPREFIX", SS_NOPREFIX},
        {"SS_CENTERIMAGE", SS_CENTERIMAGE},
        {"SS_SUNKEN", SS_SUNKEN},
        {"CBS_DROPDOWN", CBS_DROPDOWN},
        {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST},
        {"CBS_SORT", CBS_SORT},
        {"LBS_NOTIFY", LBS_NOTIFY},
        {"LBS_SORT", LBS_SORT},
        {"LBS_STANDARD", LBS_STANDARD},
    };
    return names;
}

// The style is what ParseControl adds to WS_CHILD and WS_VISIBLE before it reads the file's own
// settings.
struct ClassDefault {
    const char16_t* windowClass;
    DWORD style;
};

// The lower-case names carry ready defaults, while the window class names at the end carry 0,
// leaving their styles to the file. A radiobutton gets no WS_TABSTOP here; the file has to ask for
// it.
const std::map<std::string, ClassDefault>& ClassNames() {
    static const std::map<std::string, ClassDefault> names = {
        {"pushbutton", {u"Button", BS_PUSHBUTTON | WS_TABSTOP}},
        {"defpushbutton", {u"Button", BS_DEFPUSHBUTTON | WS_TABSTOP}},
        {"checkbox", {u"Button", BS_AUTOCHECKBOX | WS_TABSTOP}},
        {"radiobutton", {u"Button", BS_AUTORADIOBUTTON}},
        {"groupbox", {u"Button", BS_GROUPBOX}},
        {"bitmapbutton", {u"Button", BS_OWNERDRAW | WS_TABSTOP}},
        {"edit", {u"Edit", ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP}},
        {"ltext", {u"Static", SS_LEFT | WS_GROUP}},
        {"static", {u"Static", SS_LEFT | WS_GROUP}},
        {"ctext", {u"Static", SS_CENTER | WS_GROUP}},
        {"rtext", {u"Static", SS_RIGHT | WS_GROUP}},
        {"bitmap", {u"Static", SS_BITMAP}},
        {"hline", {u"Static", SS_ETCHEDHORZ}},
        {"combobox", {u"ComboBox", WS_TABSTOP}},
        {"listbox", {u"ListBox", LBS_NOTIFY | WS_BORDER | WS_VSCROLL | WS_TABSTOP}},
        {"tab", {u"SysTabControl32", WS_TABSTOP}},
        {"progress", {u"msctls_progress32", WS_BORDER}},
        {"Button", {u"Button", 0}},
        {"Edit", {u"Edit", 0}},
        {"Static", {u"Static", 0}},
        {"ComboBox", {u"ComboBox", 0}},
        {"ListBox", {u"ListBox", 0}},
        {"SysTabControl32", {u"SysTabControl32", 0}},
        {"msctls_progress32", {u"msctls_progress32", 0}},
    };
    return names;
}

using nlohmann::json;

// Adds bits to what *out already holds, so a list can extend the defaults but not clear them. A
// missing key arrives as null and changes nothing. On failure the bits read before the bad entry
// remain in *out.
bool ParseStyles(const json& list, DWORD* out, std::string* error) {
    if (list.is_null())
        return true;
    if (!list.is_array()) {
        *error = "style must be a list";
        return false;
    }
    for (const json& item : list) {
        // Reading 64 bits first lets both signed and unsigned spellings through; the cast keeps
        // the low 32, so 2147483648 gives 0x80000000 and -1 gives 0xFFFFFFFF.
        if (item.is_number_unsigned() || item.is_number_integer()) {
            *out |= static_cast<DWORD>(item.get<int64_t>());
        } else if (item.is_string()) {
            auto it = StyleNames().find(item.get<std::string>());
            if (it == StyleNames().end()) {
                *error = "unknown style " + item.get<std::string>();
                return false;
            }
            *out |= it->second;
        } else {
            *error = "bad style entry";
            return false;
        }
    }
    return true;
}

// Wants exactly four JSON integers, so 186.0 is refused, as is a missing rect, which arrives as
// null. The position may be negative but the size may not; a negative size is detected after the
// outputs have been written.
bool ParseRect(const json& r, int* x, int* y, int* cx, int* cy) {
    if (!r.is_array() || r.size() != 4)
        return false;
    for (const json& v : r)
        if (!v.is_number_integer())
            return false;
    *x = r[0].get<int>(), *y = r[1].get<int>(), *cx = r[2].get<int>(), *cy = r[3].get<int>();
    return *cx >= 0 && *cy >= 0;
}

// A missing key or a value that is not a string gives empty text and reports no error.
std::u16string Text(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string())
        return {};
    return FromUtf8(it->get<std::string>());
}

// Only a JSON true counts; 1 or "true" reads as false.
bool Flag(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

// Builds the style in layers: class defaults, then the file's style list, then the flags. The
// order matters because the list can only set bits, while the flags can also clear them.
bool ParseControl(const json& c, ControlTemplate* out, std::string* error) {
    std::string cls = c.value("class", "");
    auto it = ClassNames().find(cls);
    if (it == ClassNames().end()) {
        *error = "unknown control class '" + cls + "'";
        return false;
    }
    out->windowClass = it->second.windowClass;
    out->style = WS_CHILD | WS_VISIBLE | it->second.style;
    // CBS_DROPDOWN is 2 and CBS_DROPDOWNLIST is 3, so adding the default first would make a listed
    // CBS_DROPDOWN impossible to get. Any style key, even an empty list, therefore turns the
    // default off.
    if (cls == "combobox" && !c.contains("style"))
        out->style |= CBS_DROPDOWNLIST;
    out->id = c.value("id", -1);
    out->text = Text(c, "text");
    if (!ParseRect(c.value("rect", json()), &out->x, &out->y, &out->cx, &out->cy)) {
        *error = "control " + std::to_string(out->id) + ": bad rect";
        return false;
    }
    if (!ParseStyles(c.value("style", json()), &out->style, error))
        return false;
    if (!ParseStyles(c.value("exstyle", json()), &out->exStyle, error))
        return false;
    // Comes after the style list, so it also removes a WS_VISIBLE that the list named.
    if (Flag(c, "hidden"))
        out->style &= ~WS_VISIBLE;
    if (Flag(c, "disabled"))
        out->style |= WS_DISABLED;
    if (Flag(c, "group"))
        out->style |= WS_GROUP;
    if (Flag(c, "notabstop"))
        out->style &= ~WS_TABSTOP;
    // Runs after notabstop, so tabstop wins when a control has both.
    if (Flag(c, "tabstop"))
        out->style |= WS_TABSTOP;
    return true;
}

// One bad control rejects the whole dialog. The caller then drops the partly filled template and
// records the message, which starts with the dialog's id once that is known. A negative id fails
// the unsigned test.
bool ParseDialog(const json& d, DialogTemplate* out, std::string* error) {
    if (!d.is_object() || !d.contains("id") || !d["id"].is_number_unsigned()) {
        *error = "dialog without a numeric id";
        return false;
    }
    out->id = d["id"].get<UINT>();
    std::string where = "dialog " + std::to_string(out->id) + ": ";
    out->caption = Text(d, "caption");
    if (!ParseRect(d.value("rect", json()), &out->x, &out->y, &out->cx, &out->cy)) {
        *error = where + "bad rect";
        return false;
    }
    // A font that is missing or not an object gives MS Sans Serif at size 8. Sizes from 1 to 72
    // pass.
    const json font = d.value("font", json::object());
    out->fontName = font.is_object() ? font.value("name", "MS Sans Serif") : "MS Sans Serif";
    out->fontSize = font.is_object() ? font.value("size", 8) : 8;
    if (out->fontSize <= 0 || out->fontSize > 72) {
        *error = where + "bad font size";
        return false;
    }
    std::string sub;
    if (!ParseStyles(d.value("style", json()), &out->style, &sub) ||
        !ParseStyles(d.value("exstyle", json()), &out->exStyle, &sub)) {
        *error = where + sub;
        return false;
    }
    const json controls = d.value("controls", json::array());
    if (!controls.is_array()) {
        *error = where + "controls must be a list";
        return false;
    }
    for (const json& c : controls) {
        ControlTemplate ct;
        // ParseControl sets a message whenever it fails, so an empty sub here means that the list
        // item was not an object.
        if (!c.is_object() || !ParseControl(c, &ct, &sub)) {
            *error = where + (sub.empty() ? "bad control" : sub);
            return false;
        }
        out->controls.push_back(std::move(ct));
    }
    return true;
}

// Registration and lookup both pass names through here, so they meet on one key: "#138" and "138"
// both find the file 138.bmp. Only one leading # is removed.
std::u16string BitmapKey(std::u16string name) {
    if (!name.empty() && name[0] == u'#')
        name.erase(0, 1);
    return FoldCase(name);
}

// The picture loader reads a named format at once; without one it asks every image plugin.
const char* ImageFormat(const std::string& ext) {
    // The comparison is exact; ParsePending has already put the extension in lower case. The
    // results are literals, so the store can keep the pointers.
    if (ext == "png")
        return "PNG";
    if (ext == "bmp")
        return "BMP";
    if (ext == "svg")
        return "SVG";
    return nullptr;
}

void ParseJson(Store& s, const Blob& blob) {
    // The false turns exceptions off in the parser: malformed text comes back as a discarded
    // value, which the next test catches.
    json doc = json::parse(blob.data, blob.data + blob.size, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        s.errors.push_back(blob.name + ": not a JSON object");
        return;
    }
    // The strings and dialogs sections are independent, and one that is absent or of the wrong
    // type is skipped without an error.
    if (auto it = doc.find("strings"); it != doc.end() && it->is_object()) {
        for (auto& [key, value] : it->items()) {
            char* end = nullptr;
            unsigned long id = std::strtoul(key.c_str(), &end, 10);
            // The whole key must be a decimal number that fits 16 bits. "53" passes; "12a" stops
            // at the a, and 65536 is too large. The empty key needs its own test because strtoul
            // would stop at its terminator and look successful.
            if (key.empty() || *end != '\0' || !value.is_string() || id > 0xFFFFu) {
                s.errors.push_back(blob.name + ": bad string entry " + key);
                continue;
            }
            s.strings[static_cast<UINT>(id)] = FromUtf8(value.get<std::string>());
        }
    }
    if (auto it = doc.find("dialogs"); it != doc.end() && it->is_array()) {
        for (const json& d : *it) {
            DialogTemplate t;
            std::string error;
            if (ParseDialog(d, &t, &error))
                s.dialogs[t.id] = std::move(t);
            else
                s.errors.push_back(blob.name + ": " + error);
        }
    }
}

// Handed to QrmSetStringTable as the string source. It takes the store's mutex through
// FindResourceString, so it must not be called while that mutex is held.
const WCHAR* LookupString(UINT id) {
    return FindResourceString(id);
}

// Parses everything registered so far; the caller holds the mutex.
void ParsePending(Store& s) {
    if (s.pending.empty())
        return;
    std::vector<Blob> blobs;
    // Emptying the queue first means each blob is parsed once. The blobs are handled in
    // registration order, which is what lets a later definition win.
    blobs.swap(s.pending);
    for (const Blob& blob : blobs) {
        std::string name = blob.name;
        size_t slash = name.find_last_of('/');
        if (slash != std::string::npos)
            name.erase(0, slash + 1);
        // For "res/IDB_MOVE_UPU.bmp" the name is now "IDB_MOVE_UPU.bmp", giving the extension
        // "bmp" and the key name "IDB_MOVE_UPU". Without a dot the extension is empty and the
        // whole name is used.
        size_t dot = name.find_last_of('.');
        std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
        for (char& c : ext)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == "json")
            ParseJson(s, blob);
        else
            s.bitmaps[BitmapKey(FromUtf8(name.substr(0, dot)))] = {blob.data, blob.size,
                                                                   ImageFormat(ext)};
    }
}

} // namespace

// Stores the pointer without looking at the bytes, so a problem in the data shows up only at the
// next parse. A null name is kept as an empty one.
void RegisterResourceData(const char* name, const unsigned char* data, size_t size) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.pending.push_back({name ? name : "", data, size});
    QrmSetStringTable(&LookupString);
}

// Parses the file at once, unlike RegisterResourceData, so the result can be reported. False does
// not undo anything: entries of the file that were accepted before or after a bad one stay in the
// store.
bool LoadResourceFile(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error)
            *error = "cannot read " + path;
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    Store& s = TheStore();
    size_t errorsBefore;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Clears the older queue before counting, so that its errors are not blamed on this file.
        // With 2 errors noted here, a count of 3 after the second parse means this file added one.
        ParsePending(s);
        errorsBefore = s.errors.size();
        // The store must own the bytes before the blob is queued, since the blob and a bitmap made
        // from it only point at them.
        s.ownedData.push_back(std::make_unique<std::string>(buffer.str()));
        const std::string& bytes = *s.ownedData.back();
        s.pending.push_back(
            {path, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
        ParsePending(s);
        if (s.errors.size() > errorsBefore) {
            // Only the last message is passed on; ResourceErrors returns the full list.
            if (error)
                *error = s.errors.back();
            return false;
        }
    }
    QrmSetStringTable(&LookupString);
    return true;
}

// The result points into the store and is not the caller's to free; null means no dialog has that
// id.
const DialogTemplate* FindDialogTemplate(UINT id) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    ParsePending(s);
    auto it = s.dialogs.find(id);
    return it == s.dialogs.end() ? nullptr : &it->second;
}

const WCHAR* FindResourceString(UINT id) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    ParsePending(s);
    auto it = s.strings.find(id);
    // The pointer refers to the stored string and is used after the lock has been released.
    return it == s.strings.end() ? nullptr : it->second.c_str();
}

bool FindBitmapData(const std::u16string& name, const unsigned char** data, size_t* size,
                    const char** format) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    ParsePending(s);
    auto it = s.bitmaps.find(BitmapKey(name));
    // An unknown name leaves the outputs untouched, so callers must check the result before using
    // them.
    if (it == s.bitmaps.end())
        return false;
    *data = it->second.data;
    *size = it->second.size;
    if (format)
        *format = it->second.format;
    return true;
}

// Parses the queue first, so problems in files that nobody has looked anything up in are included.
// The list is copied while the lock is held.
std::vector<std::string> ResourceErrors() {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    ParsePending(s);
    return s.errors;
}

} // namespace qrm::ui
