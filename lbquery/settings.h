// How the search and the workers name their registry values: all below HKEY_LOCAL_MACHINE.
#pragma once

#include "platform/registry/registry.h"
#include "store/record_names.h"
#include "store/regvalue.h"

template <typename Value> void LbBindValue(Value& value, const CString& strKey, LPCWSTR pszName) {
    value.m_hRoot = HKEY_LOCAL_MACHINE;
    value.m_strSubKey = strKey;
    value.m_pszValueName = pszName;
}

// A global number of the connections key; *pbRead (when given) says whether it was read.
inline DWORD LbReadGlobalDword(LPCWSTR pszName, DWORD dwDefault, BOOL* pbRead = nullptr) {
    CRegDwordValue value;
    LbBindValue(value, REGKEY_CONNECTIONS, pszName);
    value.m_dwValue = dwDefault;
    BOOL bRead = value.Read();
    if (pbRead != nullptr)
        *pbRead = bRead;
    return value.m_dwValue;
}
