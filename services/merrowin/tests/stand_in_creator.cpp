// A stand-in for creator in the print service's tests: appends its process
// id and Windows command line to <machine>/creator-starts.txt, then waits
// until it is ended.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/system/process.h"

int main() {
    if (const char* machine = std::getenv("NUVEXA_MACHINE")) {
        std::ofstream out(std::string(machine) + "/creator-starts.txt", std::ios::app);
        out << platform::system::current_process_id() << '\t' << platform::system::get_command_line() << '\n';
    }
    for (;;) ::pause();
}
