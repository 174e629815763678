// Everything of the platform base in one include.
#pragma once

#include "platform/base/arrays.h"
#include "platform/base/cstring.h"
#include "platform/base/lasterror.h"
#include "platform/base/textconv.h"
#include "platform/base/types.h"
