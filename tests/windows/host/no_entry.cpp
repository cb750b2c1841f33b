// An application library that lacks the entry the host looks for.

extern "C" __declspec(dllexport) int telvora_something_else() {
    return 0;
}
