// Stand-in for the platform's activity manager command: reports the broadcast it was
// asked to send, on one line, and sends nothing.
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    const char* action = "";
    const char* extra_key = "";
    const char* extra_value = "";
    const char* permission = "";
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-a") == 0 && i + 1 < argc) {
            action = argv[++i];
        } else if (strcmp(argv[i], "--es") == 0 && i + 2 < argc) {
            extra_key = argv[++i];
            extra_value = argv[++i];
        } else if (strcmp(argv[i], "--receiver-permission") == 0 && i + 1 < argc) {
            permission = argv[++i];
        }
    }
    printf("am: broadcast action=%s extra %s=%s receiver-permission=%s\n", action, extra_key,
           extra_value, permission);
    return 0;
}
