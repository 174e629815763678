// Win32 registry semantics over the store: handles, access rights, path and argument checks.
#include "platform/registry/registry.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/base/lasterror.h"
#include "platform/base/textconv.h"
#include "platform/registry/livekeys.h"
#include "platform/registry/regstore.h"
#include "platform/registry/regtxn.h"

using namespace qrm::reg;

namespace {

// Counts UTF-16 units without a NUL. SplitPath tests each component by itself, so 255 passes and
// 256 gives ERROR_INVALID_PARAMETER, however long the whole path is.
constexpr size_t kMaxKeyNameLen = 255;
constexpr size_t kMaxValueNameLen = 16383;
// Bounds the components of one path argument, not the distance from a predefined key: a path
// relative to an opened handle starts counting at zero again.
constexpr size_t kMaxDepth = 512;
constexpr KeyId kLastRootId = 4; // the predefined keys are rows 1 to 4

// Requested rights that Normalize turns into the specific KEY_* bits. The checks in Prepare and
// RegCreateKeyExW look at specific bits, so a handle holding one of these alone would pass none of
// them.
constexpr REGSAM kMaximumAllowed = 0x02000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericRead = 0x80000000;

// What an open HKEY stands for. When live is not empty the handle names a provider key and key
// merely holds HKLM's row id, so an operation has to test live before it uses key; otherwise it
// would act on the stored HKLM.
struct Handle {
    KeyId key = 0;
    REGSAM access = 0;
    // The value of Generation() when the handle was made. Resolve refuses the handle once the two
    // differ.
    uint64_t generation = 0;
    // Positions handed to EnumValue and EnumKey from one call to the next. There is one for each
    // kind, so a loop that mixes both enumerations on a handle does not disturb either.
    EnumCursor values, subKeys;
    std::vector<std::u16string> live; // a key of the read-only provider: its path below HKLM
};

// Handle values: multiples of 4 from kFirstHandle, never in the predefined keys' range. They are
// not reused until the counter has gone round all of them (never, with 64-bit pointers), so a
// closed handle stays invalid; after that, only values not open are handed out again.
constexpr uintptr_t kFirstHandle = 0x1000;
constexpr uintptr_t kRootsFirst = 0x80000000u, kRootsLast = 0x80000003u;

// Shared by all threads. Whoever reads or changes it must hold StoreMutex, as the public functions
// below do. next is only a candidate: NewHandle still checks that it is free.
struct HandleTable {
    std::unordered_map<uintptr_t, Handle> open;
    uintptr_t next = kFirstHandle;
};

// A function-local static is built at its first use, so a registry call made during another file's
// static initialisation finds the table ready.
HandleTable& Handles() {
    static HandleTable table;
    return table;
}

// Each exit of the Reg* functions goes through here, success included, so a successful call resets
// the thread's last error instead of leaving an older one.
LONG Done(LONG err) {
    SetLastError(static_cast<DWORD>(err));
    return err;
}

// Adds specific rights and leaves the generic bit set. Example: kGenericRead, 0x80000000, becomes
// 0x80020019; KEY_QUERY_VALUE (0x0001) is then found in it and KEY_SET_VALUE (0x0002) is not.
REGSAM Normalize(REGSAM sam) {
    if (sam & (kMaximumAllowed | kGenericAll))
        sam |= KEY_ALL_ACCESS;
    if (sam & kGenericRead)
        sam |= KEY_READ;
    if (sam & kGenericWrite)
        sam |= KEY_WRITE;
    if (sam & kGenericExecute)
        sam |= KEY_EXECUTE;
    return sam;
}

// Gives the caller a copy of the table entry, so a change to out, its cursors included, is lost
// when the call ends; Entry reaches the stored one. Predefined keys have no entry and get a fresh
// Handle with full access.
LONG Resolve(HKEY hKey, Handle& out) {
    if (KeyId root = RootKeyId(hKey)) {
        out = {root, KEY_ALL_ACCESS, Generation(), {}, {}, {}};
        return ERROR_SUCCESS;
    }
    auto& table = Handles().open;
    auto it = table.find(reinterpret_cast<uintptr_t>(hKey));
    // A handle from before QRM_REGISTRY named another file would address a foreign key.
    if (it == table.end() || it->second.generation != Generation())
        return ERROR_INVALID_HANDLE;
    out = it->second;
    return ERROR_SUCCESS;
}

// The table's own entry of an opened handle, for state kept between calls; null for roots.
Handle* Entry(HKEY hKey) {
    auto it = Handles().open.find(reinterpret_cast<uintptr_t>(hKey));
    return it == Handles().open.end() ? nullptr : &it->second;
}

// Steps by 4, starts again at kFirstHandle rather than overflow, and jumps over the predefined
// keys. Example: 0x7FFFFFFC + 4 is 0x80000000, inside their range, so the result is 0x80000004,
// again a multiple of 4.
uintptr_t NextHandleValue(uintptr_t h) {
    h = h > UINTPTR_MAX - 4 ? kFirstHandle : h + 4;
    if (h >= kRootsFirst && h <= kRootsLast)
        h = kRootsLast + 1;
    return h;
}

// Makes the table entry for a key the caller has already found; live is given for provider keys
// alone. Rights are normalised here, so each entry in the table holds specific bits.
HKEY NewHandle(KeyId key, REGSAM access, std::vector<std::u16string> live = {}) {
    HandleTable& t = Handles();
    uintptr_t h = t.next;
    // The range of the predefined keys is tested here too, since SetNextRegistryHandleForTests can
    // put next inside it.
    while (t.open.count(h) || (h >= kRootsFirst && h <= kRootsLast))
        h = NextHandleValue(h); // ends: far fewer handles are open than values exist
    // Moves on even if h is closed at once. Example: the first handle is 0x1000; after closing it,
    // the next open gives 0x1004, and a stale 0x1000 still fails in Resolve.
    t.next = NextHandleValue(h);
    t.open[h] = {key, Normalize(access), Generation(), {}, {}, std::move(live)};
    return reinterpret_cast<HKEY>(h);
}

// The path below HKLM that a subkey of h names, when it lies in the provider's part (which then
// hides any stored key of that name).
std::optional<std::vector<std::u16string>>
LiveTarget(const Handle& h, const std::vector<std::u16string_view>& parts) {
    // For a provider handle the parts continue its own path; for HKLM the path starts empty.
    std::vector<std::u16string> path = h.live;
    // Only HKLM itself or a handle already in the provider's part can lead there. A provider
    // handle passes without asking live::Enabled() again.
    if (path.empty() && (!live::Enabled() || h.key != RootKeyId(HKEY_LOCAL_MACHINE)))
        return std::nullopt;
    // Copies the views into strings of their own, because the path may be kept in a handle long
    // after the caller's buffer is gone.
    path.insert(path.end(), parts.begin(), parts.end());
    // Owning a path does not mean that the key exists. The callers that open a key ask live::Find
    // for that, while deletion is refused on ownership alone.
    if (!live::Owns(path))
        return std::nullopt;
    return path;
}

// A provider key's current state; a key that went away since its handle was opened (an
// interface that went down) is gone as a deleted key is.
LONG LiveKey(const Handle& h, live::Key& key) {
    // Asked anew at each operation rather than kept in the handle, so values and subkeys can
    // differ between two calls on one handle. On failure key is left as it was.
    auto found = live::Find(h.live);
    if (!found)
        return ERROR_KEY_DELETED;
    key = std::move(*found);
    return ERROR_SUCCESS;
}

// HKLM's subkeys with the provider's Comm in its sorted place, in place of a stored one.
struct RootListing {
    DWORD at = 0;         // index of Comm among the stored subkeys' order
    bool stored = false;  // a stored Comm is hidden there
    bool present = false; // the provider has Comm now
};

// The test of h.live matters: provider handles carry HKLM's row id as well and would otherwise be
// taken for HKLM itself.
bool IsHklm(const Handle& h) {
    return h.live.empty() && live::Enabled() && h.key == RootKeyId(HKEY_LOCAL_MACHINE);
}

// Counts the stored subkeys that sort before Comm. With Apps, Comm and Software stored, at is 1
// and stored is true; with Apps and Software, at is 1 and stored is false; with Apps alone the
// list runs out and at is 1, the end.
LONG ListRoot(KeyId key, RootListing& out) {
    const std::u16string comm = qrm::FoldCase(u"Comm");
    out = {};
    // A cursor of its own, so the scan does not move the one the handle keeps for the caller's
    // enumeration.
    EnumCursor cursor;
    for (DWORD i = 0;; ++i) {
        std::u16string name;
        int64_t written = 0;
        LONG err = EnumKey(key, i, name, written, &cursor);
        if (err == ERROR_NO_MORE_ITEMS)
            break;
        if (err != ERROR_SUCCESS)
            return err;
        std::u16string fold = qrm::FoldCase(name);
        // Stopping at the first name not below Comm is right only while the store lists subkeys in
        // the order of their folded names.
        if (fold >= comm) {
            out.stored = fold == comm;
            break;
        }
        out.at = i + 1;
    }
    out.present = live::Find({u"Comm"}).has_value();
    return ERROR_SUCCESS;
}

// Subkey paths: components separated by one backslash. A trailing backslash is tolerated; a
// leading one is refused (ERROR_BAD_PATHNAME) because it reads like an absolute path, which a
// subkey is not; an empty component is ERROR_BADKEY.
LONG SplitPath(LPCWSTR path, std::vector<std::u16string_view>& parts) {
    // The parts are views into path, so the caller's string must outlive them. A null or empty
    // path gives no parts and succeeds: it names the handle's own key.
    parts.clear();
    if (!path || !*path)
        return ERROR_SUCCESS;
    std::u16string_view rest(path);
    if (rest.front() == u'\\')
        return ERROR_BAD_PATHNAME;
    if (rest.back() == u'\\')
        rest.remove_suffix(1);
    while (true) {
        size_t pos = rest.find(u'\\');
        std::u16string_view part = rest.substr(0, pos);
        if (part.empty())
            return ERROR_BADKEY;
        if (part.size() > kMaxKeyNameLen)
            return ERROR_INVALID_PARAMETER;
        parts.push_back(part);
        if (parts.size() > kMaxDepth)
            return ERROR_INVALID_PARAMETER;
        if (pos == std::u16string_view::npos)
            break;
        rest.remove_prefix(pos + 1);
    }
    return ERROR_SUCCESS;
}

// Follows parts as far as they exist; 'found' is how many did. A whole path resolved before,
// with the file unchanged since, is not walked again.
LONG Walk(KeyId start, const std::vector<std::u16string_view>& parts, KeyId& key, size_t& found) {
    // An empty path skips the cache and reaches KeyExists, so opening a deleted key's own handle
    // again reports the error instead of succeeding.
    if (!parts.empty() && CachedPath(start, parts, key)) {
        found = parts.size();
        return ERROR_SUCCESS;
    }
    // Checked before any child is looked up, so that a start key that is gone is not mistaken for
    // a missing child.
    LONG err = KeyExists(start);
    if (err != ERROR_SUCCESS)
        return err;
    key = start;
    for (found = 0; found < parts.size(); ++found) {
        KeyId child = 0;
        err = FindChild(key, parts[found], child);
        // A missing component is no error here: key stays at the deepest key that exists. Example:
        // for A\B\C with only A present, found is 1 and key is A, just where RegCreateKeyExW goes
        // on creating. Other callers must compare found with parts.size().
        if (err == ERROR_FILE_NOT_FOUND)
            return ERROR_SUCCESS;
        if (err != ERROR_SUCCESS)
            return err;
        key = child;
    }
    // Only whole paths get this far, so a partly resolved one is not remembered.
    if (!parts.empty())
        RememberPath(start, parts, key);
    return ERROR_SUCCESS;
}

// Runs f between Begin and Commit; any error from f undoes all it wrote and is what the caller
// sees. f must return LONG, and the casts in the lambdas below give their returns one type, which
// deduction needs.
template <class F> LONG InTransaction(F f) {
    LONG err = Begin();
    if (err != ERROR_SUCCESS)
        return err;
    err = f();
    if (err != ERROR_SUCCESS) {
        Rollback();
        return err;
    }
    return Commit();
}

// Null and the empty string both become the empty name, which stands for the default value.
std::u16string_view ValueName(LPCWSTR name) {
    return name ? std::u16string_view(name) : std::u16string_view();
}

// Opens the store and resolves the handle, checking the access the operation needs.
LONG Prepare(HKEY hKey, REGSAM needed, Handle& h) {
    // The store is opened before the handle is resolved, so the generation is compared with that
    // of the file now in use.
    LONG err = EnsureOpen();
    if (err != ERROR_SUCCESS)
        return err;
    err = Resolve(hKey, h);
    if (err != ERROR_SUCCESS)
        return err;
    // One of the needed rights is enough, not all of them; 0 asks for none. Example: RegDeleteKeyW
    // needs any bit of 0x10006, so KEY_WRITE (0x20006) passes and KEY_READ (0x20019) is refused.
    if (needed && !(h.access & needed))
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

// The common start of open and create: arguments, path, store and handle.
LONG StartOpen(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult,
               std::vector<std::u16string_view>& parts, Handle& h) {
    // Tested first because the result is cleared next; from then on a failed open or create leaves
    // the caller a null handle.
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    // The path is judged before the handle, so a malformed path gives its own error even with an
    // invalid hKey. No right is asked for here; RegCreateKeyExW checks its own when it must add a
    // key.
    LONG err = SplitPath(lpSubKey, parts);
    return err == ERROR_SUCCESS ? Prepare(hKey, 0, h) : err;
}

// Hands out data as RegQueryValueExW and RegEnumValueW do: a size query without a buffer,
// ERROR_MORE_DATA with the size needed when the buffer is too small.
LONG PutData(const std::vector<BYTE>& data, LPBYTE lpData, LPDWORD lpcbData) {
    // The callers have already refused a data buffer without a size, so here the caller wants no
    // data at all.
    if (!lpcbData)
        return ERROR_SUCCESS;
    const DWORD size = static_cast<DWORD>(data.size());
    // Nothing is copied in part. Example: 10 bytes for a buffer of 4 set *lpcbData to 10 and
    // return ERROR_MORE_DATA; with a null buffer the same 10 comes back with ERROR_SUCCESS.
    if (lpData && *lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (lpData && size)
        std::memcpy(lpData, data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

// Copies a name with its NUL when it fits in cch characters.
bool PutName(const std::u16string& name, LPWSTR buf, DWORD& cch) {
    // cch counts the NUL on the way in but not on the way out: Comm needs 5 and returns 4. When
    // the name does not fit, neither buf nor cch changes.
    if (name.size() + 1 > cch)
        return false;
    std::copy(name.begin(), name.end(), buf);
    buf[name.size()] = u'\0';
    cch = static_cast<DWORD>(name.size());
    return true;
}

void PutFileTime(int64_t ticks, PFILETIME ft) {
    if (!ft)
        return;
    // Split through an unsigned type so that the shift brings in no sign bits. Example:
    // 0x100000002 gives high 1 and low 2.
    ft->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xffffffffu);
    ft->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
}

} // namespace

// Tries the provider first, then walks the store, and creates nothing. samDesired is kept on the
// new handle and takes effect in later calls. An empty subkey yields a second handle to the same
// key, with its own rights and cursors.
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    std::lock_guard lock(StoreMutex());
    std::vector<std::u16string_view> parts;
    Handle h;
    LONG err = StartOpen(hKey, lpSubKey, phkResult, parts, h);
    if (err != ERROR_SUCCESS)
        return Done(err);
    if (auto path = LiveTarget(h, parts)) {
        if (!live::Find(*path))
            return Done(ERROR_FILE_NOT_FOUND);
        *phkResult = NewHandle(h.key, samDesired, std::move(*path));
        return Done(ERROR_SUCCESS);
    }
    KeyId key = 0;
    size_t found = 0;
    if ((err = Walk(h.key, parts, key, found)) != ERROR_SUCCESS)
        return Done(err);
    // Walk reports a partly found path as success, so the missing rest has to be noticed here.
    if (found < parts.size())
        return Done(ERROR_FILE_NOT_FOUND);
    *phkResult = NewHandle(key, samDesired);
    return Done(ERROR_SUCCESS);
}

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                     LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
    // Volatile keys are stored like all others: nothing here outlives a reboot differently.
    std::lock_guard lock(StoreMutex());
    std::vector<std::u16string_view> parts;
    Handle h;
    LONG err = StartOpen(hKey, lpSubKey, phkResult, parts, h);
    if (err != ERROR_SUCCESS)
        return Done(err);
    if (auto path = LiveTarget(h, parts)) {
        // The provider's keys open as they are; none can be made there.
        if (!live::Find(*path))
            return Done(ERROR_ACCESS_DENIED);
        *phkResult = NewHandle(h.key, samDesired, std::move(*path));
        if (lpdwDisposition)
            *lpdwDisposition = REG_OPENED_EXISTING_KEY;
        return Done(ERROR_SUCCESS);
    }
    KeyId key = 0;
    bool created = false;
    // Lookup and creation share one transaction: the missing components appear together or, after
    // an error at any level, not at all.
    err = InTransaction([&] {
        size_t found = 0;
        LONG e = Walk(h.key, parts, key, found);
        // A path that exists in full leaves before the rights check, so opening through this call
        // needs no KEY_CREATE_SUB_KEY.
        if (e != ERROR_SUCCESS || found == parts.size())
            return e;
        if (!(h.access & KEY_CREATE_SUB_KEY))
            return static_cast<LONG>(ERROR_ACCESS_DENIED);
        // Each new key becomes the parent of the next. With A present and A\B\C asked for, i runs
        // from 1: B is made below A, then C below B.
        for (size_t i = found; i < parts.size(); ++i) {
            if ((e = CreateChild(key, parts[i], key)) != ERROR_SUCCESS)
                return e;
        }
        created = true;
        return static_cast<LONG>(ERROR_SUCCESS);
    });
    // The handle is made only after the commit, so none can refer to a key that was rolled back;
    // created may be true on a failed commit but is not looked at then.
    if (err != ERROR_SUCCESS)
        return Done(err);
    *phkResult = NewHandle(key, samDesired);
    if (lpdwDisposition)
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return Done(ERROR_SUCCESS);
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
    std::lock_guard lock(StoreMutex());
    if (lpReserved || (lpData && !lpcbData))
        return Done(ERROR_INVALID_PARAMETER);
    Handle h;
    LONG err = Prepare(hKey, KEY_QUERY_VALUE, h);
    if (err != ERROR_SUCCESS)
        return Done(err);
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (!h.live.empty()) {
        live::Key key;
        if ((err = LiveKey(h, key)) != ERROR_SUCCESS)
            return Done(err);
        // Both sides are folded, which makes provider values match without regard to case. The
        // default value's empty name goes through the same search.
        const std::u16string fold = qrm::FoldCase(ValueName(lpValueName));
        auto it = std::find_if(key.values.begin(), key.values.end(),
                               [&](const ValueRecord& v) { return qrm::FoldCase(v.name) == fold; });
        if (it == key.values.end())
            return Done(ERROR_FILE_NOT_FOUND);
        type = it->type;
        data = it->data;
    } else if ((err = GetValue(h.key, ValueName(lpValueName), type, data)) != ERROR_SUCCESS) {
        return Done(err);
    }
    // Set before the data is handed out, so the caller learns the type even when PutData returns
    // ERROR_MORE_DATA.
    if (lpType)
        *lpType = type;
    return Done(PutData(data, lpData, lpcbData));
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
    std::lock_guard lock(StoreMutex());
    std::u16string_view name = ValueName(lpValueName);
    // A null pointer is accepted with a size of 0, which sets an empty value.
    if ((!lpData && cbData) || name.size() > kMaxValueNameLen)
        return Done(ERROR_INVALID_PARAMETER);
    Handle h;
    LONG err = Prepare(hKey, KEY_SET_VALUE, h);
    if (err != ERROR_SUCCESS)
        return Done(err);
    if (!h.live.empty())
        return Done(ERROR_ACCESS_DENIED); // the kernel's facts are not ours to change
    return Done(InTransaction([&] { return SetValue(h.key, name, dwType, lpData, cbData); }));
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    std::lock_guard lock(StoreMutex());
    // Null is refused, but an empty string is not: it gives no parts, and the delete then applies
    // to hKey's own key and all below it.
    if (!lpSubKey)
        return Done(ERROR_INVALID_PARAMETER);
    std::vector<std::u16string_view> parts;
    LONG err = SplitPath(lpSubKey, parts);
    if (err != ERROR_SUCCESS)
        return Done(err);
    Handle h;
    // No write right on the handle, no delete below it: a KEY_READ handle changes nothing.
    if ((err = Prepare(hKey, KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE, h)) != ERROR_SUCCESS)
        return Done(err);
    // Refused for any path the provider owns, whether or not a key is there now.
    if (LiveTarget(h, parts))
        return Done(ERROR_ACCESS_DENIED);
    return Done(InTransaction([&] {
        KeyId key = 0;
        size_t found = 0;
        LONG e = Walk(h.key, parts, key, found);
        if (e != ERROR_SUCCESS)
            return e;
        if (found < parts.size())
            return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        // Compared by row after the walk, which also covers an empty subkey on a predefined key or
        // on a handle opened to one.
        if (key <= kLastRootId)
            return static_cast<LONG>(ERROR_ACCESS_DENIED); // roots stay
        return DeleteTree(key);
    }));
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    std::lock_guard lock(StoreMutex());
    Handle h;
    LONG err = Prepare(hKey, KEY_SET_VALUE, h);
    if (err != ERROR_SUCCESS)
        return Done(err);
    if (!h.live.empty())
        return Done(ERROR_ACCESS_DENIED);
    return Done(InTransaction([&] { return DeleteValue(h.key, ValueName(lpValueName)); }));
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    std::lock_guard lock(StoreMutex());
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
        return Done(ERROR_INVALID_PARAMETER);
    Handle h;
    LONG err = Prepare(hKey, KEY_QUERY_VALUE, h);
    if (err != ERROR_SUCCESS)
        return Done(err);
    ValueRecord v;
    // h is a copy, so the cursor must come from the table to survive the call. Predefined keys
    // have no entry and are enumerated without one.
    Handle* entry = Entry(hKey);
    if (!h.live.empty()) {
        live::Key key;
        if ((err = LiveKey(h, key)) != ERROR_SUCCESS)
            return Done(err);
        if (dwIndex >= key.values.size())
            return Done(ERROR_NO_MORE_ITEMS);
        v = key.values[dwIndex];
    } else if ((err = EnumValue(h.key, dwIndex, v, entry ? &entry->values : nullptr)) !=
               ERROR_SUCCESS) {
        return Done(err);
    }
    // A name that does not fit leaves *lpcchValueName as given, as the caller sized it.
    if (!PutName(v.name, lpValueName, *lpcchValueName))
        return Done(ERROR_MORE_DATA);
    // From here the name is already out and *lpcchValueName holds its length. A caller that
    // repeats the call after ERROR_MORE_DATA for the data must set the size again: Port returns 4
    // but needs 5.
    if (lpType)
        *lpType = v.type;
    return Done(PutData(v.data, lpData, lpcbData));
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    std::lock_guard lock(StoreMutex());
    if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass))
        return Done(ERROR_INVALID_PARAMETER);
    Handle h;
    LONG err = Prepare(hKey, KEY_ENUMERATE_SUB_KEYS, h);
    if (err != ERROR_SUCCESS)
        return Done(err);
    // Stays empty unless a provider branch below fills it; that is how the stored enumeration
    // knows it still has to run. written stays 0 for provider keys, which carry no time.
    std::u16string name;
    int64_t written = 0;
    Handle* entry = Entry(hKey);
    if (!h.live.empty()) {
        live::Key key;
        if ((err = LiveKey(h, key)) != ERROR_SUCCESS)
            return Done(err);
        if (dwIndex >= key.subKeys.size())
            return Done(ERROR_NO_MORE_ITEMS);
        name = key.subKeys[dwIndex];
    } else {
        DWORD index = dwIndex;
        if (IsHklm(h)) {
            RootListing root;
            if ((err = ListRoot(h.key, root)) != ERROR_SUCCESS)
                return Done(err);
            // Puts Comm at its sorted place and shifts the later indexes. With Apps, Comm and
            // Software stored and Comm present, index 2 becomes 2 - 1 + 1 = 2, Software; with no
            // stored Comm it becomes 1, also Software. With a stored Comm and none present, index
            // 1 becomes 2, so the hidden key is skipped.
            if (root.present && dwIndex == root.at)
                name = u"Comm";
            else if (dwIndex >= root.at)
                index = dwIndex - (root.present ? 1 : 0) + (root.stored ? 1 : 0);
        }
        if (name.empty() && (err = EnumKey(h.key, index, name, written,
                                           entry ? &entry->subKeys : nullptr)) != ERROR_SUCCESS)
            return Done(err);
    }
    if (!PutName(name, lpName, *lpcchName))
        return Done(ERROR_MORE_DATA);
    // Even the empty class needs room for its NUL, so a class size of 0 gives ERROR_MORE_DATA,
    // though the name has been written by then.
    if (lpClass && !PutName(u"", lpClass, *lpcchClass))
        return Done(ERROR_MORE_DATA);
    PutFileTime(written, lpftLastWriteTime);
    return Done(ERROR_SUCCESS);
}

LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                      LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                      LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                      LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    std::lock_guard lock(StoreMutex());
    if (lpReserved || (lpClass && !lpcchClass))
        return Done(ERROR_INVALID_PARAMETER);
    Handle h;
    LONG err = Prepare(hKey, KEY_QUERY_VALUE, h);
    if (err != ERROR_SUCCESS)
        return Done(err);
    KeyInfo info;
    if (!h.live.empty()) {
        live::Key key;
        if ((err = LiveKey(h, key)) != ERROR_SUCCESS)
            return Done(err);
        // Provider keys are counted from the lists just read. Name lengths are in characters
        // without the NUL, value lengths in bytes; empty lists leave the maxima at their defaults.
        info.subKeys = static_cast<DWORD>(key.subKeys.size());
        info.values = static_cast<DWORD>(key.values.size());
        for (const auto& k : key.subKeys)
            info.maxSubKeyLen = std::max(info.maxSubKeyLen, static_cast<DWORD>(k.size()));
        for (const auto& v : key.values) {
            info.maxValueNameLen =
                std::max(info.maxValueNameLen, static_cast<DWORD>(v.name.size()));
            info.maxValueLen = std::max(info.maxValueLen, static_cast<DWORD>(v.data.size()));
        }
    } else if ((err = QueryInfo(h.key, info)) != ERROR_SUCCESS) {
        return Done(err);
    } else if (IsHklm(h)) {
        // Reached only when QueryInfo has succeeded, as the chain runs it as a condition. The
        // counts it gave are those of the store and still need the provider's Comm worked in.
        RootListing root;
        if ((err = ListRoot(h.key, root)) != ERROR_SUCCESS)
            return Done(err);
        // Adds before it subtracts, so the unsigned count does not pass below zero. Three stored
        // keys with Comm among them stay 3 while the provider has Comm and become 2 while it has
        // none.
        info.subKeys = info.subKeys + (root.present ? 1 : 0) - (root.stored ? 1 : 0);
        // 4 is the length of Comm, which the store's maximum does not cover when no such key is
        // stored.
        if (root.present)
            info.maxSubKeyLen = std::max<DWORD>(info.maxSubKeyLen, 4);
    }
    // Keys carry no class: report an empty one.
    if (lpClass && !PutName(u"", lpClass, *lpcchClass))
        return Done(ERROR_MORE_DATA);
    // A class size without a buffer is a length query; with a buffer, PutName has already set it
    // to 0.
    if (!lpClass && lpcchClass)
        *lpcchClass = 0;
    if (lpcSubKeys)
        *lpcSubKeys = info.subKeys;
    if (lpcbMaxSubKeyLen)
        *lpcbMaxSubKeyLen = info.maxSubKeyLen;
    if (lpcbMaxClassLen)
        *lpcbMaxClassLen = 0;
    if (lpcValues)
        *lpcValues = info.values;
    if (lpcbMaxValueNameLen)
        *lpcbMaxValueNameLen = info.maxValueNameLen;
    if (lpcbMaxValueLen)
        *lpcbMaxValueLen = info.maxValueLen;
    if (lpcbSecurityDescriptor)
        *lpcbSecurityDescriptor = 0;
    PutFileTime(info.written, lpftLastWriteTime);
    return Done(ERROR_SUCCESS);
}

