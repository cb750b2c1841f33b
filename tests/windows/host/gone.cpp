// A DLL that the stand-in library below needs and that its installation lacks.

extern "C" __declspec(dllexport) int telvora_gone() {
    return 0;
}
