// An application library that needs gone.dll, which is not installed beside it: the loader
// refuses it before its entry is ever looked for.

extern "C" __declspec(dllimport) int telvora_gone();

extern "C" __declspec(dllexport) int telvora_needs_gone() {
    return telvora_gone();
}
