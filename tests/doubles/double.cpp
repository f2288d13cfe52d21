// Placeholder; the recording double is filled in with the end-to-end suite.
#ifdef _WIN32
int wmain() { return 0; }
#else
int main() { return 0; }
#endif
