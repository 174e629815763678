// CString: the class library's wide text, held as UTF-16 like every text of the system.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/base/types.h"

class CString {
public:
    CString() = default;
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    CString(const WCHAR* psz);                  // null gives an empty string
    CString(const WCHAR* pch, int nLength);     // exactly nLength units (stops at nothing)
    CString(WCHAR ch, int nRepeat = 1);
    CString(std::u16string_view text) : m_str(text) {}
    explicit CString(const std::u16string& text) : m_str(text) {}

    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(const WCHAR* psz);
    CString& operator=(WCHAR ch);

    // Length and access
    int GetLength() const { return static_cast<int>(m_str.size()); }
    BOOL IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    WCHAR GetAt(int nIndex) const;  // out of range gives 0
    void SetAt(int nIndex, WCHAR ch);
    WCHAR operator[](int nIndex) const { return GetAt(nIndex); }
    operator const WCHAR*() const { return m_str.c_str(); }
    const WCHAR* GetString() const { return m_str.c_str(); }
    const std::u16string& str() const { return m_str; }

    // Direct buffer access: GetBuffer gives room for at least nMinLength units plus a NUL;
    // ReleaseBuffer(-1) takes the length up to the first NUL.
    WCHAR* GetBuffer(int nMinLength = 0);
    WCHAR* GetBufferSetLength(int nLength);
    void ReleaseBuffer(int nNewLength = -1);

    // Comparison
    int Compare(const WCHAR* psz) const;
    int CompareNoCase(const WCHAR* psz) const;

    // Concatenation
    CString& operator+=(const CString& s);
    CString& operator+=(const WCHAR* psz);
    CString& operator+=(WCHAR ch);
    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, const WCHAR* b);
    friend CString operator+(const WCHAR* a, const CString& b);
    friend CString operator+(const CString& a, WCHAR b);
    friend CString operator+(WCHAR a, const CString& b);

    // printf-style formatting. Supports %s (wide text), %S and %hs (8-bit text), %ls, %c, %C,
    // %d %i %u %x %X %o %p %%, the flags - + 0 space #, widths and precisions (also *),
    // and the length modifiers h, hh, l, ll, I64. Pass CString arguments as (LPCWSTR)s.
    void Format(const WCHAR* pszFormat, ...);
    void FormatV(const WCHAR* pszFormat, va_list args);
    void AppendFormat(const WCHAR* pszFormat, ...);

    // Pieces
    CString Left(int nCount) const;
    CString Mid(int nFirst) const;
    CString Mid(int nFirst, int nCount) const;
    CString Right(int nCount) const;
    CString SpanIncluding(const WCHAR* pszCharSet) const;
    CString SpanExcluding(const WCHAR* pszCharSet) const;

    // Trimming: without an argument, white space (space, tab, CR, LF, VT, FF).
    CString& Trim();
    CString& TrimLeft();
    CString& TrimRight();
    CString& Trim(WCHAR chTarget);
    CString& TrimLeft(WCHAR chTarget);
    CString& TrimRight(WCHAR chTarget);
    CString& Trim(const WCHAR* pszTargets);
    CString& TrimLeft(const WCHAR* pszTargets);
    CString& TrimRight(const WCHAR* pszTargets);

    // Searching: -1 when not found.
    int Find(WCHAR ch, int nStart = 0) const;
    int Find(const WCHAR* pszSub, int nStart = 0) const;
    int ReverseFind(WCHAR ch) const;
    int FindOneOf(const WCHAR* pszCharSet) const;

    // Changing: each returns the number of replacements or removals.
    int Replace(WCHAR chOld, WCHAR chNew);
    int Replace(const WCHAR* pszOld, const WCHAR* pszNew);
    int Remove(WCHAR ch);
    int Insert(int nIndex, WCHAR ch);
    int Insert(int nIndex, const WCHAR* psz);
    int Delete(int nIndex, int nCount = 1);
    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();

    // Loads a text from the program's string table (see SetStringTable).
    BOOL LoadString(UINT nID);

private:
    std::u16string m_str;
};

bool operator==(const CString& a, const CString& b);
bool operator==(const CString& a, const WCHAR* b);
bool operator==(const WCHAR* a, const CString& b);
bool operator!=(const CString& a, const CString& b);
bool operator!=(const CString& a, const WCHAR* b);
bool operator!=(const WCHAR* a, const CString& b);
bool operator<(const CString& a, const CString& b);

// The program's string table: the user-interface layer registers the lookup for its resources.
// The lookup returns null for an id it does not have.
typedef const WCHAR* (*QrmStringLookup)(UINT nID);
void QrmSetStringTable(QrmStringLookup lookup);
