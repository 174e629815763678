// The no-group counter: consecutive runs whose gathering failed, kept in the registration key.
// At the configured count the wizard goes on with one made-up group, so that a connection can
// still be created and tried.
#pragma once

#include "lbquery/gather.h"

inline constexpr DWORD DEFAULT_MAX_REFERENCE_COUNT = 5;
inline constexpr WCHAR TEMP_GROUP_NAME[] = u"TempGroup";
inline constexpr WCHAR TEMP_GROUP_PROGRAM[] = u"TempApplication";

// After a gathering that succeeded: the count goes back to 0 (failures are not reported).
void ResetNoGroupCounter();

// After a gathering that failed: counts the run and either tells the user and returns FALSE
// (the program ends), or, at the configured count, makes the temporary group the whole gathered
// list of pState and returns TRUE. bServerAnswered: a server answered the gathering's search.
// A run that is not counted (no registration key yet, or the
// counter only created) still says that no server answered or that none offered a group: the
// user's "New connection" must not just vanish.
BOOL CountGatheringFailure(LB_APP_STATE* pState, BOOL bServerAnswered);
