// A program the process-control tests start, count and end: it forks one
// child and both sleep, so that ending it must reach a whole process tree.
// They give up on their own after a minute, should a test fail to end them.

#include <unistd.h>

#include <chrono>
#include <thread>

int main() {
    ::fork();
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
}
