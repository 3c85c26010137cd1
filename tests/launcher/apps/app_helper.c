/* The DLL that dll_app.exe imports; packed beside it. */
__declspec(dllexport) const char *app_helper_greeting(void)
{
    return "hello from beside";
}
