// One run of tracegrab, start to end; the result is the exit status.
#pragma once

int tracegrab_main(int argc, char** argv);
