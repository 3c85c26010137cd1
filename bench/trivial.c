/* The Wine baseline: a program that does nothing but report its own memory figures. */
#include <windows.h>

#include "memory_report.h"

int wmain(void)
{
    append_memory_report("trivial", GetCurrentProcess());
    return 0;
}
