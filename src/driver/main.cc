#include "driver/run.h"

int main(int argc, char** argv) { return runcheads(argc, argv, 1, 2); }
