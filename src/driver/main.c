/* Process entry of the launcher: the run time's wide GUI entry hands over the arguments. */
#include "driver/driver.h"

int wmain(int argc, wchar_t **argv)
{
    return run_bootstrap(argc, argv);
}
