#include "wizard/recordtxn.h"

#include "store/description.h"
#include "store/regvalue.h"

DWORD WriteConnectionRecordAtomically(const CConnectionRecord& record) {
    return WriteAllOrNothing([&]() -> DWORD {
        // Another program may have taken the name since the description page checked it; inside
        // the transaction nobody can take it any more before the record is written.
        if (ConnectionNameTaken(record.m_strDescription, record.m_dwProtocol))
            return ERROR_ALREADY_EXISTS;
        return WriteNewConnectionRecord(record);
    });
}
