/* The console control handler. */
#include "launch/console.h"

#include "launch/cleanup.h"

BOOL WINAPI console_control_handler(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        cleanup_run();
        break;
    default:
        break;
    }
    return FALSE;
}
