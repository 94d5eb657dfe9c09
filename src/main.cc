// Connects the real streams to the program and returns its exit status.
#include "console.h"

int main(int argc, char** argv) {
  return vek::run_console(argc, argv);
}
