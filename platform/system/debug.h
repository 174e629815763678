// The device's kernel debug output: syslog at LOG_DEBUG, and standard error when QRM_DEBUG=1.
#pragma once

#include "platform/base/types.h"

// Formatted as CString::Format formats; one line per call (a trailing line break is dropped).
void NKDbgPrintfW(LPCWSTR lpszFmt, ...);
void OutputDebugStringW(LPCWSTR lpOutputString);
