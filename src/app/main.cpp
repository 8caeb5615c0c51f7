// krtar: the Quorzan KRT Auto Reader.
#include "app/QzAutoRdr.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    try {
        return krt::RunKrtAutoReader(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "krtar: %s\n", e.what());
        return 1;
    }
}
