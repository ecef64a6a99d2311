// The process entry: hands the arguments, without the program name, to the helper's main, which
// never returns.

#include <string>
#include <vector>

#include "mac/helper/Main.h"

int main(int argc, char** argv) {
    mic::helper::main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
