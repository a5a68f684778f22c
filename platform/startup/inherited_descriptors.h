// What a program sets up before it opens anything of its own.
#pragma once

// A caller may leave descriptors open beyond 0, 1 and 2: a file that only it may read, a
// socket of its own. The program may use them (init hands its control socket over so),
// but the programs that it starts must not get them, above all once it has given up
// privileges. Each is marked close-on-exec: all at once, or one by one as /proc/self/fd
// lists them, or else every number up to the open-file limit.
void keep_inherited_descriptors_from_children();
