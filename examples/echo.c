/* Greets on UART0 at 9600 baud when it starts, then again after 2, 4, 8 and
 * 16 s without a received byte (five greetings in all, the last 30 s after
 * the start), so that a terminal opened some seconds after the start sees
 * one greeting soon, not a stream. From the first received byte on it only
 * answers every received byte with the byte plus one. Built for the board's
 * 16 MHz crystal. */
#include <avr/io.h>
#include <stdint.h>

#ifndef F_CPU
#define F_CPU 16000000UL
#endif
#define BAUD 9600
#include <util/delay.h>
#include <util/setbaud.h>

#define GREETINGS 5
#define FIRST_PAUSE_MS 2000 /* doubled after each greeting */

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
  uint16_t pause_ms = FIRST_PAUSE_MS;
  for (uint8_t greeting = 0; greeting < GREETINGS && !uart_received(); ++greeting) {
    uart_puts("Pelorin echo: each byte comes back plus one\r\n");
    if (greeting + 1 == GREETINGS) break;
    for (uint16_t ms = 0; ms < pause_ms && !uart_received(); ++ms) _delay_ms(1);
    pause_ms *= 2;
  }
  for (;;) {
    while (!uart_received()) {
    }
    uart_put((uint8_t)(UDR0 + 1));
  }
}