LONG RegFlushKey(HKEY hKey) {
    std::lock_guard lock(StoreMutex());
    Handle h;
    LONG err = Prepare(hKey, 0, h);
    if (err != ERROR_SUCCESS)
        return Done(err);
    if (!h.live.empty()) {
        live::Key key;
        return Done(LiveKey(h, key)); // nothing of it is stored
    }
    // Flush takes no key, so a handle whose key was deleted has to be caught here.
    if ((err = KeyExists(h.key)) != ERROR_SUCCESS)
        return Done(err);
    return Done(Flush());
}

LONG RegCloseKey(HKEY hKey) {
    std::lock_guard lock(StoreMutex());
    // Predefined keys have no table entry; without this test closing one would give
    // ERROR_INVALID_HANDLE.
    if (RootKeyId(hKey))
        return Done(ERROR_SUCCESS);
    // Looks in the table without checking the generation, so a handle from before a change of file
    // can still be closed and its entry freed.
    return Done(Handles().open.erase(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS
                                                                        : ERROR_INVALID_HANDLE);
}

namespace qrm {

namespace {

// Takes the store lock and begins; keeps the lock only when the transaction stands.
LONG LockAndBegin(LONG (*begin)(), bool& active) {
    // Locked by hand, not with a guard, because the lock has to outlast this function: on success
    // the calling object owns it until its transaction ends.
    StoreMutex().lock();
    LONG err = EnsureOpen();
    if (err == ERROR_SUCCESS)
        err = begin();
    active = err == ERROR_SUCCESS;
    if (!active)
        StoreMutex().unlock();
    return err;
}

} // namespace

// m_active is written while m_status is being initialised. Members are initialised in the order of
// their declaration, so if m_active has an initialiser it must be declared before m_status, or it
// would be reset.
RegistryTransaction::RegistryTransaction() : m_status(LockAndBegin(reg::Begin, m_active)) {}

// Leaving the scope without Commit undoes the writes; after a Commit or Rollback this does
// nothing.
RegistryTransaction::~RegistryTransaction() {
    Rollback();
}

LONG RegistryTransaction::Commit() {
    if (!m_active)
        return ERROR_INVALID_FUNCTION;
    // Cleared first, so the destructor neither rolls back nor unlocks a second time. That holds
    // for a failed commit too: the object is finished and the lock released, and a second Commit
    // returns ERROR_INVALID_FUNCTION.
    m_active = false;
    LONG err = reg::Commit();
    StoreMutex().unlock();
    return err;
}

void RegistryTransaction::Rollback() {
    if (!m_active)
        return;
    m_active = false;
    reg::Rollback();
    StoreMutex().unlock();
}

// Works as RegistryTransaction does but begins with BeginRead, and likewise holds the store lock,
// here until it is destroyed.
RegistrySnapshot::RegistrySnapshot() : m_status(LockAndBegin(reg::BeginRead, m_active)) {}

RegistrySnapshot::~RegistrySnapshot() {
    if (!m_active)
        return;
    reg::Rollback(); // nothing to keep: a read transaction only ends
    StoreMutex().unlock();
}

LONG RegistryCheckIntegrity() {
    std::lock_guard lock(StoreMutex());
    LONG err = EnsureOpen();
    return err == ERROR_SUCCESS ? CheckIntegrity() : err;
}

void SetNextRegistryHandleForTests(uintptr_t value) {
    std::lock_guard lock(StoreMutex());
    Handles().next = value;
}

bool RegistryKeyFromKernel(HKEY root, std::u16string_view subKey) {
    // SplitPath needs a string that ends with a NUL, which a view does not promise; the parts
    // point into this copy.
    const std::u16string path(subKey);
    std::vector<std::u16string_view> parts;
    // Compares with the predefined key itself, so an opened handle to HKLM gives false. A
    // malformed or empty path does too.
    if (root != HKEY_LOCAL_MACHINE || !live::Enabled() ||
        SplitPath(path.c_str(), parts) != ERROR_SUCCESS || parts.empty())
        return false;
    // The first component decides for the whole path; whether the key exists is not asked.
    return live::Owns({std::u16string(parts[0])});
}

std::string RegistryFile() {
    return RegistryFilePath();
}

LONG RegistryBackup(const std::string& file) {
    std::lock_guard lock(StoreMutex());
    LONG err = EnsureOpen();
    return err == ERROR_SUCCESS ? Backup(file) : err;
}

LONG RegistryOpenFile() {
    std::lock_guard lock(StoreMutex());
    return Done(EnsureOpen());
}

std::string RegistryFileProblem(LONG err) {
    static constexpr char kFresh[] =
        " Restore it from a backup, or move it away: the programs then "
        "start with an empty registry, and \"qrm-device init\" "
        "writes the device's values again.";
    // The advice starts as kFresh, which the first two cases keep; the other two replace it, as
    // there the file itself may be sound. Each advice begins with a space because it is joined
    // straight onto what.
    std::string what, todo = kFresh;
    switch (err) {
    case ERROR_BADDB:
        what = "is not a registry file (it holds other data, or another program's database).";
        break;
    case ERROR_REGISTRY_CORRUPT:
        what = "is damaged.";
        break;
    case ERROR_CANTOPEN:
        what = "cannot be opened: a folder stands in its place, a part of its path is not a "
               "folder, or you may not read and write it.";
        todo = " Check the path (QRM_REGISTRY names the file) and its rights.";
        break;
    case ERROR_REGISTRY_IO_FAILED:
        what = "could not be read or written.";
        todo = " Check the disk and the file's rights; if it stays unreadable, restore it from a "
               "backup or move it away.";
        break;
    default:
        // An empty string tells the caller that the error is not one of the registry file's own.
        return "";
    }
    return "The registry file " + RegistryFilePath() + " " + what + todo + " (error " +
           std::to_string(err) + ")";
}

} // namespace qrm
