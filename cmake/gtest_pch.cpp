// The program that builds the test sources' precompiled GoogleTest header.
int main() { return 0; }
