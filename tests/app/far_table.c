/* A program with a 300-byte table placed above 64 KiB (the build puts the
   section .fartable at 0x18010), so that its HEX file needs address records
   and its pages lie on both sides of the 64 KiB boundary. */
__attribute__((section(".fartable"), used)) const char far[300] = {1, 2, 3, [299] = 9};
int main(void) {
  for (;;) {
  }
}
