// A second program that tries to take a COM port: runs SerialOpen on its
// first argument and exits with the result (1 opened, 0 not, 2 for misuse).
#include "serial/serial_port.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  return pelorin::serial::SerialOpen(argv[1]);
}
