// Finish's write: the whole connection record or nothing. A write that fails part-way is rolled
// back, so no half-written record is left that a later run would refuse as a name clash.
#pragma once

#include "store/connection_record.h"

// Writes the record inside one registry transaction. ERROR_SUCCESS when all of it was
// committed; ERROR_ALREADY_EXISTS, with nothing touched, when the name is taken by now (the
// rule of the description page); otherwise the first failure's code (the transaction's own, the
// writer's or the commit's), and the registry is as it was before. Does not flush.
DWORD WriteConnectionRecordAtomically(const CConnectionRecord& record);
