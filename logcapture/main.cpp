#include "run_order.h"

int main(int argc, char** argv) {
    return tracegrab_main(argc, argv);
}
