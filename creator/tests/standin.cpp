// A stand-in program for process tests: it runs until it is ended. A test
// runs a copy of it named after the program it stands for (merrowin,
// creator): processes are known by that name.
#include <unistd.h>

int main() {
    for (;;) pause();
}
