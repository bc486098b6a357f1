// The launcher's process entry. Until the window exists this builds the core headless.
int main() { return 0; }
