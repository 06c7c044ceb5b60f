// A stand-in program for process tests: it runs until it is ended. Built
// under the name of the program it stands for (merrowin, creator).
#include <unistd.h>

int main() {
    for (;;) pause();
}
