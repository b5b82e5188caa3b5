// One run of the brain-read audit over the work tree named on the command line, for timing and peak
// memory under /usr/bin/time (bench/brain-read-vs-cat): the verdict goes to standard error, and the
// exit code is 0 when the tree passes, 1 when it does not.
#include <iostream>

#include "quarn/src/brain_read.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: brain_read_audit_once <work-tree root>\n";
        return 2;
    }
    auto verdict = quarn::brain_read_audit(argv[1]);
    std::cerr << (verdict ? *verdict : verdict.error()) << '\n';
    return verdict ? 0 : 1;
}
