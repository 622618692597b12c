// Crashes on purpose: the harness must report the crash as a failure.
int main()
{
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
