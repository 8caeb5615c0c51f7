// krtar-windows: the Quorzan KRT Auto Reader with its windows; krtar starts
// it when windows are asked for.
#include "app/QzAutoRdrWindows.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    try {
        return krt::RunKrtAutoReaderWithWindows(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "krtar: %s\n", e.what());
        return 1;
    }
}
