// merrowin.exe: the program behind the service "Merrowin". It reads no
// arguments and has no window.
#include "services/merrowin/sample.h"

int main() { return Sample::Main(); }
