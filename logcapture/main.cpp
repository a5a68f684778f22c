/*
 * Passes the command line to tracegrab_main and exits with its result.
 */
#include "tracegrab_main.h"

int main(int argc, char** argv) {
    return tracegrab_main(argc, argv);
}
