// Everything of the platform's system layer in one include.
#pragma once

#include "platform/system/cmdline.h"
#include "platform/system/debug.h"
#include "platform/system/device.h"
#include "platform/system/files.h"
#include "platform/system/handles.h"
#include "platform/system/oserror.h"
#include "platform/system/process.h"
#include "platform/system/thread.h"
