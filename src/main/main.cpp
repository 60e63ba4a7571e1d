// The program OZU. It takes no options of its own: Qt gets the arguments.

#include "main/my_ozu_run.h"

int main(int argc, char** argv) {
    return kelvora::my_ozu::main::run(argc, argv);
}
