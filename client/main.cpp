// The program's entry: everything is in startup::run (client/startup).

#include "startup/startup.h"

int main(int argc, char** argv) { return startup::run(argc, argv); }
