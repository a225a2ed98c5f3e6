/* Greets on UART0 at 9600 baud, twice a second until the first byte arrives
 * (so that a terminal opened after the start sees it too), then answers
 * every received byte with the byte plus one. Built for the board's 16 MHz
 * crystal. */
#include <avr/io.h>
#include <stdint.h>

#ifndef F_CPU
#define F_CPU 16000000UL
#endif
#define BAUD 9600
#include <util/delay.h>
#include <util/setbaud.h>

#define GREETING_EVERY_MS 500

static void uart_init(void) {
  UBRR0H = UBRRH_VALUE;
  UBRR0L = UBRRL_VALUE;
#if USE_2X
  UCSR0A |= _BV(U2X0);
#else
  UCSR0A &= ~_BV(U2X0);
#endif
  UCSR0B = _BV(RXEN0) | _BV(TXEN0);
  UCSR0C = _BV(UCSZ01) | _BV(UCSZ00); /* 8N1 */
}

static uint8_t uart_received(void) {
  return (UCSR0A & _BV(RXC0)) != 0;
}

static void uart_put(uint8_t byte) {
  while (!(UCSR0A & _BV(UDRE0))) {
  }
  UDR0 = byte;
}

static void uart_puts(const char* text) {
  while (*text) uart_put((uint8_t)*text++);
}

int main(void) {
  uart_init();
  while (!uart_received()) {
    uart_puts("Pelorin echo: each byte comes back plus one\r\n");
    for (uint16_t ms = 0; ms < GREETING_EVERY_MS && !uart_received(); ++ms) _delay_ms(1);
  }
  for (;;) {
    while (!uart_received()) {
    }
    uart_put((uint8_t)(UDR0 + 1));
  }
}
