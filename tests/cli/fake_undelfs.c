/* A library that offers only two of the exports, for the loader's error report. */
#define FAKE_EXPORT __attribute__((visibility("default")))
FAKE_EXPORT void OpenVolume(void) {}
FAKE_EXPORT int CloseVolume(void) { return 6; }
