// Connects the real streams to the program and returns its exit status.
#include <cstdio>

#include "driver.h"

int main(int argc, char** argv) {
  return vek::run_vek(argc, argv, stdout, stderr);
}
