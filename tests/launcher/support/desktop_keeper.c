/* Holds the desktop of the display prefix of the tests open for as long as it runs: a thread that
   has asked for the desktop window is one of the desktop's users, and Wine closes a
   desktop only once its users are gone. */
#include <windows.h>

int main(void)
{
    if (GetDesktopWindow() == NULL)
        return 1;
    for (;;)
        Sleep(INFINITE);
}
