// Placeholder; the recording double is filled in with the end-to-end suite.
int main() { return 0; }
