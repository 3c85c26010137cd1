/* Test library that dependent_entry imports; it lies where no locked-down search looks. */
__declspec(dllexport) int planted_answer(void)
{
    return 5;
}
