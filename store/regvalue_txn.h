// The template behind WriteAllOrNothing (regvalue.h).
#pragma once

#include "platform/registry/regtxn.h"

template <typename Writes> DWORD WriteAllOrNothing(Writes writes) {
    qrm::RegistryTransaction txn;
    if (txn.status() != ERROR_SUCCESS)
        return static_cast<DWORD>(txn.status());
    DWORD dwResult = writes();
    if (dwResult != ERROR_SUCCESS) {
        txn.Rollback();
        return dwResult;
    }
    // The commit can fail too, so its code is the result: writes that all succeeded are not yet
    // known to be stored.
    return static_cast<DWORD>(txn.Commit());
}
