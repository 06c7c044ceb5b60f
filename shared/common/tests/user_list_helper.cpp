// Registers job owners from another process: user_list_helper PREFIX COUNT.
#include <cstdlib>
#include <string>

#include "shared/common/myuser.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    int n = std::atoi(argv[2]);
    for (int i = 0; i < n; ++i) {
        std::string user = std::string(argv[1]) + std::to_string(i);
        myuser::register_user(user);
    }
    return 0;
}
