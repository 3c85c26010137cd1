/* Test entry library that exports something, but not run_code. */
__declspec(dllexport) int run_other(void)
{
    return 1;
}
